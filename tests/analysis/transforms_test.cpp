// Windows, MDCT (both directions) and the real FFT against their direct
// formulas, and the perfect reconstruction of windowed overlap-add.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec/analysis/transforms.h"
#include "tests/support/test_support.h"

namespace {

using namespace melod;

// Checks fast single-precision transforms by recomputing the same sums slowly in double precision
// and bounding the largest difference. The MDCT tests share a cosine table and an index function
// for their reference. The FFT tests build their own sine and cosine tables in one helper that
// runs for many lengths. Seeded random signals keep runs repeatable. Table structs start zeroed,
// go through setup, then the transform, then release. The overlap-add test chains window, forward,
// backward and window again, so it depends on the scaling that the separate direction tests pin
// down.
const double kPi = 3.14159265358979323846;

// The seed fixes the sequence, so a failure can be repeated. Callers add n to a base seed, which
// gives each size its own signal.
std::vector<float> random_signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> x(n);
    for (float &v : x) v = dist(rng);
    return x;
}

// cos(pi t / (2n)) for t = 0 .. 4n-1: every MDCT kernel value is one of these.
std::vector<double> quarter_cos_table(int n) {
    // 4n entries cover one full period: t = 4n would be cos(2 pi), the same value as t = 0.
    std::vector<double> c(4 * n);
    for (int t = 0; t < 4 * n; ++t) c[t] = std::cos(kPi * t / (2.0 * n));
    return c;
}

// The MDCT kernel cos(2 pi / n (j + 1/2 + n/4)(k + 1/2)) as an index into the table.
inline int kernel_index(int n, int j, int k) {
    // Taking 1/2 out of both brackets turns the angle into pi / (2n) times (2j + 1 + n/2)(2k + 1),
    // an integer step count. The modulo folds it into the table's single period. For n = 64, j =
    // 63, k = 31 the product is 159 * 63 = 10017, which folds to index 33.
    return static_cast<int>((static_cast<long long>(2 * j + 1 + n / 2) * (2 * k + 1)) % (4 * n));
}

double max_abs(const std::vector<double> &v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// The parameter is the block length n; each TEST_P below runs once for every size in the
// instantiation list.
class MdctSize : public ::testing::TestWithParam<int> {};

TEST_P(MdctSize, ForwardMatchesDirectSum) {
    const int n = GetParam();
    mdct_tables t{};
    mdct_setup(&t, n);
    EXPECT_EQ(t.n, n);
    // Holds only if n is a power of two and log2n is its exact exponent.
    EXPECT_EQ(1 << t.log2n, n);
    EXPECT_FLOAT_EQ(t.scale, 4.f / n);

    const std::vector<float> x = random_signal(n, 100 + n);
    std::vector<float> out(n / 2, 0.f);
    mdct_transform(&t, x.data(), out.data());

    const std::vector<double> c = quarter_cos_table(n);
    std::vector<double> ref(n / 2), err(n / 2);
    for (int k = 0; k < n / 2; ++k) {
        double s = 0;
        for (int j = 0; j < n; ++j) s += x[j] * c[kernel_index(n, j, k)];
        // The forward direction carries the whole 4/n factor; the backward reference below has
        // none, so a forward and backward pass together need no further scaling.
        ref[k] = s * 4.0 / n;
        err[k] = out[k] - ref[k];
    }
    // The bound is relative to the largest reference value, but never drops below 2e-6 when that
    // peak is under 1.
    EXPECT_LT(max_abs(err), 2e-6 * std::max(1.0, max_abs(ref))) << "n = " << n;
    mdct_release(&t);
    EXPECT_EQ(t.trig, nullptr);
}

// The n/2 coefficients sit in the first half of buf and the n outputs replace them. The reference
// sum therefore reads the separate spectrum vector, which the transform can't overwrite.
TEST_P(MdctSize, BackwardMatchesDirectSumInPlace) {
    const int n = GetParam();
    mdct_tables t{};
    mdct_setup(&t, n);
    const std::vector<float> spectrum = random_signal(n / 2, 200 + n);
    std::vector<float> buf(n, 0.f);
    std::copy(spectrum.begin(), spectrum.end(), buf.begin());
    mdct_backward(&t, buf.data(), buf.data());

    const std::vector<double> c = quarter_cos_table(n);
    std::vector<double> ref(n), err(n);
    for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int k = 0; k < n / 2; ++k) s += spectrum[k] * c[kernel_index(n, i, k)];
        ref[i] = s;
        err[i] = buf[i] - s;
    }
    EXPECT_LT(max_abs(err), 2e-6 * max_abs(ref)) << "n = " << n;
    mdct_release(&t);
}

