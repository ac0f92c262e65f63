// The four-bin coupling kernels give bit for bit what the portable per-bin
// loops give: values, the returned energy, and every odd span.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/analysis/coupling_bins.h"

namespace {

// Comparing bit patterns instead of floats makes the checks strict: 0 and -0 count as different,
// and a NaN matches a NaN with the same bits, which == would reject.
uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Owns the arrays of one channel pair. Copying it copies the vectors, so two kernels can each work
// on their own identical data.
struct PairData {
    std::vector<float> rm, ra, qm, qa, magnitude;
    std::vector<int> fm, fa;

    // The returned struct holds raw pointers into the vectors, so it must not outlive this object
    // or a resize of them.
    melod::coupling_pair view(float pre, float post, int limit) {
        return {rm.data(), ra.data(), qm.data(), qa.data(), fm.data(), fa.data(), magnitude.data(), pre, post, limit};
    }
};

// Residues around the point-stereo thresholds, rounded values with ties and
// signed zeros, a few non-finite values, floors over the whole index range.
PairData random_pair(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> small(-3.f, 3.f);
    std::uniform_int_distribution<int> pick(0, 19), level(-4, 4), floor_index(0, 255);
    const float specials[] = {0.f, -0.f, .5f, -.5f, 1.f, 1.5f, -2.5f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    // About one value in twenty is a special; the modulus must equal the number of entries in
    // specials.
    auto value = [&]() { return pick(rng) == 0 ? specials[rng() % 10] : small(rng); };
    PairData d;
    for (int i = 0; i < n; i++) {
        d.rm.push_back(value());
        const int tie = pick(rng);  // equal or opposite values decide the tie rules
        d.ra.push_back(tie < 3 ? d.rm.back() : tie < 6 ? -d.rm.back() : value());
        d.qm.push_back(pick(rng) == 0 ? -0.f : static_cast<float>(level(rng)));
        // Rounded values follow the same tie draw but not in step with the residues: tie 2 gives
        // equal residues with opposite rounded values, tie 5 the reverse.
        d.qa.push_back(tie < 2 || tie == 5 ? d.qm.back() : tie < 5 ? -d.qm.back() : static_cast<float>(level(rng)));
        d.magnitude.push_back(value() * 1e-3f);
        d.fm.push_back(floor_index(rng));
        d.fa.push_back(pick(rng) < 5 ? d.fm.back() : floor_index(rng));
    }
    return d;
}

TEST(CouplingBins, FourBinKernelEqualsPortableLoop) {
    const struct {
        float pre, post;
        int limit;
    } settings[] = {{0.f, 0.f, 0}, {.5f, 1.5f, 10}, {1.f, 2.5f, -5}, {2.5f, 9e10f, 40}, {.5f, 1.f, 2147483647}};
    // Spans shorter than four bins, an empty one, and {3, 62}, whose 59 bins are fourteen groups
    // of four and three left over.
    const int spans[][2] = {{0, 64}, {0, 3}, {1, 2}, {3, 62}, {5, 64}, {17, 18}, {20, 20}};
    for (uint32_t seed = 1; seed <= 20; seed++) {
        for (const auto &s : settings) {
            for (const auto &span : spans) {
                PairData a = random_pair(64, seed), b = a;
                // Even seeds start from a nonzero energy. Float addition depends on its order, so
                // equal bits also require the same order of summing.
                const float start = seed % 2 ? 0.f : 3.25f;
                const float ea = melod::couple_bins(a.view(s.pre, s.post, s.limit), span[0], span[1], start);
                const float eb = melod::couple_bins_portable(b.view(s.pre, s.post, s.limit), span[0], span[1], start);
                ASSERT_EQ(bits_of(ea), bits_of(eb)) << "seed " << seed << " span " << span[0] << ".." << span[1];
                // The check covers all 64 bins, so a write outside the span by just one of the
                // kernels fails too.
                for (int i = 0; i < 64; i++) {
                    ASSERT_EQ(bits_of(a.qm[i]), bits_of(b.qm[i])) << "seed " << seed << " bin " << i;
                    ASSERT_EQ(bits_of(a.qa[i]), bits_of(b.qa[i])) << "seed " << seed << " bin " << i;
                }
            }
        }
    }
}

TEST(CouplingBins, FourBinMagnitudesEqualPortableLoop) {
    for (uint32_t seed = 1; seed <= 20; seed++) {
        // With 67 bins, the begins 0, 1 and 3 leave tails of three, two and no bins after the
        // groups of four.
        const PairData d = random_pair(67, seed);
        for (bool dipole : {true, false}) {
            for (int begin : {0, 1, 3}) {
                // The fill value 7 exposes a write below begin.
                std::vector<float> fast(67, 7.f), plain(67, 7.f);
                melod::pair_magnitudes(d.rm.data(), d.ra.data(), fast.data(), begin, 67, dipole);
                melod::pair_magnitudes_portable(d.rm.data(), d.ra.data(), plain.data(), begin, 67, dipole);
                for (int i = 0; i < 67; i++)
                    ASSERT_EQ(bits_of(fast[i]), bits_of(plain[i])) << "seed " << seed << " bin " << i << " dipole " << dipole;
            }
        }
    }
}

}  // namespace
