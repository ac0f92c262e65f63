// Per-bin channel coupling, portable and four bins at a time with SSE2.
#include "codec/analysis/coupling_bins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "codec/analysis/coupling.h"
#include "codec/analysis/float_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace melod {

namespace {

// Correction of a point-stereo magnitude for the difference of the two
// floors: 1/sqrt(1 + 10^(-(31 - k) * 0.0546875)) - 1.
constexpr float kPointGain[32] = {
    -0.009935f, -0.011245f, -0.012726f, -0.014397f, -0.016282f, -0.018407f, -0.020800f, -0.023494f,
    -0.026522f, -0.029923f, -0.033737f, -0.038010f, -0.042787f, -0.048121f, -0.054064f, -0.060671f,
    -0.068000f, -0.076109f, -0.085054f, -0.094892f, -0.105675f, -0.117451f, -0.130260f, -0.144134f,
    -0.159093f, -0.175146f, -0.192286f, -0.210490f, -0.229718f, -0.249913f, -0.271001f, -0.292893f,
};

// Scale of a point-stereo magnitude: the larger floor's inverse, corrected
// for the distance between the two floors.
inline float point_scale(int fm, int fa) {
    // The 64-bit subtraction cannot overflow, and distances above 31 count as 31. Floors 60 and 50
    // are 10 apart and use slot 21, so the scale is 0.882549 times floor_inverse[60]; equal floors
    // use slot 31 and give about 0.7071.
    const int64_t distance = std::abs(static_cast<int64_t>(fm) - fa);
    const int gain_slot = 31 - static_cast<int>(std::min<int64_t>(distance, 31));
    const int floor_slot = std::clamp(std::max(fm, fa), 0, 255);
    return (1.f + kPointGain[gain_slot]) * floor_inverse[floor_slot];
}

// Lossless square-polar mapping of two rounded values: the channel with the
// larger value (ties: the larger unrounded residue) becomes the magnitude.
inline void couple_lossless(float &qm, float &qa, float rm, float ra) {
    const float am = std::fabs(qm), aa = std::fabs(qa);
    // Uses & and | in place of && and || so that both sides are evaluated without a branch; the
    // vector version forms the same mask.
    const bool magnitude_first = (am > aa) | ((am == aa) & (std::fabs(rm) > std::fabs(ra)));
    const float m = magnitude_first ? qm : qa;
    const float d = qm - qa;  // qa - qm is exactly -d
    // The angle is the magnitude channel minus the other one, negated when the magnitude is not
    // positive: 3 and -2 give magnitude 3 and angle 5.
    const float a = m > 0 ? d : -d;
    // Equal values of opposite sign give an angle of twice the magnitude, which is folded to the
    // negative end: 2 and -2 become magnitude -2 and angle -4, whichever channel was picked. The
    // factor just below 2 makes the comparison catch this equality.
    const bool fold = a > 1.9999f * std::fabs(m);
    qa = fold ? -2.f * std::fabs(m) : a;
    qm = fold ? -m : m;
}

// Signed magnitude of a channel pair: the sign follows the larger channel's
// (Vorbis I square-polar convention); `dipole` takes the difference of the
// squares where the channels have opposite signs.
inline float pair_magnitude(float m, float a, bool dipole) {
    // Written without branches: where the dipole takes sqrt(m^2 - a^2) or
    // sqrt(a^2 - m^2), the difference has that sign, so sqrt(|m^2 - a^2|) is
    // the same value.
    const float mm = m * m, aa = a * a;
    const float sum = std::sqrt(mm + aa);
    const float diff = std::sqrt(std::fabs(mm - aa));
    // A zero m takes the non-positive side in all the tests below, as it does in the vector
    // version.
    const bool positive = m > 0;
    const bool same_sign = positive ? a > 0 : a < 0;
    const bool larger = positive ? m > -a : -m > a;
    const float magnitude = same_sign || !dipole ? sum : diff;
    // The result has the sign of the channel with the larger absolute value: -5 and 3 give -4 as a
    // dipole and -5.83 otherwise, while -3 and 5 give +4 and +5.83.
    const bool negative = positive ? !same_sign && !larger : same_sign || larger;
    return negative ? -magnitude : magnitude;
}

// One bin; both codings are formed and one is kept, without branches.
inline float couple_bin(const coupling_pair &p, int l, float energy) {
    const float am = std::fabs(p.residue_mag[l]), aa = std::fabs(p.residue_ang[l]);
    // Two ways into point stereo: both residues below pre at any bin, or both below post from the
    // limit on.
    const bool point = ((am < p.pre) & (aa < p.pre)) | ((l >= p.limit) & (am < p.post) & (aa < p.post));
    const float pm = p.magnitude[l] * point_scale(p.floor_mag[l], p.floor_ang[l]);
    float lm = p.quant_mag[l], la = p.quant_ang[l];
    // Works on copies, so the stored values are replaced only once the choice between the codings
    // is made.
    couple_lossless(lm, la, p.residue_mag[l], p.residue_ang[l]);
    // The point-stereo magnitude is stored unrounded with a zero angle, so its sign survives even
    // when it would round to zero; couple_channels relies on that sign when it raises a bin to a
    // unit value.
    p.quant_mag[l] = point ? pm : lm;
    p.quant_ang[l] = point ? 0.f : la;
    // Only energy that rounding would lose is added: a point magnitude of 0.4 adds 0.16, one of
    // 0.7 adds nothing.
    return energy + ((point & rounds_to_zero(pm)) ? pm * pm : 0.f);
}

}  // namespace