INSTANTIATE_TEST_SUITE_P(AllBlockSizes, MdctSize,
                         ::testing::Values(64, 128, 256, 512, 1024, 2048, 4096, 8192));

TEST(Mdct, SilenceGivesSilence) {
    mdct_tables t{};
    mdct_setup(&t, 256);
    // The output starts at 1, so a transform that left it untouched would fail.
    std::vector<float> x(256, 0.f), out(128, 1.f);
    mdct_transform(&t, x.data(), out.data());
    for (float v : out) EXPECT_EQ(v, 0.f);
    mdct_release(&t);
}

TEST(Mdct, TablesHaveTheDocumentedLayout) {
    const int n = 64;
    mdct_tables t{};
    mdct_setup(&t, n);
    // One entry is probed in each of three regions of trig, starting at 0, n/2 and n. With n = 64
    // these are pair 3 at indices 6 and 7, the cosine of pair 5 at 42, and the halved sine of pair
    // 2 at 69.
    EXPECT_FLOAT_EQ(t.trig[2 * 3], static_cast<float>(std::cos(4.0 * 3 * kPi / n)));
    EXPECT_FLOAT_EQ(t.trig[2 * 3 + 1], static_cast<float>(-std::sin(4.0 * 3 * kPi / n)));
    EXPECT_FLOAT_EQ(t.trig[n / 2 + 2 * 5], static_cast<float>(std::cos(11 * kPi / (2.0 * n))));
    EXPECT_FLOAT_EQ(t.trig[n + 2 * 2 + 1], static_cast<float>(-0.5 * std::sin(10 * kPi / n)));
    // Bin i of the 16-point FFT sits at twice its bit-reversed index.
    const int expect_acc[8] = {0, 16, 8, 24, 4, 20, 12, 28};
    // Entries come in pairs. For i = 1 the 4-bit reversal is 8, so the odd slot holds 16 and the
    // even slot its mirror, 31 - 16 - 1 = 14.
    for (int i = 0; i < n / 8; ++i) {
        EXPECT_EQ(t.bitrev[2 * i + 1], expect_acc[i]);
        EXPECT_EQ(t.bitrev[2 * i], 31 - expect_acc[i] - 1);
    }
    mdct_release(&t);
}

// Windowed MDCT, inverse, window again and overlap-add over a sequence that
// has every transition between short and long blocks.
TEST(Mdct, WindowedOverlapAddReconstructsTheInput) {
    // The shift picks the window table, whose block length is 64 << shift: 64 << 2 = 256 and 64 <<
    // 5 = 2048.
    const int32_t sizes[2] = {256, 2048};
    const int32_t shift[2] = {2, 5};
    const int flags[] = {1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1};
    const int count = sizeof flags / sizeof flags[0];
    mdct_tables t[2] = {};
    mdct_setup(&t[0], sizes[0]);
    mdct_setup(&t[1], sizes[1]);

    std::vector<int> start(count);
    start[0] = 0;
    // Lines up the 3/4 point of the previous block with the 1/4 point of this one. Long to long
    // advances 1536 - 512 = 1024 samples. Short to long gives 192 - 512 = -320, so a long block
    // can start before the short one it follows.
    for (int i = 1; i < count; ++i)
        start[i] = start[i - 1] + sizes[flags[i - 1]] * 3 / 4 - sizes[flags[i]] / 4;
    const int total = start[count - 1] + sizes[flags[count - 1]];
    const std::vector<float> x = random_signal(total, 7);
    std::vector<float> y(total, 0.f);

    for (int i = 0; i < count; ++i) {
        const int w = flags[i];
        // The first and last blocks have no outer neighbour and take their own size for it.
        const int pw = i > 0 ? flags[i - 1] : w, nw = i + 1 < count ? flags[i + 1] : w;
        const int n = sizes[w];
        std::vector<float> block(x.begin() + start[i], x.begin() + start[i] + n), spec(n / 2);
        window_apply(block.data(), shift, sizes, pw, w, nw);
        mdct_transform(&t[w], block.data(), spec.data());
        mdct_backward(&t[w], spec.data(), block.data());
        // The same window is applied a second time, so overlapping samples are weighted by its
        // square. Those squares add up to 1 across an overlap, and the time aliasing left by the
        // MDCT cancels when neighbours are added.
        window_apply(block.data(), shift, sizes, pw, w, nw);
        for (int j = 0; j < n; ++j) y[start[i] + j] += block[j];
    }
    // The first half of the first block and the second half of the last overlap nothing, so their
    // aliasing stays. Only the span between the two block centres, 1024 to 6784 here, is compared.
    const int from = sizes[flags[0]] / 2;
    const int to = start[count - 1] + sizes[flags[count - 1]] / 2;
    double worst = 0;
    for (int j = from; j < to; ++j) worst = std::max(worst, std::fabs(static_cast<double>(y[j]) - x[j]));
    EXPECT_LT(worst, 2e-5);
    mdct_release(&t[0]);
    mdct_release(&t[1]);
}

