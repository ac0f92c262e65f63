// Mapping type 0, forward: one analysis block becomes the body of one audio
// packet (or, for a bitrate-managed stream, fifteen alternative packets, one
// per bitrate level, each ending byte-aligned at its blob mark).
//
// Analysis (transforms, masks, floor fits, coupling magnitudes and orders)
// runs once per block; floor coding, residue preparation, coupling and
// residue coding run once per level written.
#include <algorithm>

#include "codec/analysis/coupling.h"
#include "codec/analysis/mapping.h"
#include "codec/analysis/psy.h"
#include "codec/analysis/transforms.h"
#include "codec/coding/floor1.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/fast_db.h"
#include "codec/core/registry.h"
#include "codec/setup/bitrate.h"

namespace melod {

namespace {

constexpr int kMiddleLevel = 7;

void window_block(const codec_backend *b, const codec_setup *ci, const vorbis_block *vb, float *pcm) {
#if MELOD_TUNED
    window_apply_tables(pcm, b->window, ci->block_sizes, vb->prev_w, vb->cur_w, vb->next_w);
#else
    window_apply(pcm, b->window_shift, ci->block_sizes, vb->prev_w, vb->cur_w, vb->next_w);
#endif
}

// Windows and transforms one channel; leaves the log power spectrum of the
// FFT in the first half of the buffer and returns its peak (at most 0 dB).
float channel_spectra(codec_backend *b, const codec_setup *ci, vorbis_block *vb, float *pcm,
                      float *mdct) {
    const int n = vb->pcm_len;
    const int w = vb->cur_w;
    const float scale_db = fast_db(4.f / static_cast<float>(n));

    window_block(b, ci, vb, pcm);
    mdct_transform(b->transform[w], pcm, mdct);
    rfft_transform(&b->fft[w], pcm);

    float *log_fft = pcm;
    log_fft[0] = scale_db + fast_db(pcm[0]);
    float peak = log_fft[0];
    for (int j = 1; j < n - 1; j += 2) {
        const float power = pcm[j] * pcm[j] + pcm[j + 1] * pcm[j + 1];
        const float v = scale_db + .5f * fast_db(power);
        log_fft[(j + 1) >> 1] = v;
        if (v > peak) peak = v;
    }
    return peak > 0.f ? 0.f : peak;
}

void write_packet_header(vorbis_block *vb, const codec_backend *b) {
    oggpack *w = &vb->pack;
    oggpack_write(w, 0, 1);
    oggpack_write(w, static_cast<uint32_t>(vb->cur_w), b->mode_bits);
    if (vb->cur_w) {
        oggpack_write(w, static_cast<uint32_t>(vb->prev_w), 1);
        oggpack_write(w, static_cast<uint32_t>(vb->next_w), 1);
    }
}

// Classifies and codes the residue of every submap in order.
void write_residues(vorbis_block *vb, const codec_setup *ci, const codec_backend *b,
                    const mapping_setting *map, float **pcm, const int *nonzero, int n) {
    const int channels = vb->dsp->info->channels;
    float **vectors = block_scratch<float *>(vb, channels);
    int *flags = block_scratch<int>(vb, channels);
    for (int s = 0; s < map->submaps; s++) {
        int count = 0;
        for (int c = 0; c < channels; c++) {
            if (map->channel_submap[c] != s) continue;
            vectors[count] = pcm[c] + n;
            flags[count++] = nonzero[c];
        }
        const int r = map->residue_of_submap[s];
        const residue_ops *ops = _residue_P[ci->residue_types[r]];
        if (!ops->classify || !ops->encode) continue;
        void *look = b->residue_looks[r];
        int32_t **classes = ops->classify(vb, look, vectors, flags, count);
        ops->encode(vb, look, vectors, flags, count, classes);
    }
}

}  // namespace

int mapping_forward(vorbis_block *vb) {
    vorbis_dsp *vd = vb->dsp;
    const vorbis_info *vi = vd->info;
    const codec_setup *ci = setup_of(vi);
    codec_backend *b = backend_of(vd);
    block_internal *bi = internal_of(vb);
    const int channels = vi->channels;
    const int n = vb->pcm_len / 2;
    const int w = vb->cur_w;

    const auto *map = static_cast<const mapping_setting *>(ci->mappings[w]);
    const psy_look *look = &b->psy_looks[bi->block_type + (w ? 2 : 0)];
    const psy_global_setting *g = &ci->psy_global;
    const bool managed = bitrate_is_managed(vb) != 0;
    vb->mode = w;

    for (int s = 0; s < map->submaps; s++)
        if (ci->floor_types[map->floor_of_submap[s]] != 1) return -1;

    float **mdct = block_scratch<float *>(vb, channels);
    float *local_peak = block_scratch<float>(vb, channels);
    int **posts = block_scratch<int *>(vb, channels * kBitrateLevels);
    float *noise = block_scratch<float>(vb, n);
    float *tone = block_scratch<float>(vb, n);
    float global_peak = bi->amp_max;

    for (int c = 0; c < channels; c++) {
        mdct[c] = block_scratch<float>(vb, n);
        local_peak[c] = channel_spectra(b, ci, vb, vb->pcm[c], mdct[c]);
        if (local_peak[c] > global_peak) global_peak = local_peak[c];
    }

    for (int c = 0; c < channels; c++) {
        float *log_fft = vb->pcm[c];
        float *mask = vb->pcm[c];
        float *log_mdct = vb->pcm[c] + n;
        int **fits = posts + c * kBitrateLevels;
        for (int k = 0; k < kBitrateLevels; k++) fits[k] = nullptr;
        auto *floor = static_cast<floor1_look *>(b->floor_looks[map->floor_of_submap[map->channel_submap[c]]]);

        for (int j = 0; j < n; j++) log_mdct[j] = fast_db(mdct[c][j]);
        noise_mask(look, log_mdct, noise);
        tone_mask(look, log_fft, tone, global_peak, local_peak[c]);
        mix_masks(look, noise, tone, 1, mask);

        fits[kMiddleLevel] = floor1_fit_curve(vb, floor, log_mdct, mask);
        if (managed && fits[kMiddleLevel]) {
            mix_masks(look, noise, tone, 2, mask);
            fits[14] = floor1_fit_curve(vb, floor, log_mdct, mask);
            mix_masks(look, noise, tone, 0, mask);
            fits[0] = floor1_fit_curve(vb, floor, log_mdct, mask);
            for (int k = 1; k < kMiddleLevel; k++)
                fits[k] = floor1_blend_fits(vb, floor, fits[0], fits[kMiddleLevel], k * 65536 / 7);
            for (int k = kMiddleLevel + 1; k < 14; k++)
                fits[k] = floor1_blend_fits(vb, floor, fits[kMiddleLevel], fits[14],
                                            (k - kMiddleLevel) * 65536 / 7);
        }
    }
    bi->amp_max = global_peak;

    const int first_level = managed ? 0 : kMiddleLevel;
    const int last_level = managed ? kBitrateLevels - 1 : kMiddleLevel;
    float **magnitudes = nullptr;
    bin_order *magnitude_orders = nullptr;
    if (map->coupling_steps > 0) {
        magnitudes = coupling_magnitudes(vb, g, look, map, mdct);
        magnitude_orders = magnitude_order(vb, look, map, magnitudes);
    }
    bin_order **orders = block_scratch<bin_order *>(vb, channels);
    for (int c = 0; c < channels; c++) orders[c] = channel_order(vb, look, mdct[c]);

    int *nonzero = block_scratch<int>(vb, channels);
    // Each level's floor rewrites every bin of its channel's curve.
    int **floor_index = block_scratch<int *>(vb, channels);
    for (int c = 0; c < channels; c++) floor_index[c] = block_scratch<int>(vb, n);
    for (int k = first_level; k <= last_level; k++) {
        const int lowpass = g->lowpass_bins[w][k];
        write_packet_header(vb, b);
        for (int c = 0; c < channels; c++) {
            auto *floor = static_cast<floor1_look *>(b->floor_looks[map->floor_of_submap[map->channel_submap[c]]]);
            nonzero[c] = floor1_write(vb, floor, posts[c * kBitrateLevels + k], floor_index[c]);
            residue_from_floor(look, mdct[c], floor_index[c], vb->pcm[c], lowpass);
            noise_normalize(look, vb->pcm[c], vb->pcm[c] + n, orders[c]);
        }
        if (map->coupling_steps > 0)
            couple_channels(k, g, look, map, vb->pcm, magnitudes, magnitude_orders, floor_index,
                            nonzero, lowpass);
        write_residues(vb, ci, b, map, vb->pcm, nonzero, n);
        oggpack_writealign(&vb->pack);
        bi->blob_marks[k] = static_cast<uint32_t>(oggpack_bytes(&vb->pack));
    }
    return 0;
}

}  // namespace melod
