/*
 * Puts a stereo-to-mono stage between the record and its current reader. Set-up saves the record's
 * read function and state in the stage and substitutes its own; each read then pulls from the
 * saved source and averages the two channels. Teardown puts the saved pair back, and acts only
 * while this stage is the one installed in the record.
 */
#include <cstdio>
#include <cstdlib>

#include "frontend/input/channel_buffers.h"
#include "frontend/input/stages.h"
#include "frontend/messages.h"

namespace trellic {

int32_t downmix_read(void *stage, float **buffers, int32_t n) {
    downmix_stage *s = static_cast<downmix_stage *>(stage);
    // The stage's own buffers hold stage_buffer_frames; a larger request
    // gets that many frames.
    if (n > stage_buffer_frames) n = stage_buffer_frames;
    int32_t k = s->source_read(s->source_state, s->source_buffers, n);
    // Zero and negative results go to the caller unchanged, with the mono buffer left untouched.
    if (k <= 0) return k;
    const float *left = s->source_buffers[0], *right = s->source_buffers[1];
    float *mono = buffers[0];
    // Halving the sum keeps the range of the inputs: 0.5 and 0.25 give 0.375, and two samples of
    // 1.0 give 1.0.
    for (int32_t i = 0; i < k; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
    return k;
}

void downmix_setup(encode_options *opt) {
    if (opt->channels != 2) {
        std::fputs("Internal error! Please report this bug.\n", messages());
        return;
    }
    downmix_stage *s = static_cast<downmix_stage *>(std::calloc(1, sizeof(downmix_stage)));
    float **buffers = alloc_channel_buffers(2, stage_buffer_frames);
    if (!s || !buffers) {
        std::free(s);
        free_channel_buffers(buffers);
        std::fputs("Internal error! Please report this bug.\n", messages());
        return;
    }
    s->source_read = opt->read_frames;
    s->source_state = opt->reader_state;
    s->source_buffers = buffers;
    opt->read_frames = downmix_read;
    opt->reader_state = s;
    opt->channels = 1;
}

void downmix_teardown(encode_options *opt) {
    if (opt->read_frames != downmix_read) return;  // set-up installed nothing
    downmix_stage *s = static_cast<downmix_stage *>(opt->reader_state);
    opt->read_frames = s->source_read;
    opt->reader_state = s->source_state;
    opt->channels = 2;
    free_channel_buffers(s->source_buffers);
    std::free(s);
}

}  // namespace trellic
