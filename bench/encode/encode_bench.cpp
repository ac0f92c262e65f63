// Encoding speed: a generated 60 s stereo 44.1 kHz music-like clip encoded in
// memory (analysis, bitrate manager and Ogg framing; the pages are dropped)
// at several qualities and at a managed 128 kbit/s. Reports the speed as a
// multiple of real time ("x_realtime"), the bitrate, and the heap
// allocations per block over the second half of the stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "melod/codec.h"
#include "melod/encode.h"
#include "melod/ogg.h"
#include "tools/alloc_counter/alloc_counter.h"
#include "tools/music_clip/music_clip.h"

namespace {

constexpr int kRate = 44100;
constexpr long kFrames = 60L * kRate;

const std::vector<float> &clip() {
    static const std::vector<float> samples = music_clip::render(kFrames, kRate);
    return samples;
}

struct Result {
    uint32_t checksum = 2166136261u;  // FNV-1a over the pages, to see that results stay exact
    long bytes = 0;
    long blocks = 0;
    long steady_blocks = 0;
    long steady_allocations = 0;
};

// quality >= -0.1: free-running at that quality; otherwise managed at kbps.
Result encode_clip(float quality, long kbps) {
    const std::vector<float> &pcm = clip();
    Result r;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (quality >= -.1f)
        vorbis_encode_init_vbr(&vi, 2, kRate, quality);
    else
        vorbis_encode_init(&vi, 2, kRate, -1, kbps * 1000, -1);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream os;
    ogg_stream_init(&os, 1);
    ogg_packet h[3];
    vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    for (ogg_packet &p : h) ogg_stream_packetin(&os, &p);
    ogg_page page;
    auto take = [&r](const ogg_page &pg) {
        r.bytes += pg.page_header_len + pg.page_body_len;
        for (int i = 0; i < pg.page_body_len; i++) r.checksum = (r.checksum ^ pg.page_body[i]) * 16777619u;
    };
    while (ogg_stream_flush(&os, &page)) take(page);

    bool steady = false;  // counting the allocations of the second half
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page)) take(page);
            }
            r.blocks++;
            if (steady) r.steady_blocks++;
        }
    };
    for (long done = 0; done < kFrames; done += 1024) {
        const int n = static_cast<int>(std::min<long>(1024, kFrames - done));
        float **buffer = vorbis_analysis_buffer(&vd, n);
        for (int i = 0; i < n; i++) {
            buffer[0][i] = pcm[2 * (done + i)];
            buffer[1][i] = pcm[2 * (done + i) + 1];
        }
        vorbis_analysis_wrote(&vd, n);
        if (!steady && done >= kFrames / 2) {
            steady = true;
            alloc_counter::start();
        }
        drain();
    }
    r.steady_allocations = alloc_counter::stop();
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) take(page);

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return r;
}

void report(benchmark::State &state, const Result &r) {
    const double seconds = static_cast<double>(kFrames) / kRate;
    state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["kbps"] = static_cast<double>(r.bytes) * 8 / seconds / 1000;
    state.counters["checksum"] = r.checksum;
    state.counters["allocs_per_block"] =
        r.steady_blocks ? static_cast<double>(r.steady_allocations) / static_cast<double>(r.steady_blocks) : 0;
}

void BM_EncodeQuality(benchmark::State &state) {
    clip();
    Result r;
    for (auto _ : state) r = encode_clip(static_cast<float>(state.range(0)) * .1f, 0);
    report(state, r);
}

void BM_EncodeManaged(benchmark::State &state) {
    clip();
    Result r;
    for (auto _ : state) r = encode_clip(-1.f, state.range(0));
    report(state, r);
}

}  // namespace

BENCHMARK(BM_EncodeQuality)->ArgName("q")->Arg(0)->Arg(3)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeManaged)->ArgName("kbps")->Arg(128)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
