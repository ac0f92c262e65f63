// Float-to-integer conversions of the analysis that are safe for any input.
// A finite value in range truncates toward zero as a C cast does; NaN and
// values outside the int32 range give INT32_MIN, the result an x86 processor
// produces for them, so that the clamps that follow behave as they always did
// and no conversion is undefined.
#ifndef MELOD_ANALYSIS_FLOAT_INDEX_H
#define MELOD_ANALYSIS_FLOAT_INDEX_H

#include <cstdint>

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

}  // namespace melod

#endif