TEST(Window, TablesFollowTheCurveAndArePowerComplementary) {
    for (int k = 0; k < 8; ++k) {
        const int n = 64 << k;
        const float *w = window_table(k);
        ASSERT_NE(w, nullptr);
        // A table holds just the rising half, n/2 values. Squares of mirrored entries must sum to
        // 1, the condition that overlap-add relies on.
        for (int i = 0; i < n / 2; ++i) {
            const double s = std::sin((i + 0.5) * kPi / n);
            EXPECT_NEAR(w[i], std::sin(kPi / 2 * s * s), 1e-7);
            EXPECT_GT(w[i], 0.f);
            const double pair = double(w[i]) * w[i] + double(w[n / 2 - 1 - i]) * w[n / 2 - 1 - i];
            EXPECT_NEAR(pair, 1.0, 1e-6);
        }
        // Here the last value differs from 1 by less than 1e-11, far below float resolution, so it
        // must round to exactly 1.
        if (n >= 1024) {
            EXPECT_EQ(w[n / 2 - 1], 1.0f);
        }
    }
    // Valid indices are 0 to 7, for lengths 64 to 8192; the neighbours on both sides must give
    // null.
    EXPECT_EQ(window_table(-1), nullptr);
    EXPECT_EQ(window_table(8), nullptr);
}

TEST(Window, PerStreamComputationMatchesTheTables) {
    for (int k = 0; k < 8; ++k) {
        const int n = 64 << k;
        std::vector<float> w(n / 2);
        window_compute(w.data(), n);
        for (int i = 0; i < n / 2; ++i) ASSERT_NEAR(w[i], window_table(k)[i], 2e-7) << n << " " << i;
    }
}

TEST(Window, GeneratorReproducesTheCommittedTables) {
    const std::string gen = testing_support::build_dir() + "/gen-window-tables";
    if (!testing_support::file_exists(gen)) GTEST_SKIP() << "generator not built";
    // The generator's standard output has to equal the source file byte for byte. The status is
    // asserted first so that output from a failed run isn't compared.
    const auto run = testing_support::run_process({gen});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, testing_support::read_file(testing_support::source_dir() +
                                                  "/codec/analysis/window_tables.cpp"));
}

