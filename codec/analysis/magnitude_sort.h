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

// The k-th loudest bin of partition p (k below the partition's length).
inline int32_t bin_order_at(const bin_order *o, int p, int k) {
    constexpr int kSelectBeforeSort = 6;
    uint64_t *keys = o->keys + static_cast<size_t>(p) * o->size;
    int32_t &ready = o->ready[p];
    if (k >= ready) {
        const int len = std::min(o->size, o->end - o->begin - p * o->size);
        while (ready <= k) {
            if (ready >= kSelectBeforeSort) {
                std::sort(keys + ready, keys + len, std::greater<uint64_t>());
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
