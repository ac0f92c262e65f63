// Floor type 0 (decode only): an LSP curve on a bark-warped frequency scale.
#ifndef MELOD_DECODE_FLOOR0_H
#define MELOD_DECODE_FLOOR0_H

#include <cstdint>

namespace melod {

struct floor0_setting {
    int32_t order;
    int32_t rate;
    int32_t bark_map_size;
    int32_t amplitude_bits;
    int32_t amplitude_offset;
    int32_t book_count;
    int32_t books[16];
};

struct floor0_look {
    const floor0_setting *setting;
    int32_t sizes[2];      // floor vector lengths (half the block sizes)
    int32_t *bark_map[2];  // per size: sizes[k] + 1 entries, the last -1
};

// The bark map of a floor vector of n values (n + 1 entries, the last -1).
void floor0_bark_map(const floor0_setting *setting, int n, int32_t *map);

// Renders the curve of one decoded floor (amplitude and order coefficients)
// into curve[0 .. n).
void floor0_render(const floor0_setting *setting, const int32_t *map, int n, double amplitude,
                   const float *coefficients, float *curve);

}  // namespace melod

#endif
