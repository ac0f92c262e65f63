// Floor type 1: configuration, per-stream lookup, fit, blend and coding.
#ifndef MELOD_CODING_FLOOR1_H
#define MELOD_CODING_FLOOR1_H

#include <cstdint>

#include "melod/codec.h"

namespace melod {

// Codes a curve over the spectrum as straight lines between posts. A setting is turned into a
// lookup, which fitting then uses to give one value per post. Two such fits can be blended before
// writing.
inline constexpr int kFloor1MaxPosts = 65;

struct floor1_setting {
    int32_t partitions;
    int32_t partition_class[31];
    int32_t class_dim[16];
    int32_t class_subs[16];
    int32_t class_book[16];
    int32_t class_subbooks[16][8];
    int32_t multiplier;
    // Entries 0 and 1 are the ends, posts[1] also being the range; the header lists only those
    // from 2 on.
    int32_t posts[kFloor1MaxPosts];
    float max_over;
    float max_under;
    float max_error;
    float twofit_weight;
    float twofit_atten;
};

struct floor1_look {
    int32_t sorted_x[kFloor1MaxPosts];
    int32_t sorted_to_post[kFloor1MaxPosts];
    int32_t post_to_sorted[kFloor1MaxPosts];
    int32_t high_neighbour[kFloor1MaxPosts - 2];
    int32_t low_neighbour[kFloor1MaxPosts - 2];
    int32_t post_count;
    int32_t range;
    int32_t quant_range;
    // Borrowed: it must outlive the lookup, whose release leaves it alone.
    const floor1_setting *setting;
    int32_t class_bits;
    int32_t post_bits;
    int32_t frames;
};

void floor1_pack_setting(const floor1_setting *setting, oggpack *writer);
floor1_look *floor1_build_look(vorbis_dsp *dsp, const floor1_setting *setting);
void floor1_release_setting(floor1_setting *setting);
void floor1_release_look(floor1_look *look);
// Null when no audible bin reaches the mask; otherwise 0x8000 marks a post left at its predicted
// value.
int *floor1_fit_curve(vorbis_block *block, floor1_look *look, const float *log_mdct,
                      const float *log_mask);
// The same fit without the SSE2 paths (the same result; kept for the tests
// that compare the two).
int *floor1_fit_curve_portable(vorbis_block *block, floor1_look *look, const float *log_mdct,
                               const float *log_mask);
// Weight counts 65536ths of b: 100 and 200 at 16384 give 125. The 0x8000 mark stays only if both
// fits have it.
int *floor1_blend_fits(vorbis_block *block, floor1_look *look, const int *a, const int *b,
                       int weight);
int floor1_write(vorbis_block *block, floor1_look *look, int *fit, int *curve);

}  // namespace melod

#endif
