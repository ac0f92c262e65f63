// Internal helpers of the decoding state shared by packet decoding, block
// overlap and the file reader.
#ifndef MELOD_DECODE_DECODER_STATE_H
#define MELOD_DECODE_DECODER_STATE_H

#include <cstdint>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "melod/codec.h"

namespace melod {

// Smallest and largest block sizes the decoder has transforms and windows for.
inline constexpr int32_t kMinDecodeBlock = 64;
inline constexpr int32_t kMaxDecodeBlock = 8192;

// The stream state shared by encoding and decoding (buffers, transforms,
// floor and residue lookups); `encoding` selects the encoder-only parts.
void shared_state_init(vorbis_dsp *v, vorbis_info *vi, int encoding);

// Half-rate flag of a decoding state (0 or 1).
inline int dsp_halfrate(const vorbis_dsp *v) { return halfrate_of(setup_of(v->info)); }

// The rising half window used to overlap blocks of size flag `which` (the
// window of the block size after half-rate halving), or null.
const float *decode_window(const vorbis_dsp *v, int which);

// int64 arithmetic that saturates instead of overflowing (granule positions
// come from the stream and may be anything).
inline int64_t add_saturated(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t sub_saturated(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace melod

#endif
