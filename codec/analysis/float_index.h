// Float-to-integer conversions and roundings of the analysis that are safe
// for any input.
// A finite value in range truncates toward zero as a C cast does; NaN and
// values outside the int32 range give INT32_MIN, the result an x86 processor
// produces for them, so that the clamps that follow behave as they always did
// and no conversion is undefined.
#ifndef MELOD_ANALYSIS_FLOAT_INDEX_H
#define MELOD_ANALYSIS_FLOAT_INDEX_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace melod {

inline int32_t trunc_i32(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Truncation toward zero, limited to [lo, hi].
inline int32_t trunc_clamped(double v, int32_t lo, int32_t hi) {
    int32_t i = trunc_i32(v);
    return i < lo ? lo : i > hi ? hi : i;
}

// floor() of a float, exact for every input (NaN and infinities pass
// through), without a library call.
inline float floor_exact(float v) {
    // Beyond 2^23 every float is an integer; NaN fails the test too. Written
    // without branches so that loops over it vectorise.
    const bool small = (v > -8388608.f) & (v < 8388608.f);
    const float c = small ? v : 0.f;
    const float t = static_cast<float>(static_cast<int32_t>(c));
    const float f = t - (t > c ? 1.f : 0.f);
    return small ? f : v;
}

// rint as the analysis defines it: floor(x + 0.5).
inline float round_half_up(float x) { return floor_exact(x + .5f); }

// out[i] = round_half_up(in[i]) for i < n; four at a time with SSE2, with the
// same operations per value.
inline void round_half_up_n(const float *in, float *out, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(.5f), one = _mm_set1_ps(1.f), limit = _mm_set1_ps(8388608.f);
    const __m128 sign = _mm_set1_ps(-0.f);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_add_ps(_mm_loadu_ps(in + i), half);
        const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, v), limit);  // false for NaN
        const __m128 c = _mm_and_ps(v, small);
        const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(c));
        const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, c), one));
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(small, f), _mm_andnot_ps(small, v)));
    }
#endif
    for (; i < n; i++) out[i] = round_half_up(in[i]);
}

// (v < 1 ? 1 : v), NaN staying NaN, without a branch (the compiler would
// otherwise split the smoother's loop into two paths at the test).
inline float at_least_one(float v) {
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(1.f), _mm_set_ss(v)));
#else
    return v < 1.f ? 1.f : v;
#endif
}

// round_half_up(x) == 0, without rounding.
inline bool rounds_to_zero(float x) {
    const float v = x + .5f;
    return v >= 0.f && v < 1.f;
}

}  // namespace melod

#endif
