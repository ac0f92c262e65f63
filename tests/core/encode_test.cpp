// Heap use of the whole encoder in steady state: once the stream's buffers
// and the block's scratch have reached their size, cutting, analysing and
// framing a block allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "melod/codec.h"
#include "melod/encode.h"
#include "tools/alloc_counter/alloc_counter.h"

namespace {

// A music-like stereo test signal: decaying plucked harmonics on a chord
// pattern, a bass line and noise hits.
std::vector<float> clip(long frames, int rate) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.f);
    // The fixed seed gives the same noise, and so the same signal, on each run.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    const double notes[] = {220.0, 277.2, 329.6, 392.0, 246.9, 311.1};
    const long beat = rate / 4;
    for (long t = 0; t < frames; ++t) {
        const long b = t / beat, in_beat = t % beat;
        // Each beat is a quarter of a second, 11025 frames at 44100 Hz. The envelope starts at 1
        // and falls to about e^-6, or 0.0025, before the next note restarts it.
        const double env = std::exp(-6.0 * in_beat / beat);
        const double f = notes[b % 6];
        double left = 0, right = 0;
        for (int h = 1; h <= 5; ++h) {
            const double v = env / h * std::sin(2 * 3.14159265358979 * f * h * t / rate);
            // Odd harmonics are louder on the left and even ones on the right, so the channels are
            // related but not equal.
            left += v * (h % 2 ? 0.8 : 0.5);
            right += v * (h % 2 ? 0.5 : 0.8);
        }
        // The bass plays the chord notes two octaves down and changes every four beats, once a
        // second.
        const double bass = 0.3 * std::sin(2 * 3.14159265358979 * notes[(b / 4) % 6] / 4 * t / rate);
        // Hits fall on odd beats only and enter the two channels with opposite signs, so they
        // cancel in the sum of the channels.
        const double hit = (b % 2 == 1) ? 0.25 * std::exp(-40.0 * in_beat / beat) * dist(rng) : 0.0;
        out[t * 2] = static_cast<float>(0.3 * left + bass + hit);
        out[t * 2 + 1] = static_cast<float>(0.3 * right + bass - hit);
    }
    return out;
}

// The defaults describe a failed run: an early return after a refused setup leaves ok false and no
// packets.
struct Encoded {
    std::string bytes;
    int64_t last_granule = -1;
    int packets = 0;
    int eos_packets = 0;
    bool ok = false;
};

// Encodes interleaved samples; bitrate > 0 selects a managed stream.
Encoded encode(const std::vector<float> &pcm, int channels, int rate, float quality, long bitrate = 0,
               long *allocations_after_warmup = nullptr, int warmup_chunks = 40) {
    Encoded out;
    out.bytes.reserve(pcm.size() * 2 + 65536);  // output growth is not the encoder's
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The managed form gives only the nominal rate, with -1 for the upper and lower limits;
    // quality is then not used.
    const int setup = bitrate > 0 ? vorbis_encode_init(&vi, channels, rate, -1, bitrate, -1)
                                  : vorbis_encode_init_vbr(&vi, channels, rate, quality);
    if (setup) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "test");
    vorbis_dsp v;
    vorbis_block vb;
    EXPECT_EQ(vorbis_analysis_init(&v, &vi), 0);
    vorbis_block_init(&v, &vb);
    ogg_stream os;
    ogg_stream_init(&os, 1234);
    ogg_page og;
    ogg_packet header[3];
    EXPECT_EQ(vorbis_analysis_headerout(&v, &vc, &header[0], &header[1], &header[2]), 0);
    // The three headers enter the stream before any audio, and the flush that follows closes their
    // pages, so audio starts on a new page.
    for (ogg_packet &h : header) ogg_stream_packetin(&os, &h);
    auto write_page = [&](const ogg_page &page) {
        out.bytes.append(reinterpret_cast<const char *>(page.page_header), static_cast<size_t>(page.page_header_len));
        out.bytes.append(reinterpret_cast<const char *>(page.page_body), static_cast<size_t>(page.page_body_len));
    };
    while (ogg_stream_flush(&os, &og)) write_page(og);

    const long frames = static_cast<long>(pcm.size()) / channels;
    const int chunk = 1024;
    bool failed = false;
    for (long t = 0, round = 0;; t += chunk, ++round) {
        // Counting starts before the chunk is submitted, so from here on it covers buffering,
        // analysis, packet output and paging alike.
        if (allocations_after_warmup && round == warmup_chunks) alloc_counter::start();
        // Drops to zero or below once the input is used up. With 2646000 frames, round 2583
        // submits the last 1008 and the next round gets -16, which ends the stream.
        const int n = static_cast<int>(std::min<long>(chunk, frames - t));
        if (n <= 0) {
            // Counting stops before the end is signalled, so the work of closing the stream is not
            // included.
            if (allocations_after_warmup) *allocations_after_warmup = alloc_counter::stop();
            vorbis_analysis_wrote(&v, 0);
        } else {
            // The buffer holds one array per channel, so the interleaved input is split here. The
            // frames count only once the matching wrote call is made.
            float **buf = vorbis_analysis_buffer(&v, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buf[c][i] = pcm[(t + i) * channels + c];
            vorbis_analysis_wrote(&v, n);
        }
        // One chunk may complete no block or several, and one block may release no packet or
        // several, so both levels are drained before more input is given.
        while (vorbis_analysis_blockout(&v, &vb) == 1) {
            // A block that fails analysis is not passed on to the bitrate stage. The loop carries
            // on and the failure shows up in ok.
            if (vorbis_analysis(&vb, nullptr) || vorbis_bitrate_addblock(&vb)) failed = true;
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&v, &op) == 1) {
                ++out.packets;
                out.eos_packets += op.packet_eos ? 1 : 0;
                out.last_granule = op.packet_granule;
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) write_page(og);
            }
        }
        // The exit comes after draining, since signalling the end still releases the final blocks.
        if (n <= 0) break;
    }
    while (ogg_stream_flush(&os, &og)) write_page(og);
    out.ok = !failed;

    // The info is cleared last because the encoder state and the block were set up from it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&v);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

TEST(EncodeHeap, SteadyStateAllocatesNothingPerBlock) {
    if (!alloc_counter::available()) GTEST_SKIP() << "allocation counting needs the plain allocator";
    const int rate = 44100;
    const std::vector<float> music = clip(60 * rate, rate);
    // Starting at -1 makes the test fail if the count is never stored.
    long allocations = -1;
    // Counted over the last 20 seconds of a free-running stream, after every
    // buffer has reached its size.
    const Encoded e = encode(music, 2, rate, 0.5f, 0, &allocations, 40 * rate / 1024);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(allocations, 0);
}

TEST(EncodeHeap, ManagedSteadyStateAllocatesNothingPerBlock) {
    if (!alloc_counter::available()) GTEST_SKIP() << "allocation counting needs the plain allocator";
    const int rate = 44100;
    const std::vector<float> music = clip(60 * rate, rate);
    long allocations = -1;
    // The ring's packet stores are exchanged with the block's writer; once
    // every store has been through the ring, none of them grows again.
    const Encoded e = encode(music, 2, rate, 0.f, 128000, &allocations, 40 * rate / 1024);
    ASSERT_TRUE(e.ok);
    // This makes sure the count covers a long run of packets: over 2000 from 60 seconds means
    // fewer than 1323 frames each on average.
    EXPECT_GT(e.packets, 2000);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
