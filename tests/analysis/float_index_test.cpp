// The UB-free conversions and roundings of the analysis against their
// definitions, including the four-at-a-time path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/analysis/float_index.h"

namespace {

// Truncation and rounding helpers are run on chosen edge cases and random samples, and compared
// with literal results or with floor(x + .5f) computed directly. The rounding checks go through
// same_bits, which compares representations, so a result of -0 where +0 is expected fails.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FloatIndex, TruncationGivesTheProcessorsIndefiniteValue) {
    EXPECT_EQ(melod::trunc_i32(3.99), 3);
    EXPECT_EQ(melod::trunc_i32(-3.99), -3);
    EXPECT_EQ(melod::trunc_i32(std::nan("")), INT32_MIN);
    EXPECT_EQ(melod::trunc_i32(1e10), INT32_MIN);
    EXPECT_EQ(melod::trunc_i32(-1e10), INT32_MIN);
    // Too large an input ends at the lower bound 0, not at 39, in line with trunc_i32 giving
    // INT32_MIN for it.
    EXPECT_EQ(melod::trunc_clamped(1e10, 0, 39), 0);
    EXPECT_EQ(melod::trunc_clamped(38.9, 0, 39), 38);
    EXPECT_EQ(melod::trunc_clamped(-0.9, 0, 39), 0);
}

TEST(FloatIndex, RoundingMatchesFloorOfXPlusHalf) {
    const float inf = std::numeric_limits<float>::infinity();
    // The sum is rounded to float before the floor: .49999997f + .5f becomes 1, so the expected
    // result is 1, not 0.
    std::vector<float> values = {0.f, -0.f, .5f, -.5f, .49999997f, -.50000006f, 1.5f, -1.5f, 2.5f,
                                 8388607.f, 8388608.f, -8388608.f, 16777217.f, 3e38f, -3e38f,
                                 inf, -inf, std::nanf(""), 1e-40f, -1e-40f};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> wide(-1e4f, 1e4f), narrow(-3.f, 3.f);
    for (int i = 0; i < 2000; i++) values.push_back(i % 2 ? wide(rng) : narrow(rng));
    std::vector<float> out(values.size());
    melod::round_half_up_n(values.data(), out.data(), static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); i++) {
        const float want = std::floor(values[i] + .5f);
        // NaN payloads may differ, so only NaN-ness is compared.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(out[i])) << i;
            EXPECT_TRUE(std::isnan(melod::round_half_up(values[i]))) << i;
            continue;
        }
        EXPECT_TRUE(same_bits(out[i], want)) << values[i];
        EXPECT_TRUE(same_bits(melod::round_half_up(values[i]), want)) << values[i];
        EXPECT_EQ(melod::rounds_to_zero(values[i]), want == 0.f) << values[i];
    }
}

}  // namespace
