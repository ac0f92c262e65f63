// Internal helpers of the decoding state shared by packet decoding, block
// overlap and the file reader.
#ifndef MELOD_DECODE_DECODER_STATE_H
#define MELOD_DECODE_DECODER_STATE_H

#include <cstdint>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/state.h"
#include "melod/codec.h"

namespace melod {

// Half-rate flag of a decoding state (0 or 1).
inline int dsp_halfrate(const vorbis_dsp *v) { return halfrate_of(setup_of(v->info)); }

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
