// Bitrate manager with synthetic packets: every block carries fifteen level
// packets whose sizes the test chooses.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/setup/bitrate.h"
#include "melod/encode.h"

namespace {

using Sizes = std::array<uint32_t, 15>;

// A stream state with just what the manager reads: rate, block sizes and the
// bitrate settings, plus one block whose packet the test writes.
class Harness {
public:
    Harness(int rate, int short_block, int long_block, const melod::bitrate_setting &bs) {
        vorbis_info_init(&vi_);
        vi_.rate = rate;
        vi_.channels = 2;
        ci()->block_sizes[0] = short_block;
        ci()->block_sizes[1] = long_block;
        ci()->bitrate = bs;
        std::memset(&dsp_, 0, sizeof(dsp_));
        std::memset(&backend_, 0, sizeof(backend_));
        dsp_.info = &vi_;
        dsp_.backend = &backend_;
        melod::bitrate_init(&vi_, &backend_.bitrate_state);
        std::memset(&vb_, 0, sizeof(vb_));
        std::memset(&internal_, 0, sizeof(internal_));
        vb_.dsp = &dsp_;
        vb_.internal = &internal_;
        oggpack_writeinit(&vb_.pack);
    }
    ~Harness() {
        oggpack_writeclear(&vb_.pack);
        melod::bitrate_clear(&backend_.bitrate_state);
        vorbis_info_clear(&vi_);
    }

    melod::bitrate_manager &bm() { return backend_.bitrate_state; }
    int managed() { return melod::bitrate_is_managed(&vb_); }

    // Fills the block's packet with the fifteen levels one after the other;
    // byte j of level k is (sequence + k + j) & 0xFF, so every level's bytes
    // can be recognised.
    int add(const Sizes &sizes, bool long_block, bool eos = false) {
        uint32_t total = 0;
        for (uint32_t s : sizes) total += s;
        // The writer's storage comes from the C heap; make room for the test's
        // packet the way the writer itself grows.
        if (total > static_cast<uint32_t>(vb_.pack.capacity)) {
            vb_.pack.data = static_cast<unsigned char *>(std::realloc(vb_.pack.data, total));
            vb_.pack.capacity = static_cast<int32_t>(total);
        }
        uint32_t pos = 0;
        for (int k = 0; k < 15; ++k) {
            for (uint32_t j = 0; j < sizes[k]; ++j)
                vb_.pack.data[pos + j] = static_cast<unsigned char>(sequence_ + k + j);
            pos += sizes[k];
            internal_.blob_marks[k] = pos;
        }
        vb_.pack.byte_pos = static_cast<int32_t>(pos);
        vb_.pack.bit_pos = 0;
        vb_.pack.cursor = vb_.pack.data + pos;
        vb_.cur_w = long_block ? 1 : 0;
        vb_.eos = eos ? 1 : 0;
        vb_.granule = sequence_ * 100;
        vb_.sequence = sequence_;
        const int ret = vorbis_bitrate_addblock(&vb_);
        if (ret == 0) {
            sizes_.push_back(sizes);
            ++sequence_;
        }
        return ret;
    }

    // Takes every ready packet; returns the level each one was coded at.
    std::vector<int> flush() {
        std::vector<int> levels;
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&dsp_, &op)) {
            const int64_t seq = op.packet_number;
            EXPECT_EQ(seq, flushed_);
            EXPECT_EQ(op.packet_granule, seq * 100);
            const Sizes &s = sizes_[static_cast<size_t>(seq)];
            int level = -1;
            for (int k = 0; k < 15; ++k)
                if (s[k] == static_cast<uint32_t>(op.packet_bytes) &&
                    (op.packet_bytes == 0 || op.packet_data[0] == static_cast<unsigned char>(seq + k)))
                    level = k;
            EXPECT_GE(level, 0) << "packet " << seq << " is not one level's bytes";
            for (int j = 0; j < op.packet_bytes && level >= 0; ++j)
                EXPECT_EQ(op.packet_data[j], static_cast<unsigned char>(seq + level + j));
            last_eos_ = op.packet_eos;
            if (op.packet_eos) {
                EXPECT_EQ(seq, sequence_ - 1);
            }
            levels.push_back(level);
            ++flushed_;
        }
        return levels;
    }
    int64_t flushed() const { return flushed_; }
    int last_eos() const { return last_eos_; }

