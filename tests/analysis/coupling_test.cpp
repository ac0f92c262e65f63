// Residue preparation: division by the floor, noise normalisation, coupled
// magnitudes and the per-level coupling of channel pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "codec/analysis/coupling.h"
#include "codec/analysis/float_index.h"
#include "codec/analysis/magnitude_sort.h"
#include "codec/core/backend.h"

namespace {

using melod::psy_global_setting;
using melod::psy_look;
using melod::psy_setting;

// A block that only serves scratch memory.
struct ScratchBlock {
    // Zeroed and never passed to vorbis_block_init, so the destructor has to release the scratch
    // memory itself.
    vorbis_block vb{};
    ~ScratchBlock() {
        melod::block_scratch_reset(&vb);
        std::free(vb.scratch);
    }
};

// One channel pair with a single coupling step, channel 0 as magnitude and channel 1 as angle. The
// look and the pointer arrays refer to members of the same object, so a copied fixture would still
// point into the original.
struct CouplingFixture {
    psy_setting setting{};
    psy_global_setting global{};
    psy_look look{};
    melod::mapping_setting map{};
    int n;
    std::vector<float> buffer[2];  // residue | quantised
    std::vector<int> floors[2];
    float *pcm[2];
    int *floor_index[2];
    int nonzero[2] = {1, 1};

