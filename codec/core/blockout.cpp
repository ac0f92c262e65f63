// The block cutter: decides the next block's size, hands out overlapping
// blocks of the buffered signal and keeps the granule position.
#include <cstring>

#include "codec/analysis/envelope.h"
#include "codec/analysis/psy.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"

using namespace melod;

extern "C" {

MELOD_API int vorbis_analysis_blockout(vorbis_dsp *v, vorbis_block *vb) {
    codec_backend *b = backend_of(v);
    if (!b || !v->analysis || !vb) return 0;
    const codec_setup *ci = setup_of(v->info);
    const int32_t *sizes = ci->block_sizes;
    block_internal *internal = internal_of(vb);

    const int begin = v->centre - sizes[v->cur_w] / 2;
    if (!v->extrapolated || v->eos_mark == -1) return 0;

    const int search = envelope_search(v);
    if (search == -1) {
        if (v->eos_mark == 0) return 0;
        v->next_w = 0;
    } else {
        v->next_w = sizes[0] == sizes[1] ? 0 : search;
    }

    const int centre_next = v->centre + sizes[v->cur_w] / 4 + sizes[v->next_w] / 4;
    if (v->pcm_fill < centre_next + sizes[v->next_w] / 2) return 0;

    block_scratch_reset(vb);

    vb->prev_w = v->prev_w;
    vb->cur_w = v->cur_w;
    vb->next_w = v->next_w;
    if (internal) {
        internal->analysis = nullptr;  // it lived in the scratch just reset
        if (v->cur_w)
            internal->block_type = v->prev_w && v->next_w ? 1 : 0;
        else
            internal->block_type = envelope_mark(v) ? 0 : 1;
    }

    vb->dsp = v;
    vb->sequence = v->sequence++;
    vb->granule = v->granule;
    vb->pcm_len = sizes[v->cur_w];
    vb->eos = 0;

    // Running peak level: raised by the block's level, decayed per block.
    if (b->psy_global_look && internal) {
        float peak = b->psy_global_look->amp_max;
        if (internal->amp_max > peak) peak = internal->amp_max;
        peak = peak_decay(peak, v);
        b->psy_global_look->amp_max = peak;
        internal->amp_max = peak;
    }

    // The block's samples: a copy of each channel from the buffer start up to
    // the block's end, so that samples before the block stay reachable.
    const int channels = v->info->channels;
    const int end = begin + vb->pcm_len;
    dsp_predict_until(v, end);
    vb->pcm = block_scratch<float *>(vb, channels);
    float **delay = block_scratch<float *>(vb, channels);
    for (int c = 0; c < channels; ++c) {
        delay[c] = block_scratch<float>(vb, end);
        std::memcpy(delay[c], v->pcm[c], sizeof(float) * static_cast<size_t>(end));
        vb->pcm[c] = delay[c] + begin;
    }
    if (internal) internal->pcm_delay = delay;

    if (v->eos_mark && v->centre >= v->eos_mark) {
        v->eos_mark = -1;
        vb->eos = 1;
        return 1;
    }

    const int movement = centre_next - sizes[1] / 2;
    if (movement > 0) {
        envelope_shift(b->envelope, movement);
        v->pcm_fill -= movement;
        // Samples still to be predicted need not move.
        int kept = v->pcm_fill;
        if (b->tail_coeff) kept = b->predicted -= movement;
        for (int c = 0; c < channels; ++c)
            std::memmove(v->pcm[c], v->pcm[c] + movement, sizeof(float) * static_cast<size_t>(kept));
        v->prev_w = v->cur_w;
        v->cur_w = v->next_w;
        v->centre = sizes[1] / 2;

        if (v->eos_mark) {
            v->eos_mark -= movement;
            if (v->eos_mark <= 0) v->eos_mark = -1;
            if (v->centre >= v->eos_mark)
                v->granule += movement - (v->centre - v->eos_mark);
            else
                v->granule += movement;
        } else {
            v->granule += movement;
        }
    }
    return 1;
}

}  // extern "C"