float couple_bins_portable(const coupling_pair &pair, int begin, int end, float energy) {
    for (int l = begin; l < end; l++) energy = couple_bin(pair, l, energy);
    return energy;
}

void pair_magnitudes_portable(const float *m, const float *a, float *out, int begin, int end, bool dipole) {
    for (int j = begin; j < end; j++) out[j] = pair_magnitude(m[j], a[j], dipole);
}

#if defined(__SSE2__)

// Follows pair_magnitude step by step, with masks in place of booleans. The two have to be changed
// together, since the last bins of a range go through the portable code.
void pair_magnitudes(const float *m, const float *a, float *out, int begin, int end, bool dipole) {
    const __m128 sign = _mm_set1_ps(-0.f), zero = _mm_setzero_ps();
    // All bits set selects the difference in lanes of opposite sign; all zero keeps the sum
    // everywhere.
    const __m128 use_diff = dipole ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    int j = begin;
    for (; j + 4 <= end; j += 4) {
        const __m128 mv = _mm_loadu_ps(m + j), av = _mm_loadu_ps(a + j);
        const __m128 mm = _mm_mul_ps(mv, mv), aa = _mm_mul_ps(av, av);
        const __m128 sum = _mm_sqrt_ps(_mm_add_ps(mm, aa));
        const __m128 diff = _mm_sqrt_ps(_mm_andnot_ps(sign, _mm_sub_ps(mm, aa)));
        const __m128 positive = _mm_cmpgt_ps(mv, zero);
        const __m128 same_sign = _mm_or_ps(_mm_and_ps(positive, _mm_cmpgt_ps(av, zero)),
                                           _mm_andnot_ps(positive, _mm_cmplt_ps(av, zero)));
        const __m128 larger = _mm_or_ps(_mm_and_ps(positive, _mm_cmpgt_ps(mv, _mm_xor_ps(av, sign))),
                                        _mm_andnot_ps(positive, _mm_cmpgt_ps(_mm_xor_ps(mv, sign), av)));
        const __m128 take_diff = _mm_andnot_ps(same_sign, use_diff);
        const __m128 magnitude = _mm_or_ps(_mm_and_ps(take_diff, diff), _mm_andnot_ps(take_diff, sum));
        const __m128 either = _mm_or_ps(same_sign, larger);
        // positive: neither same sign nor larger; else: either
        const __m128 negative = _mm_or_ps(_mm_andnot_ps(either, positive), _mm_andnot_ps(positive, either));
        // Flipping the sign bit negates exactly, without another rounding.
        _mm_storeu_ps(out + j, _mm_xor_ps(magnitude, _mm_and_ps(negative, sign)));
    }
    // Handles the zero to three bins left over, or the whole range when it is shorter than four.
    pair_magnitudes_portable(m, a, out, j, end, dipole);
}

