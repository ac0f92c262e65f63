// Index sort by decreasing absolute value, used for the normalisation orders.
#ifndef MELOD_ANALYSIS_MAGNITUDE_SORT_H
#define MELOD_ANALYSIS_MAGNITUDE_SORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace melod {

// Writes the indexes begin .. end - 1 to out, ordered by decreasing |v[i]|;
// equal magnitudes keep ascending index order. The sort runs on integer keys
// (the magnitude's bit pattern, which orders like the value for non-negative
// floats, above the inverted index), so any input, NaN included, sorts
// consistently.
inline void sort_by_magnitude(const float *v, int begin, int end, int32_t *out) {
    constexpr int kChunk = 64;
    uint64_t keys[kChunk];
    const int count = end - begin;
    if (count > kChunk) {
        for (int k = 0; k < count; k++) out[k] = begin + k;
        auto key = [v](int32_t i) {
            uint32_t bits;
            std::memcpy(&bits, &v[i], sizeof bits);
            return bits & 0x7fffffffu;
        };
        std::stable_sort(out, out + count, [&key](int32_t a, int32_t b) { return key(a) > key(b); });
        return;
    }
    for (int k = 0; k < count; k++) {
        uint32_t bits;
        std::memcpy(&bits, &v[begin + k], sizeof bits);
        keys[k] = static_cast<uint64_t>(bits & 0x7fffffffu) << 32 | (0xffffffffu - static_cast<uint32_t>(k));
    }
    std::sort(keys, keys + count, std::greater<uint64_t>());
    for (int k = 0; k < count; k++) out[k] = begin + static_cast<int32_t>(0xffffffffu - static_cast<uint32_t>(keys[k]));
}

}  // namespace melod

#endif
