// Mapping type 0, forward: one analysis block becomes the body of one audio
// packet (or, for a bitrate-managed stream, of fifteen alternative packets,
// one per bitrate level).
//
// Analysis (transforms, masks, floor fits) runs once per block. A
// free-running block is then coded at the middle level at once. A managed
// block keeps its analysis for the bitrate manager, which codes the levels it
// looks at when it looks at them (mapping_levels.cpp); a stream can also have
// every level coded into the block right away, each ending byte-aligned at
// its blob mark.
#include "codec/analysis/mapping.h"
#include "codec/analysis/psy.h"
#include "codec/analysis/transforms.h"
#include "codec/coding/floor1.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/fast_db.h"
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

// Spectra, masks and floor fits of every channel (at the three mask curves
// for a managed stream, else at the middle one); raises the block's peak.
block_analysis *analyse_block(vorbis_block *vb, bool managed) {
    vorbis_dsp *vd = vb->dsp;
    const codec_setup *ci = setup_of(vd->info);
    codec_backend *b = backend_of(vd);
    block_internal *bi = internal_of(vb);
    const int channels = vd->info->channels;
    const int n = vb->pcm_len / 2;
    const int w = vb->cur_w;
    const auto *map = static_cast<const mapping_setting *>(ci->mappings[w]);
    const psy_look *look = &b->psy_looks[bi->block_type + (w ? 2 : 0)];

    auto *a = block_scratch<block_analysis>(vb, 1);
    a->pcm_len = vb->pcm_len;
    a->prev_w = vb->prev_w;
    a->cur_w = w;
    a->next_w = vb->next_w;
    a->block_type = bi->block_type;
    a->mdct = block_scratch<float *>(vb, channels);
    a->fits = block_scratch<int *>(vb, channels * kFitCurves);

    float *local_peak = block_scratch<float>(vb, channels);
    float *noise = block_scratch<float>(vb, n);
    float *tone = block_scratch<float>(vb, n);
    float global_peak = bi->amp_max;
    for (int c = 0; c < channels; c++) {
        a->mdct[c] = block_scratch<float>(vb, n);
        local_peak[c] = channel_spectra(b, ci, vb, vb->pcm[c], a->mdct[c]);
        if (local_peak[c] > global_peak) global_peak = local_peak[c];
    }

    for (int c = 0; c < channels; c++) {
        float *log_fft = vb->pcm[c];
        float *mask = vb->pcm[c];
        float *log_mdct = vb->pcm[c] + n;
        int **fits = a->fits + c * kFitCurves;
        auto *floor = static_cast<floor1_look *>(b->floor_looks[map->floor_of_submap[map->channel_submap[c]]]);

        for (int j = 0; j < n; j++) log_mdct[j] = fast_db(a->mdct[c][j]);
        noise_mask(look, log_mdct, noise);
        tone_mask(look, log_fft, tone, global_peak, local_peak[c]);
        mix_masks(look, noise, tone, 1, mask);

        fits[1] = floor1_fit_curve(vb, floor, log_mdct, mask);
        fits[0] = fits[2] = nullptr;
        if (managed && fits[1]) {
            mix_masks(look, noise, tone, 2, mask);
            fits[2] = floor1_fit_curve(vb, floor, log_mdct, mask);
            mix_masks(look, noise, tone, 0, mask);
            fits[0] = floor1_fit_curve(vb, floor, log_mdct, mask);
        }
    }
    bi->amp_max = global_peak;
    return a;
}

// Codes levels first .. last of the block into its own writer.
void write_levels(vorbis_block *vb, const block_analysis *a, int first, int last) {
    block_internal *bi = internal_of(vb);
    level_context context;
    level_context_init(&context, vb, a);
    for (int k = first; k <= last; k++) {
        mapping_write_level(vb, &context, k);
        bi->blob_marks[k] = static_cast<uint32_t>(oggpack_bytes(&vb->pack));
    }
}

}  // namespace

int mapping_forward(vorbis_block *vb) {
    const codec_setup *ci = setup_of(vb->dsp->info);
    block_internal *bi = internal_of(vb);
    const auto *map = static_cast<const mapping_setting *>(ci->mappings[vb->cur_w]);
    bi->analysis = nullptr;
    vb->mode = vb->cur_w;
    for (int s = 0; s < map->submaps; s++)
        if (ci->floor_types[map->floor_of_submap[s]] != 1) return -1;

    const int managed = bitrate_is_managed(vb);
    block_analysis *a = analyse_block(vb, managed != 0);
    if (!managed) {
        write_levels(vb, a, kMiddleLevel, kMiddleLevel);
    } else if (bitrate_codes_on_demand(vb)) {
        bi->analysis = a;  // the bitrate manager codes the levels it needs
        for (uint32_t &mark : bi->blob_marks) mark = 0;
    } else {
        write_levels(vb, a, 0, kBitrateLevels - 1);
    }
    return 0;
}

void mapping_write_all_levels(vorbis_block *vb) {
    block_internal *bi = internal_of(vb);
    if (!bi || !bi->analysis) return;
    const block_analysis *a = bi->analysis;
    bi->analysis = nullptr;
    oggpack_reset(&vb->pack);
    write_levels(vb, a, 0, kBitrateLevels - 1);
}

}  // namespace melod