    // Both channels start with silent residues and the same floor index, 200, so a test sets only
    // the bins it cares about.
    explicit CouplingFixture(int bins = 8) : n(bins) {
        look.n = n;
        look.setting = &setting;
        map.coupling_steps = 1;
        map.coupling_mag[0] = 0;
        map.coupling_ang[0] = 1;
        for (int c = 0; c < 2; c++) {
            buffer[c].assign(2 * n, 0.f);
            floors[c].assign(n, 200);
            pcm[c] = buffer[c].data();
            floor_index[c] = floors[c].data();
        }
        // Level 7: lossless everywhere (no point stereo), point limit far away.
        global.stereo_pre_point_amp[7] = 0;
        global.stereo_post_point_amp[7] = 0;
        global.stereo_point_limit[0][7] = 9999;
    }
    float &residue(int c, int i) { return buffer[c][i]; }
    // The quantised half starts n floats in: with n = 8, quantised(1, 2) is buffer[1][10].
    float &quantised(int c, int i) { return buffer[c][n + i]; }
    // Runs level 7, the one level the constructor fills in; another level would read settings left
    // at zero. The results replace the quantised values in place. The default lowpass lies above
    // the bins of these small fixtures.
    void couple(float **magnitudes, const melod::bin_order *order = nullptr, int lowpass = 9999) {
        melod::couple_channels(7, &global, &look, &map, pcm, magnitudes, order, floor_index, nonzero,
                               lowpass);
    }
};

TEST(FloorInverse, TableEnds) {
    EXPECT_EQ(melod::floor_inverse[0], 0.f);
    EXPECT_EQ(melod::floor_inverse[1], 8816830.0f);
    EXPECT_EQ(melod::floor_inverse[254], 1.06499f);
    EXPECT_EQ(melod::floor_inverse[255], 1.0f);
    // Starts at 2 because entry 0 is zero and so breaks the strict fall that holds from entry 1
    // on.
    for (int i = 2; i < 256; i++) EXPECT_LT(melod::floor_inverse[i], melod::floor_inverse[i - 1]);
}

TEST(ResidueFromFloor, DividesBelowTheLowpass) {
    CouplingFixture f(6);
    const float mdct[6] = {2, 2, 2, 2, 2, 2};
    const int floors[6] = {255, 254, 0, 255, 255, 255};
    // Left uninitialised on purpose of the check: the zeros expected at bins 4 and 5 must be
    // written by the call, not merely left alone.
    float residue[6];
    melod::residue_from_floor(&f.look, mdct, floors, residue, 4);
    EXPECT_EQ(residue[0], 2.f);
    EXPECT_EQ(residue[1], 2.f * 1.06499f);
    EXPECT_EQ(residue[2], 0.f);  // floor index 0 codes nothing
    EXPECT_EQ(residue[3], 2.f);
    EXPECT_EQ(residue[4], 0.f);
    EXPECT_EQ(residue[5], 0.f);
}

TEST(Coupling, LosslessSquarePolarExamples) {
    struct Case {
        float m, a;   // rounded values
        float rm, ra; // unrounded residue (breaks ties)
        float want_m, want_a;
    };
    // The larger value becomes the magnitude, and the angle is the difference, its sign depending
    // on which channel won and on that channel's sign: (5, 3) gives 5 and 5 - 3 = 2, (3, 5) gives
    // 5 and 3 - 5 = -2, (-5, 3) gives -5 and 3 + 5 = 8. The rows of equal size and opposite sign
    // expect the second channel's value as magnitude, whichever unrounded residue is larger.
    const std::vector<Case> cases = {
        {5, 3, 5, 3, 5, 2},    {3, 5, 3, 5, 5, -2},  {-5, 3, -5, 3, -5, 8},
        {-5, 5, -5.2f, 5, 5, -10}, {-5, 5, -5, 5.2f, 5, -10}, {0, 0, 0, 0, 0, 0},
        {2, -2, 2.1f, -2, -2, -4}, {-3, -1, -3, -1, -3, 2},
    };
    for (const Case &c : cases) {
        CouplingFixture f(1);
        f.residue(0, 0) = c.rm, f.residue(1, 0) = c.ra;
        f.quantised(0, 0) = c.m, f.quantised(1, 0) = c.a;
        // No expected value here depends on the magnitudes, since point stereo is off at this
        // level.
        std::vector<float> mag(1, 0.f);
        float *mags[1] = {mag.data()};
        f.couple(mags);
        EXPECT_EQ(f.quantised(0, 0), c.want_m) << c.m << "," << c.a;
        EXPECT_EQ(f.quantised(1, 0), c.want_a) << c.m << "," << c.a;
    }
}

TEST(Coupling, SilentPairStaysSilentAndHalfSilentPairIsCoded) {
    CouplingFixture f(2);
    std::vector<float> mag(2, 0.f);
    float *mags[1] = {mag.data()};
    // With both flags clear the pair must be skipped, so the 3 stored below has to survive the
    // call.
    f.nonzero[0] = f.nonzero[1] = 0;
    f.quantised(0, 0) = 3;
    f.couple(mags);
    EXPECT_EQ(f.nonzero[0], 0);
    EXPECT_EQ(f.nonzero[1], 0);
    EXPECT_EQ(f.quantised(0, 0), 3.f);  // untouched

    // One coded channel is enough to set both flags: the decoder needs magnitude and angle
    // together to rebuild either channel.
    f.nonzero[1] = 1;
    f.couple(mags);
    EXPECT_EQ(f.nonzero[0], 1);
    EXPECT_EQ(f.nonzero[1], 1);
}

TEST(Coupling, PointStereoAndLowpass) {
    CouplingFixture f(4);
    f.global.stereo_pre_point_amp[7] = 4;  // |values| below 2.5 use point stereo
    for (int i = 0; i < 4; i++) {
        f.residue(0, i) = 1.f, f.residue(1, i) = -1.f;
        f.quantised(0, i) = 1.f, f.quantised(1, i) = -1.f;
    }
    f.residue(0, 1) = 3.f;  // loud: lossless
    f.quantised(0, 1) = 3.f;
    f.floors[0][2] = 250, f.floors[1][2] = 240;  // floors 10 steps apart
    std::vector<float> mag = {2.f, 2.f, 2.f, 2.f};
    float *mags[1] = {mag.data()};
    // Lowpass 3 must clear bin 3, although it holds the same values as bin 0. Without an order the
    // point-stereo magnitudes stay unrounded, so the expected values are plain products.
    f.couple(mags, nullptr, 3);

    // Equal floors: magnitude scaled by 1/sqrt(2) of one floor.
    EXPECT_FLOAT_EQ(f.quantised(0, 0), 2.f * (1.f - 0.292893f) * melod::floor_inverse[200]);
    // A zero angle makes both channels decode to the same value; the opposite signs of the input
    // are given up.
    EXPECT_EQ(f.quantised(1, 0), 0.f);
    EXPECT_EQ(f.quantised(0, 1), 3.f);
    // Lossless angle of the loud bin: 3 - (-1) = 4.
    EXPECT_EQ(f.quantised(1, 1), 4.f);
    // With unequal floors the larger index, 250, picks the inverse, and the ten-step gap gives a
    // factor of 0.882549 in place of 0.707107.
    EXPECT_FLOAT_EQ(f.quantised(0, 2), 2.f * (1.f - 0.117451f) * melod::floor_inverse[250]);
    EXPECT_EQ(f.quantised(0, 3), 0.f);  // at and above the lowpass bin
    EXPECT_EQ(f.quantised(1, 3), 0.f);
}

TEST(Coupling, MagnitudesFollowTheLargerChannelsSign) {
    CouplingFixture f(2);
    f.global.stereo_point_limit[0][7] = 1;  // bin 0 dipole, bin 1 sum
    struct Case {
        float m, a, dipole, sum;
    };
    // The dipole rule adds the squares with their channels' signs: (4, -3) gives 16 - 9 = 7, so
    // sqrt(7), and (3, -4) gives -sqrt(7). The sum rule takes sqrt(16 + 9) = 5 and the sign of the
    // larger channel. Channels of equal sign agree under both rules.
    const std::vector<Case> cases = {
        {3, 4, 5, 5},   {4, -3, std::sqrt(7.f), 5},  {3, -4, -std::sqrt(7.f), -5},
        {-3, -4, -5, -5}, {-4, 3, -std::sqrt(7.f), -5}, {-3, 4, std::sqrt(7.f), 5},
        {0, 0, 0, 0},
    };
    ScratchBlock block;
    for (const Case &c : cases) {
        // The same pair sits in both bins, so the two results differ only by the rule that the
        // point limit selects.
        std::vector<float> m = {c.m, c.m}, a = {c.a, c.a};
        float *mdct[2] = {m.data(), a.data()};
        // The rows are indexed by coupling step, and this map has one.
        float **mags = melod::coupling_magnitudes(&block.vb, &f.global, &f.look, &f.map, mdct);
        EXPECT_FLOAT_EQ(mags[0][0], c.dipole) << c.m << "," << c.a;
        EXPECT_FLOAT_EQ(mags[0][1], c.sum) << c.m << "," << c.a;
    }
}

TEST(NoiseNormalize, OffMeansPlainRounding) {
    CouplingFixture f(8);
    const float residue[8] = {.4f, .5f, -.5f, -.51f, 1.49f, -1.5f, 0, 7.7f};
    // Halves round upwards, not away from zero: -0.5 becomes 0 and -1.5 becomes -1, while -0.51
    // becomes -1.
    const float want[8] = {0, 1, 0, -1, 1, -1, 0, 8};
    float q[8];
    melod::noise_normalize(&f.look, residue, q, nullptr);
    for (int i = 0; i < 8; i++) EXPECT_EQ(q[i], want[i]) << i;
}

TEST(NoiseNormalize, QuietValuesBecomeUnitsWhileEnergyLasts) {
    CouplingFixture f(12);
    f.setting.normalize_on = 1;
    f.setting.normalize_start = 4;
    f.setting.normalize_partition = 4;
    f.setting.normalize_threshold = 0.5;
    // Bins 0-3 round plainly; partition 4-7 holds 4 * 0.4^2 = 0.64 of energy:
    // its loudest quiet value becomes a unit (0.64 >= 0.5), then the energy
    // (0.64 - 1) is spent. Partition 8-11 is below the threshold from the start.
    const float residue[12] = {.4f, .6f, -.3f, 2.4f, .4f, -.4f, .4f, .4f, .25f, .6f, -.2f, .1f};
    // The order within a partition comes from these magnitudes, not from the residue. The first
    // four lie below normalize_start and are not ranked.
    const float mdct[12] = {0, 0, 0, 0, 1, 4, 2, 3, .25f, .6f, .2f, .1f};
    ScratchBlock block;
    const melod::bin_order *order = melod::channel_order(&block.vb, &f.look, mdct);
    ASSERT_NE(order, nullptr);
    const int want_order[2][4] = {{5, 7, 6, 4}, {9, 8, 10, 11}};
    for (int p = 0; p < 2; p++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(melod::bin_order_at(order, p, k), want_order[p][k]);
    float q[12];
    melod::noise_normalize(&f.look, residue, q, order);
    // In partition 8-11 the energy is 0.4725. Bin 9 has 0.36, at least 0.25, so it rounds to 1
    // regardless of the threshold; the 0.1125 left is below 0.5, so bin 8 ends the walk and the
    // rest stay zero.
    const float want[12] = {0, 1, 0, 2, 0, -1, 0, 0, 0, 1, 0, 0};
    for (int i = 0; i < 12; i++) EXPECT_EQ(q[i], want[i]) << i;
}

// Ranking sorts like std::sort: lengths up to the ranked limit and beyond,
// repeated magnitudes (ordered by bin), NaN and infinity bit patterns.
TEST(BinOrder, RankSortEqualsAFullSort) {
    std::mt19937 rng(5);
    const float specials[] = {0.f, -0.f, INFINITY, NAN, 1e-40f, 3.f};
    for (int len = 1; len <= 70; len++)
        for (int trial = 0; trial < 20; trial++) {
            std::vector<float> v(static_cast<size_t>(len));
            std::uniform_real_distribution<float> value(-4.f, 4.f);
            // Every third trial draws from only six values, so longer arrays are full of repeated
            // magnitudes.
            for (float &x : v) x = trial % 3 ? value(rng) : specials[rng() % 6];
            std::vector<uint64_t> keys(v.size());
            // The key carries the bin as well as the magnitude, which gives equal magnitudes one
            // definite order to compare.
            for (int i = 0; i < len; i++) keys[static_cast<size_t>(i)] = melod::bin_order_key(v.data(), i);
            std::vector<uint64_t> want = keys;
            std::sort(want.begin(), want.end(), std::greater<uint64_t>());
            melod::rank_sort(keys.data(), len);
            EXPECT_EQ(keys, want) << "length " << len << " trial " << trial;
        }
}

// The walk as it was first written, with every value rounded on the way.
void plain_noise_normalize(int n, int start, int size, float threshold, const float *residue, float *q,
                           const melod::bin_order *order) {
    // j runs on through all three loops: plain rounding below start, then whole partitions, then
    // plain rounding of a remainder too short for a partition.
    int j = 0;
    for (; j < start; j++) q[j] = melod::round_half_up(residue[j]);
    for (; j + size <= n; j += size) {
        float acc = 0.f;
        for (int i = j; i < j + size; i++) {
            acc += residue[i] * residue[i];
            // Zero is the default, so bins not reached before the break below stay silent.
            q[i] = 0.f;
        }
        for (int k = 0; k < size; k++) {
            // Partitions count from start: with start 4 and size 4, j = 8 reads row 1.
            const int b = melod::bin_order_at(order, (j - start) / size, k);
            const float e = residue[b] * residue[b];
            // 0.25 is 0.5 squared, so this asks whether the residue is at least half a unit in
            // size.
            if (e >= .25f) {
                q[b] = melod::round_half_up(residue[b]);
                acc -= e;
            } else {
                // Ends the partition, not just this bin. The order follows the MDCT, so a later
                // bin with a large residue would stay zero as well. Energy equal to the threshold
                // still buys a unit.
                if (acc < threshold) break;
                q[b] = std::signbit(residue[b]) ? -1.f : 1.f;
                // A unit costs its full energy of 1, which can push the sum below zero: 0.64
                // becomes -0.36.
                acc -= 1.f;
            }
        }
    }
    // With n = 512, start 199 and size 100, three partitions end at 499 and the last 13 bins are
    // rounded here.
    for (; j < n; j++) q[j] = melod::round_half_up(residue[j]);
}

TEST(NoiseNormalize, WalkEqualsThePlainWalk) {
    std::mt19937 rng(9);
    for (int size : {4, 8, 32, 64, 100}) {
        const int n = 512;
        CouplingFixture f(n);
        f.setting.normalize_on = 1;
        f.setting.normalize_partition = size;
        for (int trial = 0; trial < 30; trial++) {
            f.setting.normalize_start = static_cast<int>(rng() % 200);
            // Thresholds run from 0 to 3.9, on both sides of the cost of one unit.
            f.setting.normalize_threshold = 0.1 * static_cast<double>(rng() % 40);
            std::uniform_real_distribution<float> scale(0.05f, 3.f);
            // A new spread for each trial moves the mix from mostly quiet bins to mostly bins that
            // round to a unit or more.
            const float spread = scale(rng);
            std::normal_distribution<float> value(0.f, spread);
            std::vector<float> residue(n), mdct(n), fast(n), plain(n);
            // The MDCT values are drawn independently of the residue, so large residues also turn
            // up late in the order, after a possible break.
            for (int i = 0; i < n; i++) residue[i] = value(rng), mdct[i] = value(rng) * 100.f;
            // Each walk gets an order built in its own scratch block, so neither can disturb the
            // other's.
            ScratchBlock a, b;
            melod::noise_normalize(&f.look, residue.data(), fast.data(), melod::channel_order(&a.vb, &f.look, mdct.data()));
            plain_noise_normalize(n, f.setting.normalize_start, size, static_cast<float>(f.setting.normalize_threshold),
                                  residue.data(), plain.data(), melod::channel_order(&b.vb, &f.look, mdct.data()));
            // A byte comparison also tells 0 from -0, which comparing floats would let pass.
            EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), sizeof(float) * n))
                << "size " << size << " trial " << trial;
        }
    }
}

}  // namespace
