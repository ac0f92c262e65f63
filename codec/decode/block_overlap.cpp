// Overlap-add of decoded blocks into the output buffer with the position
// bookkeeping (vorbis_synthesis_blockin), and the hand-out of finished
// samples (pcmout, read, lapout, vorbis_window).
#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/decode/decoder_state.h"
#include "melod/codec.h"

namespace melod {

namespace {

// out[i] = out[i] * w[n - 1 - i] + in[i] * w[i] over the overlap of n samples.
void overlap(float *out, const float *in, const float *w, int n) {
    // Works in place. The stored samples fade out under the window read backwards while the new
    // ones fade in, so at i = 0 the old sample is weighted by w[n - 1] and the new one by w[0].
    for (int i = 0; i < n; ++i) out[i] = out[i] * w[n - 1 - i] + in[i] * w[i];
}

// Lays the block's left half over the previous block's right half at
// prev_centre and keeps its right half at this_centre.
void overlap_block(vorbis_dsp *v, const vorbis_block *vb, int prev_centre, int this_centre) {
    const codec_setup *ci = setup_of(v->info);
    const int hs = dsp_halfrate(v);
    // These are half block lengths at the output rate. Blocks of 256 and 2048 without half rate
    // give ns = 128 and nl = 1024, the sizes used in the examples below.
    const int n = ci->block_sizes[v->cur_w] >> (hs + 1);
    const int ns = ci->block_sizes[0] >> (hs + 1);
    const int nl = ci->block_sizes[1] >> (hs + 1);
    const float *short_window = dsp_window(v, 0);
    const float *long_window = dsp_window(v, 1);
    for (int c = 0; c < v->info->channels; ++c) {
        float *out = v->pcm[c] + prev_centre;
        const float *in = vb->pcm[c];
        if (v->prev_w && v->cur_w) {
            overlap(out, in, long_window, nl);
        } else if (v->prev_w) {
            // A short block after a long one overlaps only the middle of the long half: 1024 / 2 -
            // 128 / 2 = 448. The 448 stored samples before that point are already final and stay
            // as they are.
            overlap(out + nl / 2 - ns / 2, in, short_window, ns);
        } else if (v->cur_w) {
            // A long block after a short one skips its first 448 samples, overlaps 128 and copies
            // the next 448 unchanged. That finishes 128 + 448 = 576 samples, which matches the
            // step computed in vorbis_synthesis_blockin.
            const float *from = in + nl / 2 - ns / 2;
            overlap(out, from, short_window, ns);
            std::memcpy(out + ns, from + ns, (nl / 2 - ns / 2) * sizeof(float));
        } else {
            overlap(out, in, short_window, ns);
        }
        // The right half is stored without a window; the next block's overlap applies the falling
        // side, whose shape depends on that block's size.
        std::memcpy(v->pcm[c] + this_centre, in + n, n * sizeof(float));
    }
}

// Cuts `excess` full-rate samples from the end of the finished span.
void trim_end(vorbis_dsp *v, int64_t excess, int hs) {
    if (v->pcm_returned < 0) return;
    // Limiting the cut to the unread samples keeps pcm_fill from dropping below pcm_returned.
    const int64_t available = v->pcm_fill - v->pcm_returned;
    v->pcm_fill -= static_cast<int32_t>(std::min(excess >> hs, available));
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API int vorbis_synthesis_blockin(vorbis_dsp *v, vorbis_block *vb) {
    using namespace melod;
    codec_backend *b = backend_of(v);
    const codec_setup *ci = v ? setup_of(v->info) : nullptr;
    if (!vb || !b || !ci) return MELOD_EINVAL;
    // Finished samples must all be read before the next block, because the cursors are about to be
    // reset and the buffer reused.
    if (v->pcm_returned != -1 && v->pcm_returned < v->pcm_fill) return MELOD_EINVAL;
    const int hs = dsp_halfrate(v);

    v->prev_w = v->cur_w;
    v->cur_w = vb->cur_w;
    v->next_w = -1;
    // After a gap in the sequence the position is unknown. Both counters go back to -1 until a
    // block brings a granule again.
    if (v->sequence == -1 || vb->sequence != add_saturated(v->sequence, 1)) {
        v->granule = -1;
        b->sample_count = -1;
    }
    v->sequence = vb->sequence;

    // Full-rate samples finished by this block, a quarter of each of the two block sizes: 2048 / 4
    // + 256 / 4 = 576. Positions count in this unit, and only buffer cursors are shifted by hs.
    const int64_t step = ci->block_sizes[v->prev_w] / 4 + ci->block_sizes[v->cur_w] / 4;
    // A block without PCM still advances the position below but leaves the buffer and its cursors
    // alone.
    if (vb->pcm) {
        v->glue_bits += vb->glue_bits;
        v->time_bits += vb->time_bits;
        v->floor_bits += vb->floor_bits;
        v->residue_bits += vb->residue_bits;
        const int nl = ci->block_sizes[1] >> (hs + 1);
        // The two buffer halves swap roles on each block: one holds the previous right half and
        // receives the overlap, the other stores the new right half. Both offsets must be taken
        // before centre is flipped.
        const int this_centre = v->centre ? nl : 0;
        const int prev_centre = v->centre ? 0 : nl;
        overlap_block(v, vb, prev_centre, this_centre);
        v->centre = v->centre ? 0 : nl;
        if (v->pcm_returned == -1) {
            // The first block has no predecessor to complete, so equal cursors report nothing to
            // read.
            v->pcm_returned = v->pcm_fill = this_centre;
        } else {
            v->pcm_returned = prev_centre;
            v->pcm_fill = prev_centre + static_cast<int32_t>(step >> hs);
        }
    }

    b->sample_count = b->sample_count == -1 ? 0 : add_saturated(b->sample_count, step);

    if (v->granule == -1) {
        if (vb->granule != -1) {
            v->granule = vb->granule;
            if (b->sample_count > v->granule) {
                // The first page promises fewer samples than were decoded.
                const int64_t excess = sub_saturated(b->sample_count, v->granule);
                if (vb->eos) {
                    trim_end(v, excess, hs);
                } else if (v->pcm_returned >= 0) {
                    // Outside the end of the stream the surplus comes off the front: 1000 samples
                    // counted against a granule of 900 skips 100, or fewer if less is available.
                    const int64_t cut = std::min<int64_t>(excess >> hs, v->pcm_fill - v->pcm_returned);
                    v->pcm_returned += static_cast<int32_t>(cut);
                }
            }
        }
    } else {
        v->granule = add_saturated(v->granule, step);
        if (vb->granule != -1 && v->granule != vb->granule) {
            // At the end of the stream a smaller granule shortens the output: 5000 expected
            // against 4800 drops the last 200. In other cases the block's granule simply replaces
            // the running one.
            if (v->granule > vb->granule && vb->eos) {
                trim_end(v, sub_saturated(v->granule, vb->granule), hs);
            }
            v->granule = vb->granule;
        }
    }
    if (vb->eos) v->eos_mark = 1;
    return 0;
}

MELOD_API int vorbis_synthesis_pcmout(vorbis_dsp *v, float ***pcm) {
    if (!v || v->pcm_returned < 0 || v->pcm_returned >= v->pcm_fill) return 0;
    if (pcm) {
        // The pointers lead straight into the stream buffer, and nothing is consumed until
        // vorbis_synthesis_read moves the cursor. A later blockin or lapout can overwrite or move
        // these samples.
        for (int c = 0; c < v->info->channels; ++c) v->pcm_out[c] = v->pcm[c] + v->pcm_returned;
        *pcm = v->pcm_out;
    }
    return v->pcm_fill - v->pcm_returned;
}

MELOD_API int vorbis_synthesis_read(vorbis_dsp *v, int samples) {
    if (!v) return MELOD_EINVAL;
    if (samples < 0) return MELOD_EINVAL;
    if (samples && v->pcm_returned + samples > v->pcm_fill) return MELOD_EINVAL;
    v->pcm_returned += samples;
    return 0;
}

MELOD_API int vorbis_synthesis_lapout(vorbis_dsp *v, float ***pcm) {
    using namespace melod;
    const codec_setup *ci = v ? setup_of(v->info) : nullptr;
    if (!ci || !v->pcm || v->pcm_returned < 0) return 0;
    const int hs = dsp_halfrate(v);
    const int n = ci->block_sizes[v->cur_w] >> (hs + 1);
    const int ns = ci->block_sizes[0] >> (hs + 1);
    const int nl = ci->block_sizes[1] >> (hs + 1);
    const int channels = v->info->channels;

    // Bring the pending right half to the front of the buffer.
    if (v->centre == nl) {
        // When centre equals nl, the finished span starts at nl and the pending half at 0. The
        // swap puts the finished span in front and the pending half at nl, and the cursors follow.
        for (int c = 0; c < channels; ++c) std::swap_ranges(v->pcm[c], v->pcm[c] + nl, v->pcm[c] + nl);
        v->pcm_fill -= nl;
        v->pcm_returned -= nl;
        v->centre = 0;
    }
    // Then make the finished samples and the unfinished tail contiguous.
    if (v->cur_w != v->prev_w) {
        // With unequal sizes the finished span is 576 samples long. Moving it up by (1024 - 128) /
        // 2 = 448 makes it end at 1024, where the pending half begins. The ranges overlap, hence
        // memmove.
        const int shift = (nl - ns) / 2;
        for (int c = 0; c < channels; ++c) {
            std::memmove(v->pcm[c] + shift, v->pcm[c], (ns / 2 + nl / 2) * sizeof(float));
        }
        v->pcm_returned += shift;
        v->pcm_fill += shift;
    } else if (v->cur_w == 0) {
        // Two short blocks finish only 128 samples, so the move is 896. Two long blocks fill the
        // whole half and need no move.
        const int shift = nl - ns;
        for (int c = 0; c < channels; ++c) std::memmove(v->pcm[c] + shift, v->pcm[c], ns * sizeof(float));
        v->pcm_returned += shift;
        v->pcm_fill += shift;
    }
    if (pcm) {
        for (int c = 0; c < channels; ++c) v->pcm_out[c] = v->pcm[c] + v->pcm_returned;
        *pcm = v->pcm_out;
    }
    // Counts from the read cursor through the pending half. A long then a short block, nothing
    // read yet, gives 1024 + 128 - 448 = 704. pcm_fill does not include the tail, so
    // vorbis_synthesis_read will not accept it.
    return nl + n - v->pcm_returned;
}

MELOD_API const float *vorbis_window(vorbis_dsp *v, int which) {
    using namespace melod;
    const codec_backend *b = backend_of(v);
    if (!b || which < 0 || which > 1) return nullptr;
#if !MELOD_TUNED
    // The window of a 64-sample block is not handed out.
    if (b->window_shift[which] < 1) return nullptr;
#endif
    return dsp_window(v, which);
}

}  // extern "C"
