// Private per-stream state of a vorbis_dsp (the `backend`) and the encoder's
// extension of a vorbis_block (the `internal`).
#ifndef MELOD_CORE_BACKEND_H
#define MELOD_CORE_BACKEND_H

#include <cstdint>

#include "codec/analysis/envelope.h"
#include "codec/analysis/psy.h"
#include "codec/analysis/transforms.h"
#include "codec/core/profile.h"
#include "codec/setup/bitrate.h"
#include "melod/codec.h"

namespace melod {

struct codec_backend {
    envelope_state *envelope;
#if MELOD_TUNED
    float *window[2];           // rising half windows computed for this stream
#else
    int32_t window_shift[2];    // log2(block size) - 6 per block size
#endif
    mdct_tables *transform[2];
    rfft_tables fft[2];
    int32_t mode_bits;
    void **floor_looks;
    void **residue_looks;
    psy_look *psy_looks;
    struct psy_global_look *psy_global_look;
    unsigned char *header_packets[3];
    bitrate_manager bitrate_state;
    int64_t sample_count;       // decoding: samples since the stream start or a gap, -1 unknown
    // The continuation past the end of the stream is predicted only as far
    // as the block cutter reads it: pcm[c][0 .. predicted) hold samples, the
    // rest up to pcm_fill follows from each channel's kLpcOrder coefficients
    // in tail_coeff (null when nothing is left to predict).
    float *tail_coeff;
    int32_t predicted;
};

// Makes the buffered samples before `end` (at most pcm_fill) available,
// predicting the stream's continuation that far where it is still pending.
void dsp_predict_until(vorbis_dsp *v, int end);

struct block_analysis;

struct block_internal {
    float **pcm_delay;
    float amp_max;
    int32_t block_type;
    uint32_t blob_marks[15];
    // A managed stream's block after analysis, before any level is coded:
    // what its levels are coded from (in the block's scratch); null once the
    // levels are written into the block, and for blocks cut anew.
    block_analysis *analysis;
};

inline codec_backend *backend_of(const vorbis_dsp *v) {
    return v ? static_cast<codec_backend *>(v->backend) : nullptr;
}

inline block_internal *internal_of(const vorbis_block *vb) {
    return vb ? static_cast<block_internal *>(vb->internal) : nullptr;
}

// Per-block scratch memory, rounded to 8 bytes, valid until the block is cut
// again or cleared.
void *block_scratch_alloc(vorbis_block *vb, int bytes);
void block_scratch_reset(vorbis_block *vb);

template <typename T>
inline T *block_scratch(vorbis_block *vb, int count) {
    return static_cast<T *>(block_scratch_alloc(vb, count * static_cast<int>(sizeof(T))));
}

}  // namespace melod

#endif