TEST(Window, LongBlockBetweenShortBlocksUsesShortOverlaps) {
    const int32_t sizes[2] = {256, 2048};
    const int32_t shift[2] = {2, 5};
    const int n = 2048, s = 256;
    std::vector<float> pcm(n, 1.f);
    window_apply(pcm.data(), shift, sizes, 0, 1, 0);
    // With an input of ones the output is the window itself. The edge is 512 - 64 = 448: zeros up
    // to 447, a rise over 448 to 575, ones up to 1471, a mirrored fall over 1472 to 1599, then
    // zeros.
    const int edge = n / 4 - s / 4;
    for (int i = 0; i < edge; ++i) ASSERT_EQ(pcm[i], 0.f);
    for (int i = 0; i < s / 2; ++i) ASSERT_EQ(pcm[edge + i], window_table(2)[i]);
    for (int i = edge + s / 2; i < n - edge - s / 2; ++i) ASSERT_EQ(pcm[i], 1.f);
    for (int i = 0; i < s / 2; ++i) ASSERT_EQ(pcm[n - edge - 1 - i], window_table(2)[i]);
    for (int i = n - edge; i < n; ++i) ASSERT_EQ(pcm[i], 0.f);

    // A short block ignores long neighbour flags.
    std::vector<float> a(s, 1.f), b(s, 1.f);
    window_apply(a.data(), shift, sizes, 1, 0, 1);
    window_apply(b.data(), shift, sizes, 0, 0, 0);
    EXPECT_EQ(a, b);
}

// The real FFT against a double-precision DFT, in half-complex order.
void check_rfft(int n) {
    // The transform works in place, so x keeps the input for the reference sum.
    rfft_tables t{};
    rfft_setup(&t, n);
    std::vector<float> x = random_signal(n, 300 + n), data = x;
    rfft_transform(&t, data.data());

    std::vector<double> c(n), s(n);
    for (int i = 0; i < n; ++i) {
        c[i] = std::cos(2 * kPi * i / n);
        s[i] = std::sin(2 * kPi * i / n);
    }
    std::vector<double> ref(n), err(n);
    for (int k = 0; 2 * k <= n; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            // The angle repeats every n steps, so j * k modulo n finds it in the n-entry tables.
            const int idx = static_cast<int>((static_cast<long long>(j) * k) % n);
            re += x[j] * c[idx];
            im -= x[j] * s[idx];
        }
        // Bin 0 is purely real and takes one slot; later bins take a real and imaginary pair. An
        // even n ends with a lone real value for bin n/2. So n = 5 is r0 r1 i1 r2 i2, and n = 4 is
        // r0 r1 i1 r2.
        if (k == 0) {
            ref[0] = re;
        } else if (2 * k < n) {
            ref[2 * k - 1] = re;
            ref[2 * k] = im;
        } else {
            ref[n - 1] = re;
        }
    }
    for (int i = 0; i < n; ++i) err[i] = data[i] - ref[i];
    EXPECT_LT(max_abs(err), 3e-6 * std::max(1.0, max_abs(ref))) << "n = " << n;
    rfft_release(&t);
    EXPECT_EQ(t.trig_cache, nullptr);
}

TEST(Rfft, MatchesDftForEveryBlockSize) {
    for (int n = 64; n <= 8192; n *= 2) check_rfft(n);
}

TEST(Rfft, MatchesDftForMixedAndPrimeLengths) {
    // Includes the prime 97 and products of larger primes, such as 1331 = 11^3 and 693 = 3 * 3 * 7
    // * 11.
    for (int n : {2, 3, 4, 5, 6, 7, 8, 12, 15, 18, 30, 49, 60, 77, 97, 120, 242, 693, 1000, 1331})
        check_rfft(n);
}

TEST(Rfft, FactorsInTheDocumentedOrder) {
    rfft_tables t{};
    rfft_setup(&t, 2048);  // 4^5 * 2, the 2 moved to the front
    // split_cache holds the length, then the number of factors, then the factors themselves.
    EXPECT_EQ(t.split_cache[0], 2048);
    ASSERT_EQ(t.split_cache[1], 6);
    EXPECT_EQ(t.split_cache[2], 2);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(t.split_cache[i], 4);
    rfft_release(&t);

    rfft_setup(&t, 630);  // 2 * 3 * 3 * 5 * 7
    const int expect[] = {2, 3, 3, 5, 7};
    ASSERT_EQ(t.split_cache[1], 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.split_cache[2 + i], expect[i]);
    rfft_release(&t);
}

TEST(Rfft, LengthOneIsUnchanged) {
    rfft_tables t{};
    rfft_setup(&t, 1);
    // The DFT of a single sample is that sample, so the value must come back exactly.
    float v = 0.25f;
    rfft_transform(&t, &v);
    EXPECT_EQ(v, 0.25f);
    rfft_release(&t);
}

}  // namespace
