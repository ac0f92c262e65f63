// The SSE2 paths of the MDCT and the real FFT give bit for bit what the
// portable code gives, for every block size and for lengths whose stages
// leave odd remainders, also with signed zeros and infinities. A NaN comes
// out as a NaN in the same places; its payload is the compiler's choice
// (operands of commutative operations may be swapped) in either path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/analysis/transforms.h"

namespace {

using namespace melod;

std::vector<float> probe_signal(int n, unsigned seed, bool specials) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> x(n);
    for (float &v : x) v = dist(rng);
    if (specials && n >= 8) {
        const float inf = std::numeric_limits<float>::infinity();
        const float values[] = {0.f, -0.f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
        for (int k = 0; k < 5; k++) x[rng() % n] = values[k];
    }
    return x;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    }
    return true;
}

TEST(TransformPaths, MdctBothDirectionsMatchThePortableCode) {
    for (int n = 64; n <= 8192; n *= 2) {
        mdct_tables t{};
        mdct_setup(&t, n);
        for (unsigned seed = 1; seed <= 3; seed++) {
            const std::vector<float> x = probe_signal(n, seed, seed == 3);
            std::vector<float> fast(n / 2), plain(n / 2);
            mdct_transform(&t, x.data(), fast.data());
            mdct_transform_portable(&t, x.data(), plain.data());
            EXPECT_TRUE(same_bits(fast, plain)) << "forward n " << n << " seed " << seed;

            std::vector<float> back_fast(fast), back_plain(plain);
            back_fast.resize(n);
            back_plain.resize(n);
            mdct_backward(&t, back_fast.data(), back_fast.data());
            mdct_backward_portable(&t, back_plain.data(), back_plain.data());
            EXPECT_TRUE(same_bits(back_fast, back_plain)) << "backward n " << n << " seed " << seed;
        }
        mdct_release(&t);
    }
}

TEST(TransformPaths, RealFftMatchesThePortableCode) {
    // Powers of two (radix-4 stages with a radix-2 stage in front or not),
    // mixed lengths with general stages, and short odd remainders.
    const int lengths[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                           6, 12, 24, 40, 48, 96, 120, 192, 360, 384, 1000, 1536, 3 * 1024, 7 * 64};
    for (int n : lengths) {
        rfft_tables t{};
        rfft_setup(&t, n);
        for (unsigned seed = 1; seed <= 3; seed++) {
            std::vector<float> fast = probe_signal(n, seed, seed == 3), plain = fast;
            rfft_transform(&t, fast.data());
            rfft_transform_portable(&t, plain.data());
            EXPECT_TRUE(same_bits(fast, plain)) << "n " << n << " seed " << seed;
        }
        rfft_release(&t);
    }
}

}  // namespace
