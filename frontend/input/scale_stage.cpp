/*
 * Applies a constant gain in place: scale_read lets the wrapped source fill the caller's buffers,
 * then multiplies the frames it got, so the stage needs no buffers of its own.
 */
#include <cstdlib>

#include "frontend/input/stages.h"

namespace trellic {

int32_t scale_read(void *stage, float **buffers, int32_t n) {
    scale_stage *s = static_cast<scale_stage *>(stage);
    int32_t k = s->source_read(s->source_state, buffers, n);
    for (int32_t c = 0; c < s->scale_channels; ++c) {
        float *samples = buffers[c];
        for (int32_t i = 0; i < k; ++i) samples[i] *= s->factor;
    }
    return k;
}

void scale_setup(encode_options *opt, float factor) {
    scale_stage *s = static_cast<scale_stage *>(std::calloc(1, sizeof(scale_stage)));
    // Without memory the record stays as it was, and scale_teardown finds no scale_read to remove.
    if (!s) return;
    s->source_read = opt->read_frames;
    s->source_state = opt->reader_state;
    s->scale_channels = opt->channels;
    s->factor = factor;
    opt->read_frames = scale_read;
    opt->reader_state = s;
}

void scale_teardown(encode_options *opt) {
    if (opt->read_frames != scale_read) return;
    scale_stage *s = static_cast<scale_stage *>(opt->reader_state);
    opt->read_frames = s->source_read;
    opt->reader_state = s->source_state;
    std::free(s);
}

}  // namespace trellic
