// End to end through the analysis interface: whole streams are encoded with
// the built-in setups and the packets checked against the Vorbis I layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/core/backend.h"
#include "codec/setup/bitrate_levels.h"
#include "melod/codec.h"
#include "melod/encode.h"
#include "tools/music_clip/music_clip.h"

namespace {

struct Packet {
    std::vector<unsigned char> data;
    int64_t granule;
    bool eos;
};

struct Encoded {
    std::vector<Packet> headers;
    std::vector<Packet> audio;
    int short_size = 0, long_size = 0;
    int mode_count = 2;
};

using Signal = std::function<float(int channel, long frame)>;

// The rest of a managed request: hard limits in bits/s (-1 none), how the
// levels are coded (on demand by the manager, or all fifteen during the
// analysis), and a cap on the bytes of analysis the manager may hold (0: its
// own).
struct Managed {
    long min = -1, max = -1;
    bool every_level = false;
    int64_t held_bytes = 0;
};

// Encodes `frames` frames; quality < -1 means managed at `bitrate` bits/s.
Encoded encode(int channels, int rate, long frames, const Signal &signal, float quality,
               long bitrate = 0, const Managed &request = {}) {
    Encoded out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    const int setup = quality >= -1.f ? vorbis_encode_init_vbr(&vi, channels, rate, quality)
                                      : vorbis_encode_init(&vi, channels, rate, request.max, bitrate, request.min);
    EXPECT_EQ(setup, 0);
    if (setup) return out;
    out.short_size = vorbis_info_blocksize(&vi, 0);
    out.long_size = vorbis_info_blocksize(&vi, 1);
    out.mode_count = out.short_size == out.long_size ? 1 : 2;

    vorbis_dsp vd;
    vorbis_block vb;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    melod::bitrate_manager *bm = &melod::backend_of(&vd)->bitrate_state;
    bm->code_every_level = request.every_level ? 1 : 0;
    if (request.held_bytes > 0) melod::level_store_limit(bm, request.held_bytes);
    vorbis_block_init(&vd, &vb);
    ogg_packet h[3];
    EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
    for (const ogg_packet &p : h)
        out.headers.push_back({{p.packet_data, p.packet_data + p.packet_bytes}, p.packet_granule, false});

    const bool managed = quality < -1.f;
    const bool on_demand = managed && !request.every_level;
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            EXPECT_EQ(vorbis_analysis(&vb, nullptr), 0);
            // Free-running blocks are coded at the middle level only; managed
            // ones at all fifteen, each ending at or after the one before,
            // or, coded on demand, not yet at all: they keep their analysis.
            const melod::block_internal *bi = melod::internal_of(&vb);
            const uint32_t *marks = bi->blob_marks;
            EXPECT_EQ(bi->analysis != nullptr, on_demand);
            for (int k = 0; k < 15; k++) {
                if (on_demand || (!managed && k != 7)) {
                    EXPECT_EQ(marks[k], 0u);
                } else if (managed) {
                    EXPECT_GE(marks[k], k ? marks[k - 1] : 1u);
                }
            }
            if (on_demand) {
                EXPECT_EQ(oggpack_bytes(&vb.pack), 0);
            } else if (!managed) {
                EXPECT_EQ(marks[7], static_cast<uint32_t>(oggpack_bytes(&vb.pack)));
            }
            EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) == 1)
                out.audio.push_back({{op.packet_data, op.packet_data + op.packet_bytes},
                                     op.packet_granule, op.packet_eos != 0});
        }
    };
    for (long done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<long>(1024, frames - done));
        float **buffer = vorbis_analysis_buffer(&vd, n);
        for (int c = 0; c < channels; c++)
            for (int i = 0; i < n; i++) buffer[c][i] = signal(c, done + i);
        EXPECT_EQ(vorbis_analysis_wrote(&vd, n), 0);
        done += n;
        drain();
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();

    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// Reads the packet type, mode and window flags of an audio packet.
struct PacketHead {
    int type, mode, prev = -1, next = -1;
};
PacketHead read_head(const Packet &p, int mode_count) {
    PacketHead h{};
    std::vector<unsigned char> bytes = p.data;
    bytes.push_back(0);
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
    h.type = oggpack_read(&r, 1);
    h.mode = mode_count > 1 ? oggpack_read(&r, 1) : 0;
    if (h.mode) {
        h.prev = oggpack_read(&r, 1);
        h.next = oggpack_read(&r, 1);
    }
    return h;
}

