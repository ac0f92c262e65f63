// Creation and release of a stream's state (vorbis_dsp and its backend), for
// encoding and, through the shared part, for decoding.
#include <cstdlib>
#include <cstring>

#include "codec/analysis/envelope.h"
#include "codec/analysis/psy.h"
#include "codec/analysis/transforms.h"
#include "codec/core/alloc_zeroed.h"
#include "codec/core/codebook.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"
#include "codec/core/state.h"
#include "codec/setup/bitrate.h"

namespace melod {

namespace {

// Null for a type outside the table, so callers must test the result before using it.
const floor_ops *floor_type_ops(int type) { return type >= 0 && type < 2 ? _floor_P[type] : nullptr; }
const residue_ops *residue_type_ops(int type) { return type >= 0 && type < 3 ? _residue_P[type] : nullptr; }

// A power of two shares no bit with the number below it: 128 & 127 is 0, while 96 & 95 is 64 and
// is refused.
bool valid_block_size(int32_t n) { return n >= 64 && n <= 8192 && (n & (n - 1)) == 0; }

}  // namespace

// A setup the transforms and buffers can be built from: power-of-two block
// sizes of 64 to 8192, the short one not longer, and at least one channel.
bool setup_is_usable(const vorbis_info *vi) {
    const codec_setup *ci = setup_of(vi);
    return ci && vi->channels >= 1 && valid_block_size(ci->block_sizes[0]) &&
           valid_block_size(ci->block_sizes[1]) && ci->block_sizes[0] <= ci->block_sizes[1];
}

// Returns 1 with v untouched when the setup is unusable, else 0. The state keeps the pointer vi,
// not a copy, so vi must stay in place until vorbis_dsp_clear has run.
int dsp_shared_init(vorbis_dsp *v, vorbis_info *vi, bool encoding) {
    codec_setup *ci = setup_of(vi);
    if (!setup_is_usable(vi)) return 1;

    // Storage that v already held is not freed here; a used state has to be cleared first.
    std::memset(v, 0, sizeof *v);
    auto *b = alloc_zeroed<codec_backend>(1);
    v->backend = b;
    v->info = vi;

    // A stream with a single mode needs no bits to tell which mode a packet uses.
    b->mode_bits = ci->mode_count > 1 ? bit_count(static_cast<uint32_t>(ci->mode_count - 1)) : 0;

    const int hs = halfrate_of(ci);
    for (int k = 0; k < 2; ++k) {
        b->transform[k] = alloc_zeroed<mdct_tables>(1);
        // At half rate the transform shrinks with the shift: with hs = 1, a block of 2048 gets
        // tables for 1024.
        mdct_setup(b->transform[k], ci->block_sizes[k] >> hs);
#if MELOD_TUNED
        b->window[k] = alloc_zeroed<float>(ci->block_sizes[k] / 2);
        window_compute(b->window[k], ci->block_sizes[k]);
#else
        // Counts doublings above the smallest block: 64 gives 6 - 6 = 0, 2048 gives 11 - 6 = 5 and
        // 8192 gives 13 - 6 = 7. This is the table number dsp_window starts from.
        b->window_shift[k] = bit_count(static_cast<uint32_t>(ci->block_sizes[k] - 1)) - 6;
#endif
    }

    // The built codebooks belong to the setup, not to this state: a second state on the same vi
    // finds them and skips this step, and vorbis_info_clear releases them.
    if (!ci->codebooks && ci->book_count > 0) {
        ci->codebooks = alloc_zeroed<codebook>(ci->book_count);
        for (int i = 0; i < ci->book_count && i < 256; ++i) {
            if (!ci->books[i]) continue;
            if (encoding)
                codebook_init_encode(&ci->codebooks[i], ci->books[i]);
            else
                codebook_init_decode(&ci->codebooks[i], ci->books[i]);
        }
    }
    if (encoding) {
        rfft_setup(&b->fft[0], ci->block_sizes[0]);
        rfft_setup(&b->fft[1], ci->block_sizes[1]);
        b->psy_looks = alloc_zeroed<psy_look>(ci->psy_count);
        for (int i = 0; i < ci->psy_count && i < 4; ++i) {
            const psy_setting *ps = ci->psy[i];
            if (!ps) continue;
            // A look covers half a block, 1024 values for a block of 2048.
            const int n = ci->block_sizes[ps->long_block ? 1 : 0] / 2;
            // A look shares with the first earlier one of its block length
            // what comes out the same for both.
            const psy_look *twin = nullptr;
            // Works only because looks are set up in ascending order. The test of psy[j] passes
            // over skipped looks, which are still zeroed. With lengths 128, 128, 1024, 1024, look
            // 1 takes look 0 as its twin and look 3 takes look 2.
            for (int j = 0; j < i && !twin; ++j)
                if (ci->psy[j] && b->psy_looks[j].n == n) twin = &b->psy_looks[j];
            psy_setup(&b->psy_looks[i], ps, &ci->psy_global, n, vi->rate, twin);
        }
        v->analysis = 1;
    }

    v->pcm_capacity = ci->block_sizes[1];
    v->pcm = alloc_zeroed<float *>(vi->channels);
    v->pcm_out = alloc_zeroed<float *>(vi->channels);
    for (int c = 0; c < vi->channels; ++c) v->pcm[c] = alloc_zeroed<float>(v->pcm_capacity);

    v->prev_w = v->cur_w = 0;
    // The buffer starts as half a long block of zeros that already counts as filled: with a long
    // block of 2048, new samples begin at index 1024.
    v->centre = ci->block_sizes[1] / 2;
    v->pcm_fill = v->centre;

    // The look functions receive v itself, so they come after its info, backend, transforms and
    // buffers are in place.
    b->floor_looks = alloc_zeroed<void *>(ci->floor_count);
    for (int i = 0; i < ci->floor_count && i < 64; ++i) {
        const floor_ops *ops = floor_type_ops(ci->floor_types[i]);
        if (ops && ops->look && ci->floors[i]) b->floor_looks[i] = ops->look(v, ci->floors[i]);
    }
    b->residue_looks = alloc_zeroed<void *>(ci->residue_count);
    for (int i = 0; i < ci->residue_count && i < 64; ++i) {
        const residue_ops *ops = residue_type_ops(ci->residue_types[i]);
        if (ops && ops->look && ci->residues[i]) b->residue_looks[i] = ops->look(v, ci->residues[i]);
    }
    return 0;
}

// Null when there is no backend, when which is neither 0 nor 1, or when the half-rate shift leaves
// no table.
const float *dsp_window(const vorbis_dsp *v, int which) {
    const codec_backend *b = backend_of(v);
    if (!b || which < 0 || which > 1) return nullptr;
#if MELOD_TUNED
    return b->window[which];
#else
    // Half rate picks the table of the next smaller block: 2048 has shift 5 and goes to 4, the
    // table for 1024. A block of 64 would go to -1 and gets null.
    const int shift = b->window_shift[which] - halfrate_of(setup_of(v->info));
    return shift < 0 ? nullptr : window_table(shift);
#endif
}

}  // namespace melod