private:
    melod::codec_setup *ci() { return melod::setup_of(&vi_); }
    vorbis_info vi_;
    vorbis_dsp dsp_;
    melod::codec_backend backend_;
    vorbis_block vb_;
    melod::block_internal internal_;
    std::vector<Sizes> sizes_;
    int64_t sequence_ = 0;
    int64_t flushed_ = 0;
    int last_eos_ = 0;
};

melod::bitrate_setting settings(double avg_min, double avg_max, double hard_min, double hard_max) {
    return melod::bitrate_setting{4.0, 0.5, 2.0, hard_min, hard_max, avg_min, avg_max, -999999.0, 999999.0};
}

// Level sizes that grow with the level: level k is base + k * step bytes.
Sizes ramp(uint32_t base, uint32_t step) {
    Sizes s{};
    for (int k = 0; k < 15; ++k) s[k] = base + k * step;
    return s;
}

TEST(Bitrate, FreeRunningHoldsOnePacket) {
    Harness h(44100, 256, 2048, melod::bitrate_setting{});
    EXPECT_EQ(h.managed(), 0);
    Sizes one{};
    one[0] = 40;  // free-running packets are whole: all bytes are the packet
    ASSERT_EQ(h.add(one, true), 0);
    EXPECT_EQ(h.add(one, true), -1);
    ogg_packet op;
    // The first packet comes back unchanged, then nothing.
    std::vector<int> levels = h.flush();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(h.add(one, false, true), 0);
    EXPECT_EQ(h.flush().size(), 1u);
    EXPECT_EQ(h.last_eos(), 1);
    (void)op;
}

TEST(Bitrate, RingSizeOfTheDefaultWindows) {
    Harness h(44100, 256, 2048, settings(128000, 128000, 0, 0));
    EXPECT_EQ(h.managed(), 1);
    EXPECT_EQ(h.bm().avg_samples_wanted, 176400);
    EXPECT_EQ(h.bm().avg_mid_wanted, 88200);
    EXPECT_EQ(h.bm().limit_samples_wanted, 88200);
    EXPECT_EQ(h.bm().ring_size, 1381);
    EXPECT_EQ(h.bm().avg_position, 7.0);
    EXPECT_EQ(h.bm().limit_oldest, -1);  // no hard limit: limit tracker off
}

TEST(Bitrate, AverageTrackerReleasesOnceTheWindowIsFull) {
    // Long blocks of 1024 samples at 44.1 kHz; level k costs 100 + 10k bytes.
    Harness h(44100, 256, 2048, settings(60000, 60000, 0, 0));
    const Sizes s = ramp(100, 10);
    int added = 0;
    std::vector<int> first;
    while (first.empty() && added < 400) {
        ASSERT_EQ(h.add(s, true), 0);
        ++added;
        first = h.flush();
    }
    // Released when the window first holds more than 176400 samples: 173
    // packets; all but the newest 88200 samples (86 packets) at once.
    EXPECT_EQ(added, 173);
    ASSERT_EQ(first.size(), 173u - 86u);
    for (int level : first) EXPECT_EQ(level, first[0]);
    // 60 kbit/s over 1024-sample packets is about 174 bytes a packet: the
    // level search lands near the ramp's level 7 (171 bytes + lacing 1 = 172).
    EXPECT_EQ(first[0], 7);
    ASSERT_EQ(h.add(s, true, true), 0);
    const std::vector<int> rest = h.flush();
    EXPECT_EQ(h.flushed(), added + 1);
    EXPECT_EQ(h.last_eos(), 1);
    EXPECT_FALSE(rest.empty());
}

