// Ogg layer throughput: the page checksum (one-table and sliced forms), the
// bit packer, and framing packets into pages.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/ogg/crc.h"
#include "melod/ogg.h"

namespace {

// Times page checksums, bit packing and page framing over pseudo-random data. Fixed seeds give
// every run the same bytes, values and widths, which keeps results comparable. Each benchmark
// prepares its data before the timed loop, passes its result to DoNotOptimize so the work is not
// removed, and reports bytes or items per second.
std::vector<unsigned char> random_bytes(size_t n) {
    std::mt19937 rng(1);
    std::vector<unsigned char> v(n);
    for (auto &c : v) c = static_cast<unsigned char>(rng());
    return v;
}

void BM_CrcBytewise(benchmark::State &state) {
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(melod::crc32_update_bytewise(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 4351 bytes is an odd length, so a loop that takes several bytes per step also has a remainder to
// handle.
BENCHMARK(BM_CrcBytewise)->Arg(4096 + 255);

void BM_CrcSliced(benchmark::State &state) {
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(melod::crc32_update_sliced(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CrcSliced)->Arg(4096 + 255);

// One audio-packet-sized stream of mixed-width values, writer reused.
void BM_PackWrite(benchmark::State &state) {
    std::mt19937 rng(2);
    std::vector<std::pair<uint32_t, int>> values(4000);
    for (auto &v : values) v = {static_cast<uint32_t>(rng()), static_cast<int>(1 + rng() % 16)};
    oggpack b;
    oggpack_writeinit(&b);
    for (auto _ : state) {
        // Resetting rewinds the writer without giving up its buffer, so later iterations do not
        // pay for growing it.
        oggpack_reset(&b);
        for (auto [v, n] : values) oggpack_write(&b, v, n);
        benchmark::DoNotOptimize(oggpack_bytes(&b));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(values.size()));
    oggpack_writeclear(&b);
}
BENCHMARK(BM_PackWrite);

void BM_PackRead(benchmark::State &state) {
    std::mt19937 rng(3);
    std::vector<int> widths(4000);
    for (auto &w : widths) w = static_cast<int>(1 + rng() % 16);
    // 4000 reads of at most 16 bits need at most 8000 bytes; with 8 spare, no read runs past the
    // end.
    auto data = random_bytes(4000 * 2 + 8);
    for (auto _ : state) {
        oggpack b;
        oggpack_readinit(&b, data.data(), static_cast<int32_t>(data.size()));
        // 4000 values of at most 65535 add up to at most 262140000, which fits in 32 bits.
        int32_t sum = 0;
        for (int w : widths) sum += oggpack_read(&b, w);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(widths.size()));
}
BENCHMARK(BM_PackRead);

// Packets of typical audio sizes framed into pages, as the encoder does.
void BM_FramePackets(benchmark::State &state) {
    auto data = random_bytes(2000);
    for (auto _ : state) {
        ogg_stream os;
        ogg_stream_init(&os, 1);
        ogg_page og;
        int64_t bytes = 0;
        for (int i = 0; i < 1000; i++) {
            // Sizes run from 100 to 1999 and so stay within the 2000-byte buffer: packet 1 has 153
            // bytes, packet 36 has 108. The last packet carries the end-of-stream flag, and the
            // position advances by 1024 per packet.
            ogg_packet op{data.data(), 100 + (i * 53) % 1900, 0, i == 999, i * 1024LL, i};
            ogg_stream_packetin(&os, &op);
            while (ogg_stream_pageout(&os, &og)) bytes += og.page_body_len;
        }
        while (ogg_stream_flush(&os, &og)) bytes += og.page_body_len;
        benchmark::DoNotOptimize(bytes);
        ogg_stream_clear(&os);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_FramePackets);

}  // namespace

BENCHMARK_MAIN();
