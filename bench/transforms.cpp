// Speed of the forward and inverse MDCT and the real FFT at the block sizes
// the encoder uses.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codec/analysis/transforms.h"

namespace {

// Times the transforms on fixed-seed noise between -1 and 1. Each benchmark sets up the tables for
// its size before the timed loop and releases them afterwards, so only the transform, and for the
// FFT a copy of its input, is measured.
std::vector<float> noise(int n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> x(n);
    for (float &v : x) v = dist(rng);
    return x;
}

void BM_MdctForward(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    melod::mdct_tables t{};
    melod::mdct_setup(&t, n);
    // The forward transform takes n samples and gives n / 2 coefficients; the backward benchmark
    // has these sizes reversed.
    std::vector<float> in = noise(n), out(n / 2);
    for (auto _ : state) {
        melod::mdct_transform(&t, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    melod::mdct_release(&t);
}
BENCHMARK(BM_MdctForward)->Arg(128)->Arg(256)->Arg(2048);

void BM_MdctBackward(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    melod::mdct_tables t{};
    melod::mdct_setup(&t, n);
    std::vector<float> in = noise(n / 2), out(n);
    for (auto _ : state) {
        melod::mdct_backward(&t, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    melod::mdct_release(&t);
}
BENCHMARK(BM_MdctBackward)->Arg(256)->Arg(2048);

void BM_Rfft(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    melod::rfft_tables t{};
    melod::rfft_setup(&t, n);
    const std::vector<float> x = noise(n);
    std::vector<float> data(n);
    for (auto _ : state) {
        // The FFT overwrites its data, so the input is restored each time; otherwise each pass
        // would transform the previous result.
        data = x;
        melod::rfft_transform(&t, data.data());
        benchmark::DoNotOptimize(data.data());
    }
    melod::rfft_release(&t);
}
BENCHMARK(BM_Rfft)->Arg(256)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
