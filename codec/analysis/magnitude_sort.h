// Index sort by decreasing absolute value, used for the normalisation orders.
#ifndef MELOD_ANALYSIS_MAGNITUDE_SORT_H
#define MELOD_ANALYSIS_MAGNITUDE_SORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace melod {

// Writes the indexes begin .. end - 1 to out, ordered by decreasing |v[i]|
// (equal magnitudes in no particular order). NaN sorts last, so that the
// order stays a strict weak one for any input.
inline void sort_by_magnitude(const float *v, int begin, int end, int32_t *out) {
    const int count = end - begin;
    for (int k = 0; k < count; k++) out[k] = begin + k;
    auto key = [v](int32_t i) {
        const float a = std::fabs(v[i]);
        return a == a ? a : -1.f;
    };
    std::sort(out, out + count, [&key](int32_t a, int32_t b) { return key(a) > key(b); });
}

}  // namespace melod

#endif