float couple_bins(const coupling_pair &p, int begin, int end, float energy) {
    const __m128 sign = _mm_set1_ps(-0.f);
    const __m128 pre = _mm_set1_ps(p.pre), post = _mm_set1_ps(p.post);
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(.5f), one = _mm_set1_ps(1.f);
    const __m128 fold_ratio = _mm_set1_ps(1.9999f), minus_two = _mm_set1_ps(-2.f);
    const __m128i limit = _mm_set1_epi32(p.limit);
    const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
    int l = begin;
    for (; l + 4 <= end; l += 4) {
        const __m128 rm = _mm_loadu_ps(p.residue_mag + l), ra = _mm_loadu_ps(p.residue_ang + l);
        const __m128 am = _mm_andnot_ps(sign, rm), aa = _mm_andnot_ps(sign, ra);
        // l >= limit, as "not limit > l" (no overflow for any limit)
        const __m128 above =
            _mm_castsi128_ps(_mm_cmpgt_epi32(limit, _mm_add_epi32(_mm_set1_epi32(l), lanes)));
        const __m128 quiet_pre = _mm_and_ps(_mm_cmplt_ps(am, pre), _mm_cmplt_ps(aa, pre));
        const __m128 quiet_post = _mm_andnot_ps(above, _mm_and_ps(_mm_cmplt_ps(am, post), _mm_cmplt_ps(aa, post)));
        const __m128 point = _mm_or_ps(quiet_pre, quiet_post);

        // SSE2 has no table lookup by lane, so the scales are computed one at a time. _mm_set_ps
        // takes the highest lane first, hence the descending bins.
        const __m128 scale = _mm_set_ps(point_scale(p.floor_mag[l + 3], p.floor_ang[l + 3]),
                                        point_scale(p.floor_mag[l + 2], p.floor_ang[l + 2]),
                                        point_scale(p.floor_mag[l + 1], p.floor_ang[l + 1]),
                                        point_scale(p.floor_mag[l], p.floor_ang[l]));
        const __m128 pm = _mm_mul_ps(_mm_loadu_ps(p.magnitude + l), scale);

        const __m128 qm = _mm_loadu_ps(p.quant_mag + l), qa = _mm_loadu_ps(p.quant_ang + l);
        const __m128 aqm = _mm_andnot_ps(sign, qm), aqa = _mm_andnot_ps(sign, qa);
        const __m128 magnitude_first =
            _mm_or_ps(_mm_cmpgt_ps(aqm, aqa), _mm_and_ps(_mm_cmpeq_ps(aqm, aqa), _mm_cmpgt_ps(am, aa)));
        const __m128 m = _mm_or_ps(_mm_and_ps(magnitude_first, qm), _mm_andnot_ps(magnitude_first, qa));
        const __m128 d = _mm_sub_ps(qm, qa);
        // Negates the difference where m is not greater than zero, including m equal to zero, as
        // the scalar code does.
        const __m128 a = _mm_xor_ps(d, _mm_andnot_ps(_mm_cmpgt_ps(m, zero), sign));
        const __m128 abs_m = _mm_andnot_ps(sign, m);
        const __m128 fold = _mm_cmpgt_ps(a, _mm_mul_ps(fold_ratio, abs_m));
        const __m128 la = _mm_or_ps(_mm_and_ps(fold, _mm_mul_ps(minus_two, abs_m)), _mm_andnot_ps(fold, a));
        const __m128 lm = _mm_xor_ps(m, _mm_and_ps(fold, sign));

        _mm_storeu_ps(p.quant_mag + l, _mm_or_ps(_mm_and_ps(point, pm), _mm_andnot_ps(point, lm)));
        // The inverted mask clears the angle in the point-stereo lanes and keeps the lossless
        // angle in the others.
        _mm_storeu_ps(p.quant_ang + l, _mm_andnot_ps(point, la));

        // A value counts as rounding to zero when adding one half lands in [0, 1): -0.5 does, 0.5
        // does not.
        const __m128 v = _mm_add_ps(pm, half);
        const __m128 to_zero = _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmplt_ps(v, one));
        alignas(16) float e[4];
        _mm_store_ps(e, _mm_and_ps(_mm_and_ps(point, to_zero), _mm_mul_ps(pm, pm)));
        // Adds the lanes in bin order, one by one. A pairwise sum would round differently from the
        // portable loop and could change how many bins are raised to unit values.
        energy = energy + e[0];
        energy = energy + e[1];
        energy = energy + e[2];
        energy = energy + e[3];
    }
    // The energy so far is passed on, so the remaining bins continue the same running sum.
    return couple_bins_portable(p, l, end, energy);
}

#else

void pair_magnitudes(const float *m, const float *a, float *out, int begin, int end, bool dipole) {
    pair_magnitudes_portable(m, a, out, begin, end, dipole);
}

// Without SSE2 the portable loop does the whole range, behind the same interface.
float couple_bins(const coupling_pair &pair, int begin, int end, float energy) {
    return couple_bins_portable(pair, begin, end, energy);
}

#endif

}  // namespace melod