float music(int channel, long frame) {
    const double t = static_cast<double>(frame) / 44100.0;
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 554.37};
    double v = 0;
    for (int k = 0; k < 5; k++) {
        const double onset = std::fmod(t + 0.37 * k, 1.3);
        v += 0.12 * std::exp(-3.0 * onset) * std::sin(2 * M_PI * notes[k] * (1 + 0.002 * channel) * t);
    }
    if (std::fmod(t, 0.5) < 0.01) v += 0.3 * std::sin(frame * 1.7);  // clicks: transients
    return static_cast<float>(v);
}

// Decodes the packets with the library's decoder: one vector per channel.
std::vector<std::vector<float>> decode(const Encoded &e) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    std::vector<std::vector<float>> out;
    int64_t number = 0;
    auto packet_of = [&number](const Packet &p, int bos) {
        ogg_packet op{};
        op.packet_data = const_cast<unsigned char *>(p.data.data());
        op.packet_bytes = static_cast<int32_t>(p.data.size());
        op.packet_bos = bos;
        op.packet_eos = p.eos;
        op.packet_granule = p.granule;
        op.packet_number = number++;
        return op;
    };
    for (size_t i = 0; i < e.headers.size(); i++) {
        ogg_packet op = packet_of(e.headers[i], i == 0);
        EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0) << "header " << i;
    }
    vorbis_dsp vd;
    vorbis_block vb;
    EXPECT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    out.resize(static_cast<size_t>(vi.channels));
    for (const Packet &p : e.audio) {
        ogg_packet op = packet_of(p, 0);
        if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
        float **pcm;
        int ready;
        while ((ready = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
            for (int c = 0; c < vi.channels; c++) out[c].insert(out[c].end(), pcm[c], pcm[c] + ready);
            vorbis_synthesis_read(&vd, ready);
        }
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// Signal-to-noise ratio in dB of the decoded channels against the signal.
double snr_db(const std::vector<std::vector<float>> &decoded, const Signal &signal) {
    double power = 0, noise = 0;
    for (size_t c = 0; c < decoded.size(); c++)
        for (size_t i = 0; i < decoded[c].size(); i++) {
            const double x = signal(static_cast<int>(c), static_cast<long>(i));
            power += x * x;
            noise += (decoded[c][i] - x) * (decoded[c][i] - x);
        }
    return 10 * std::log10(power / std::max(noise, 1e-30));
}

void expect_valid_stream(const Encoded &e, long frames) {
    ASSERT_FALSE(e.audio.empty());
    for (size_t i = 0; i < e.audio.size(); i++) {
        const PacketHead h = read_head(e.audio[i], e.mode_count);
        EXPECT_EQ(h.type, 0) << "packet " << i;
        EXPECT_EQ(e.audio[i].eos, i + 1 == e.audio.size()) << "packet " << i;
        if (i) {
            EXPECT_GE(e.audio[i].granule, e.audio[i - 1].granule);
        }
        if (h.mode && e.mode_count > 1) {
            // Long blocks carry the sizes of both neighbours.
            if (i + 1 < e.audio.size()) {
                EXPECT_EQ(h.next, read_head(e.audio[i + 1], e.mode_count).mode) << "packet " << i;
            }
            if (i > 0) {
                EXPECT_EQ(h.prev, read_head(e.audio[i - 1], e.mode_count).mode) << "packet " << i;
            }
        }
    }
    EXPECT_EQ(e.audio.back().granule, frames);
}

TEST(Encode, StereoClipAtSeveralQualities) {
    const long frames = 44100 * 3 + 123;
    long previous_bytes = 0;
    for (float q : {0.0f, 0.3f, 0.6f, 1.0f}) {
        const Encoded e = encode(2, 44100, frames, music, q);
        expect_valid_stream(e, frames);
        long bytes = 0;
        for (const Packet &p : e.audio) bytes += static_cast<long>(p.data.size());
        EXPECT_GT(bytes, previous_bytes) << "quality " << q;  // more quality, more bits
        previous_bytes = bytes;
        const double kbps = bytes * 8.0 / (frames / 44100.0) / 1000.0;
        EXPECT_GT(kbps, 16.0) << q;
        EXPECT_LT(kbps, 600.0) << q;
    }
}

TEST(Encode, DecodesBackCloseToTheInput) {
    const long frames = 44100 * 2;
    double previous = -100;
    // Stereo at the lowest qualities codes the upper band as point stereo,
    // so the waveform there is not kept.
    for (const auto &[q, floor_db] : std::vector<std::pair<float, double>>{{0.f, 5.}, {.5f, 15.}, {1.f, 20.}}) {
        const auto decoded = decode(encode(2, 44100, frames, music, q));
        ASSERT_EQ(decoded.size(), 2u);
        EXPECT_EQ(static_cast<long>(decoded[0].size()), frames);
        const double snr = snr_db(decoded, music);
        EXPECT_GT(snr, floor_db) << "quality " << q;
        EXPECT_GT(snr, previous - 0.5) << "quality " << q;
        previous = snr;
    }
}

TEST(Encode, ManagedStereoAroundItsBitrate) {
    const long frames = 44100 * 4;
    const Encoded e = encode(2, 44100, frames, music, -2.f, 128000);
    expect_valid_stream(e, frames);
    long bytes = 0;
    for (const Packet &p : e.audio) bytes += static_cast<long>(p.data.size());
    const double kbps = bytes * 8.0 / (frames / 44100.0) / 1000.0;
    EXPECT_GT(kbps, 60.0);
    EXPECT_LT(kbps, 200.0);
}

// The manager codes only the levels its searches look at, when they look;
// the packets must be those of coding all fifteen levels of every block:
// with the average tracker alone, hard limits alone, both, one channel or
// two, and with so little room for analyses that most blocks are coded at
// every level at once anyway. The loudness changes every 1.5 s, so the
// average tracker moves between levels and comes back to ones it left.
TEST(Encode, ManagedLevelsCodedOnDemandAreThoseOfCodingEveryLevel) {
    const long frames = 44100 * 9;
    const std::vector<float> clip = music_clip::render(frames, 44100);
    const Signal varied = [&clip](int c, long i) {
        const float gain = (i / 66150) % 3 == 1 ? 0.08f : 1.f;
        return gain * clip[2 * static_cast<size_t>(i) + static_cast<size_t>(c)];
    };
    struct Case {
        int channels;
        long nominal, min, max;
        int64_t held_bytes;
    };
    const Case cases[] = {{2, 128000, -1, -1, 0},       {1, 64000, -1, -1, 0},
                          {2, -1, -1, 112000, 0},       {2, 128000, 100000, 150000, 0},
                          {2, 160000, 150000, -1, 0},   {2, 128000, -1, -1, 100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels " << c.nominal << " " << c.min << " "
                                        << c.max << " held " << c.held_bytes);
        const Encoded every = encode(c.channels, 44100, frames, varied, -2.f, c.nominal,
                                     {c.min, c.max, true, 0});
        const Encoded on_demand = encode(c.channels, 44100, frames, varied, -2.f, c.nominal,
                                         {c.min, c.max, false, c.held_bytes});
        ASSERT_EQ(on_demand.audio.size(), every.audio.size());
        for (size_t i = 0; i < every.audio.size(); i++) {
            EXPECT_EQ(on_demand.audio[i].data, every.audio[i].data) << "packet " << i;
            EXPECT_EQ(on_demand.audio[i].granule, every.audio[i].granule) << "packet " << i;
            EXPECT_EQ(on_demand.audio[i].eos, every.audio[i].eos) << "packet " << i;
        }
    }
}

TEST(Encode, EmptyInputGivesOneLastBlock) {
    const Encoded e = encode(2, 44100, 0, music, 0.4f);
    expect_valid_stream(e, 0);
    EXPECT_EQ(e.audio.size(), 1u);
}

TEST(Encode, ExtremeSignalsEncode) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> white(-1.f, 1.f);
    const std::vector<std::pair<const char *, Signal>> signals = {
        {"silence", [](int, long) { return 0.f; }},
        {"square", [](int c, long i) { return (i / (50 + 7 * c)) % 2 ? 1.f : -1.f; }},
        {"noise", [&](int, long) { return white(rng); }},
        {"impulses", [](int, long i) { return i % 3000 == 0 ? 1.f : 0.f; }},
    };
    for (const auto &[name, signal] : signals)
        for (int channels : {1, 2}) {
            SCOPED_TRACE(name);
            const long frames = 30000;
            for (const Encoded &e : {encode(channels, 44100, frames, signal, 0.5f),
                                     encode(channels, 44100, frames, signal, -2.f, 96000 * channels)}) {
                expect_valid_stream(e, frames);
                // Decoded without NaN or overflow, within a sane range.
                for (const auto &channel : decode(e)) {
                    EXPECT_EQ(static_cast<long>(channel.size()), frames);
                    float peak = 0;
                    for (float v : channel) peak = std::max(peak, std::isfinite(v) ? std::fabs(v) : 1e9f);
                    EXPECT_LT(peak, 4.f);  // coding noise on full-scale noise and squares
                    if (std::string(name) == "silence") {
                        EXPECT_EQ(peak, 0.f);
                    }
                }
            }
        }
}

TEST(Encode, FullScaleTonesAreNotClippedAtTheHighestQuality) {
    // At quality 1.0 the floor sits far below a loud pure tone, so its
    // residue peaks are large (about 11400 per channel, coupled angles twice
    // that for opposite channels); the top residue class must code them
    // exactly instead of cutting them off at the end of its first stage.
    constexpr double kPi = 3.14159265358979323846;
    const auto tone = [kPi](double hz, float sign_of_second) -> Signal {
        return [=](int c, long i) {
            const float v = static_cast<float>(0.99 * std::sin(2 * kPi * hz * static_cast<double>(i) / 44100));
            return c ? sign_of_second * v : v;
        };
    };
    const struct {
        const char *name;
        int channels;
        Signal signal;
    } cases[] = {
        {"mono 9 kHz", 1, tone(9000, 1.f)},
        {"stereo 1 kHz, equal channels", 2, tone(1000, 1.f)},
        {"stereo 9 kHz, opposite channels", 2, tone(9000, -1.f)},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const long frames = 44100;
        const auto decoded = decode(encode(t.channels, 44100, frames, t.signal, 1.0f));
        ASSERT_EQ(static_cast<int>(decoded.size()), t.channels);
        EXPECT_GT(snr_db(decoded, t.signal), 40.0);
    }
}

TEST(Encode, TwoEqualChannelsCostLittleMoreThanOne) {
    // With equal channels the coupled angle channel is all zeros, so the
    // second channel should cost little beside the first (its floor and the
    // class words). Any-angle residue classes alone cost 1.4-1.7 times the
    // mono stream here.
    const long frames = 44100 * 8;
    const std::vector<float> clip = music_clip::render(frames, 44100);
    const Signal left = [&clip](int, long i) { return clip[2 * static_cast<size_t>(i)]; };
    const auto audio_bytes = [](const Encoded &e) {
        size_t bytes = 0;
        for (const Packet &p : e.audio) bytes += p.data.size();
        return static_cast<double>(bytes);
    };
    for (float q : {0.2f, 0.5f, 0.7f, 0.9f}) {
        SCOPED_TRACE(q);
        const double one = audio_bytes(encode(1, 44100, frames, left, q));
        const double two = audio_bytes(encode(2, 44100, frames, left, q));
        ASSERT_GT(one, 0);
        EXPECT_LT(two, 1.35 * one);
    }
}

TEST(Encode, OtherRatesAndChannelCounts) {
    const std::vector<std::pair<int, int>> configs = {{1, 1},     {2, 1000},  {1, 8000}, {1, 22050},
                                                      {2, 32000}, {3, 48000}, {2, 96000}, {2, 192000}};
    for (const auto &[channels, rate] : configs) {
        SCOPED_TRACE(rate);
        const long frames = rate + 77;
        expect_valid_stream(encode(channels, rate, frames, music, 0.2f), frames);
    }
}

TEST(Encode, NonFiniteAndHugeSamplesAreSurvived) {
    const std::vector<std::pair<const char *, Signal>> signals = {
        {"nan", [](int, long i) { return i % 1000 == 500 ? NAN : 0.3f * std::sin(i * .05f); }},
        {"inf", [](int c, long i) { return i % 4000 == 7 ? (c ? -INFINITY : INFINITY) : 0.f; }},
        {"huge", [](int, long i) { return i % 2 ? 3e38f : -3e38f; }},
    };
    for (const auto &[name, signal] : signals) {
        SCOPED_TRACE(name);
        const Encoded e = encode(2, 44100, 20000, signal, 0.5f);
        EXPECT_EQ(e.audio.back().granule, 20000);
    }
}

}  // namespace