TEST(Bitrate, HardMaximumCapsOnlyWhenExceeded) {
    // Average tracker off: every packet starts at level 7.
    struct Case {
        double hard_max;
        bool capped;
    };
    for (const Case c : {Case{400000, false}, Case{50000, true}}) {
        Harness h(44100, 256, 2048, settings(0, 0, 0, c.hard_max));
        const Sizes s = ramp(100, 10);  // level 7: 172 bytes a packet, about 59 kbit/s
        std::vector<int> levels;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(h.add(s, true, i == 199), 0);
            for (int l : h.flush()) levels.push_back(l);
        }
        ASSERT_EQ(levels.size(), 200u);
        int below = 0;
        for (int l : levels) {
            EXPECT_LE(l, 7);
            below += l < 7;
        }
        if (c.capped) {
            EXPECT_GT(below, 0);
        } else {
            EXPECT_EQ(below, 0);
        }
    }
}

TEST(Bitrate, HardMinimumRaisesToTheFirstLevelThatReachesIt) {
    // Level k costs 50 + 20k bytes (+ 1 lacing byte); 1024 samples a packet.
    // At 44100 Hz a packet of b bytes is b * 8 * 44100 / 1024 bit/s: level 7
    // (191 bytes) gives about 65.8 kbit/s, level 10 (251) 86.5, level 11
    // (271) 93.4. A minimum of 90 kbit/s needs level 11.
    Harness h(44100, 256, 2048, settings(0, 0, 90000, 0));
    const Sizes s = ramp(50, 20);
    std::vector<int> levels;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(h.add(s, true, i == 299), 0);
        for (int l : h.flush()) levels.push_back(l);
    }
    ASSERT_EQ(levels.size(), 300u);
    int at11 = 0;
    for (int l : levels) {
        EXPECT_TRUE(l == 7 || l == 11) << l;
        at11 += l == 11;
    }
    EXPECT_GT(at11, 200);
}

TEST(Bitrate, BothTrackersOffReleasesAtLevelSevenAtOnce) {
    // Average limits with no averaging window and no hard limits: managed,
    // but neither tracker runs.
    melod::bitrate_setting bs = settings(128000, 128000, 0, 0);
    bs.avg_window_sec = 0.0;
    bs.limit_window_sec = 0.5;
    Harness h(44100, 256, 2048, bs);
    ASSERT_EQ(h.managed(), 1);
    for (int i = 0; i < 3000; ++i) {  // more packets than ring slots
        ASSERT_EQ(h.add(ramp(10, 3), i % 3 == 0, i == 2999), 0);
        const std::vector<int> levels = h.flush();
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0], 7);
    }
    EXPECT_EQ(h.last_eos(), 1);
}

TEST(Bitrate, ShortLimitWindowEmptiesTheOnlyStackLevel) {
    // A limit window shorter than half a block retires every packet as soon
    // as it is added, so stack level 0 runs empty again and again.
    melod::bitrate_setting bs = settings(0, 0, 0, 30000);
    bs.limit_window_sec = 0.001;
    Harness h(44100, 256, 2048, bs);
    std::vector<int> levels;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(h.add(ramp(100, 10), true, i == 49), 0);
        for (int l : h.flush()) levels.push_back(l);
        EXPECT_GE(h.bm().limit_top, 0);
    }
    EXPECT_EQ(levels.size(), 50u);
}

TEST(Bitrate, ManagedRingRefusesWhenFull) {
    Harness h(8000, 512, 512, settings(20000, 20000, 0, 0));
    const int ring = h.bm().ring_size;
    int accepted = 0;
    // Never flushing: the ring fills up and refuses without losing packets.
    for (int i = 0; i < ring + 5; ++i) accepted += h.add(ramp(5, 1), false) == 0;
    EXPECT_LT(accepted, ring);
    EXPECT_FALSE(h.flush().empty());
}

}  // namespace
