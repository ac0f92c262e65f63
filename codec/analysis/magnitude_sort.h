// Bin orders of the noise normalisation: per partition, the bins by
// decreasing magnitude. The normalisation walks usually stop after a few bins,
// so an order is built lazily: each partition keeps its leading bins in final
// order and selects the next one on demand (sorting the rest at once when a
// walk runs long). The order is the same as that of a full sort.
#ifndef MELOD_ANALYSIS_MAGNITUDE_SORT_H
#define MELOD_ANALYSIS_MAGNITUDE_SORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace melod {

struct bin_order {
    uint64_t *keys;  // per bin, partition by partition: magnitude bits above the inverted index
    int32_t *ready;  // per partition: leading keys already in final order
    int32_t begin;   // first bin ordered
    int32_t end;     // one past the last bin
    int32_t size;    // partition length
};

// Sort key of bin i: the bit pattern of |v| orders like the magnitude (and
// sorts NaN consistently); equal magnitudes order by ascending bin.
inline uint64_t bin_order_key(const float *v, int i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    return static_cast<uint64_t>(bits & 0x7fffffffu) << 32 | (0xffffffffu - static_cast<uint32_t>(i));
}

inline int32_t bin_order_index(uint64_t key) {
    return static_cast<int32_t>(0xffffffffu - static_cast<uint32_t>(key));
}

inline int bin_order_partitions(int begin, int end, int size) {
    return end > begin && size > 0 ? (end - begin + size - 1) / size : 0;
}

// Prepares the order of bins begin .. end - 1 of v in partitions of `size`;
// keys holds end - begin entries, ready one per partition.
inline void bin_order_init(bin_order *o, const float *v, int begin, int end, int size, uint64_t *keys,
                           int32_t *ready) {
    o->keys = keys;
    o->ready = ready;
    o->begin = begin;
    o->end = end;
    o->size = size;
    for (int i = begin; i < end; i++) keys[i - begin] = bin_order_key(v, i);
    const int parts = bin_order_partitions(begin, end, size);
    for (int p = 0; p < parts; p++) ready[p] = 0;
}

// Sorts keys[0 .. len) into descending order, as std::sort with
// std::greater does for distinct keys: each key goes to the place that the
// number of larger keys gives it. Counted four keys at a time with SSE2, on
// the magnitude bits and the bin apart (32-bit compares).
inline void rank_sort(uint64_t *keys, int len) {
    constexpr int kMaxRanked = 64;
    if (len > kMaxRanked) {
        std::sort(keys, keys + len, std::greater<uint64_t>());
        return;
    }
    uint64_t copy[kMaxRanked];
    std::memcpy(copy, keys, sizeof(uint64_t) * static_cast<size_t>(len));
#if defined(__SSE2__)
    // Magnitudes (below 2^31) and bins; padding lanes have magnitude -1 and
    // are never larger.
    alignas(16) int32_t magnitude[kMaxRanked + 3], bin[kMaxRanked + 3];
    for (int i = 0; i < len; i++) {
        magnitude[i] = static_cast<int32_t>(copy[i] >> 32);
        bin[i] = bin_order_index(copy[i]);
    }
    const int padded = (len + 3) & ~3;
    for (int i = len; i < padded; i++) magnitude[i] = -1, bin[i] = 0;
    for (int i = 0; i < len; i++) {
        const __m128i m = _mm_set1_epi32(magnitude[i]), b = _mm_set1_epi32(bin[i]);
        __m128i larger = _mm_setzero_si128();  // minus the count per lane
        for (int j = 0; j < padded; j += 4) {
            const __m128i mj = _mm_load_si128(reinterpret_cast<const __m128i *>(magnitude + j));
            const __m128i bj = _mm_load_si128(reinterpret_cast<const __m128i *>(bin + j));
            // Larger: a larger magnitude, or the same one at a lower bin.
            const __m128i above = _mm_or_si128(_mm_cmpgt_epi32(mj, m),
                                               _mm_and_si128(_mm_cmpeq_epi32(mj, m), _mm_cmplt_epi32(bj, b)));
            larger = _mm_add_epi32(larger, above);
        }
        larger = _mm_add_epi32(larger, _mm_shuffle_epi32(larger, _MM_SHUFFLE(1, 0, 3, 2)));
        larger = _mm_add_epi32(larger, _mm_shuffle_epi32(larger, _MM_SHUFFLE(2, 3, 0, 1)));
        keys[-_mm_cvtsi128_si32(larger)] = copy[i];
    }
#else
    for (int i = 0; i < len; i++) {
        int larger = 0;
        for (int j = 0; j < len; j++) larger += copy[j] > copy[i];
        keys[larger] = copy[i];
    }
#endif
}

// The k-th loudest bin of partition p (k below the partition's length).
inline int32_t bin_order_at(const bin_order *o, int p, int k) {
    constexpr int kSelectBeforeSort = 4;
    uint64_t *keys = o->keys + static_cast<size_t>(p) * o->size;
    int32_t &ready = o->ready[p];
    if (k >= ready) {
        const int len = std::min(o->size, o->end - o->begin - p * o->size);
        while (ready <= k) {
            if (ready >= kSelectBeforeSort) {
                rank_sort(keys + ready, len - ready);
                ready = len;
                break;
            }
            // Keys are distinct (they hold the bin), so the largest is unique.
            uint64_t best = keys[ready];
            int at = ready;
            for (int i = ready + 1; i < len; i++) {
                const bool larger = keys[i] > best;
                best = larger ? keys[i] : best;
                at = larger ? i : at;
            }
            keys[at] = keys[ready];
            keys[ready] = best;
            ready++;
        }
    }
    return bin_order_index(keys[k]);
}

}  // namespace melod

#endif