using namespace melod;

extern "C" {

// The shared part must succeed first, since it creates the backend the encoder-only parts are
// stored in. When it fails, nothing has been allocated.
MELOD_API int vorbis_analysis_init(vorbis_dsp *v, vorbis_info *vi) {
    if (dsp_shared_init(v, vi, true)) return 1;
    codec_backend *b = backend_of(v);
    b->psy_global_look = psy_global_setup(vi);
    b->envelope = alloc_zeroed<envelope_state>(1);
    envelope_setup(b->envelope, vi);
    bitrate_init(vi, &b->bitrate_state);
    return 0;
}

// Must run before vorbis_info_clear on the same info: the counts, types and channel number needed
// to release the looks and sample buffers are read from there.
MELOD_API void vorbis_dsp_clear(vorbis_dsp *v) {
    if (!v) return;
    codec_backend *b = backend_of(v);
    const codec_setup *ci = setup_of(v->info);
    if (b) {
#if MELOD_TUNED
        std::free(b->window[0]);
        std::free(b->window[1]);
#endif
        if (b->envelope) {
            envelope_release(b->envelope);
            std::free(b->envelope);
        }
        for (int k = 0; k < 2; ++k) {
            if (!b->transform[k]) continue;
            mdct_release(b->transform[k]);
            std::free(b->transform[k]);
        }
        // The looks' own contents go first, through the release function of their type; the arrays
        // that hold the pointers are freed after this block, even without a setup.
        if (ci) {
            if (b->floor_looks) {
                for (int i = 0; i < ci->floor_count && i < 64; ++i) {
                    const floor_ops *ops = floor_type_ops(ci->floor_types[i]);
                    if (b->floor_looks[i] && ops && ops->release_look) ops->release_look(b->floor_looks[i]);
                }
            }
            if (b->residue_looks) {
                for (int i = 0; i < ci->residue_count && i < 64; ++i) {
                    const residue_ops *ops = residue_type_ops(ci->residue_types[i]);
                    if (b->residue_looks[i] && ops && ops->release_look) ops->release_look(b->residue_looks[i]);
                }
            }
            if (b->psy_looks)
                for (int i = 0; i < ci->psy_count && i < 4; ++i) psy_release(&b->psy_looks[i]);
        }
        std::free(b->floor_looks);
        std::free(b->residue_looks);
        std::free(b->psy_looks);
        psy_global_release(b->psy_global_look);
        bitrate_clear(&b->bitrate_state);
        rfft_release(&b->fft[0]);
        rfft_release(&b->fft[1]);
        std::free(b->tail_coeff);
    }
    if (v->pcm) {
        // Has to be the channel count the state was created with, as it decides how many buffers
        // are freed.
        const int channels = v->info ? v->info->channels : 0;
        for (int c = 0; c < channels; ++c) std::free(v->pcm[c]);
        std::free(v->pcm);
    }
    std::free(v->pcm_out);
    if (b) {
        // These are the bytes that the packets from vorbis_analysis_headerout point to, so those
        // packets end with the state.
        for (auto &h : b->header_packets) std::free(h);
        std::free(b);
    }
    // Leaves null pointers behind, so clearing the same state again does nothing.
    std::memset(v, 0, sizeof *v);
}

}  // extern "C"
