// The coding of one bitrate level of an analysed block: packet header, floor
// of every channel, residue preparation, coupling and residue coding. Levels
// 0, 7 and 14 code the fits at the three mask curves; the levels between
// code blends of their neighbours among these.
#include <cstring>

#include "codec/analysis/coupling.h"
#include "codec/analysis/mapping.h"
#include "codec/analysis/psy.h"
#include "codec/coding/floor1.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

namespace melod {

namespace {

// Codes one analysed block at level k into the coder's packer. level_context_init must run first:
// it gathers what does not depend on the level, so mapping_write_level can reuse it for several
// levels. Within a level each channel gets its floor, then its residue, then its quantised values,
// and coupling waits until all channels have these. Each pcm[c] holds the unquantised residue in
// its first n floats and the quantised one in the next n. The nonzero flags and floor curves in
// the context are overwritten by every level.
constexpr int kMiddleLevel = 7;
constexpr int kTopLevel = 14;

// Short blocks use looks 0 and 1, long ones 2 and 3, which keeps them apart as long as block_type
// is 0 or 1: a long block of type 1 gets look 3.
const psy_look *look_of(const codec_backend *b, const block_analysis *a) {
    return &b->psy_looks[a->block_type + (a->cur_w ? 2 : 0)];
}

floor1_look *floor_of(const codec_backend *b, const mapping_setting *map, int channel) {
    return static_cast<floor1_look *>(b->floor_looks[map->floor_of_submap[map->channel_submap[channel]]]);
}

// The leading 0 bit marks an audio packet. The window flag doubles as the mode number, and only
// long blocks carry the flags of their neighbours, whose sizes shape the long window's slopes.
void write_packet_header(vorbis_block *vb, const codec_backend *b) {
    oggpack *w = &vb->pack;
    oggpack_write(w, 0, 1);
    oggpack_write(w, static_cast<uint32_t>(vb->cur_w), b->mode_bits);
    if (vb->cur_w) {
        oggpack_write(w, static_cast<uint32_t>(vb->prev_w), 1);
        oggpack_write(w, static_cast<uint32_t>(vb->next_w), 1);
    }
}

// The floor posts level k codes for one channel (fits: its three fits), in
// the coder's scratch: floor1_write quantises them in place.
int *level_posts(vorbis_block *coder, floor1_look *floor, int *const *fits, int k) {
    if (k != 0 && k != kMiddleLevel && k != kTopLevel) {
        const int *low = k < kMiddleLevel ? fits[0] : fits[1];
        const int *high = k < kMiddleLevel ? fits[1] : fits[2];
        // The weight is a 16-bit fraction of the way through a span of seven levels. Level 3 gives
        // 3 * 65536 / 7 = 28086 between fits 0 and 1, and level 10 gives the same weight between
        // fits 1 and 2.
        const int weight = (k < kMiddleLevel ? k : k - kMiddleLevel) * 65536 / 7;
        return floor1_blend_fits(coder, floor, low, high, weight);
    }
    const int *fit = fits[k == 0 ? 0 : k == kMiddleLevel ? 1 : 2];
    if (!fit) return nullptr;
    // The fits belong to the analysis and serve other levels too, so quantising them in place
    // would spoil later blends.
    int *copy = block_scratch<int>(coder, floor->post_count);
    std::memcpy(copy, fit, sizeof(int) * static_cast<size_t>(floor->post_count));
    return copy;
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
            // Packs the submap's channels to the front: with channel_submap {0, 1, 0}, submap 0
            // codes channels 0 and 2 as vectors 0 and 1.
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

// The context keeps a pointer to the analysis and arrays from the coder's scratch, so both must
// outlive its use. Without coupling steps the magnitude pointers stay null, and
// mapping_write_level tests the same condition before passing them on.
void level_context_init(level_context *ctx, vorbis_block *coder, const block_analysis *a) {
    const codec_setup *ci = setup_of(coder->dsp->info);
    const codec_backend *b = backend_of(coder->dsp);
    const int channels = coder->dsp->info->channels;
    const int n = a->pcm_len / 2;
    const auto *map = static_cast<const mapping_setting *>(ci->mappings[a->cur_w]);
    const psy_look *look = look_of(b, a);

    ctx->analysis = a;
    ctx->magnitudes = nullptr;
    ctx->magnitude_orders = nullptr;
    if (map->coupling_steps > 0) {
        ctx->magnitudes = coupling_magnitudes(coder, &ci->psy_global, look, map, a->mdct);
        ctx->magnitude_orders = magnitude_order(coder, look, map, ctx->magnitudes);
    }
    ctx->orders = block_scratch<bin_order *>(coder, channels);
    for (int c = 0; c < channels; c++) ctx->orders[c] = channel_order(coder, look, a->mdct[c]);
    ctx->nonzero = block_scratch<int>(coder, channels);
    // Each level's floor rewrites every bin of its channel's curve.
    ctx->floor_index = block_scratch<int *>(coder, channels);
    for (int c = 0; c < channels; c++) ctx->floor_index[c] = block_scratch<int>(coder, n);
}

uint32_t mapping_write_level(vorbis_block *coder, const level_context *ctx, int k) {
    const block_analysis *a = ctx->analysis;
    const codec_setup *ci = setup_of(coder->dsp->info);
    const codec_backend *b = backend_of(coder->dsp);
    const int channels = coder->dsp->info->channels;
    const int n = a->pcm_len / 2;
    const int w = a->cur_w;
    const auto *map = static_cast<const mapping_setting *>(ci->mappings[w]);
    const psy_global_setting *g = &ci->psy_global;
    const psy_look *look = look_of(b, a);
    const int lowpass = g->lowpass_bins[w][k];
    // The packer may already hold output, so the packet's size is the difference from here.
    const int32_t start = oggpack_bytes(&coder->pack);

    write_packet_header(coder, b);
    for (int c = 0; c < channels; c++) {
        floor1_look *floor = floor_of(b, map, c);
        int *posts = level_posts(coder, floor, a->fits + c * kFitCurves, k);
        // floor1_write has to come first, as the residue is divided by the curve it leaves in
        // floor_index.
        ctx->nonzero[c] = floor1_write(coder, floor, posts, ctx->floor_index[c]);
        residue_from_floor(look, a->mdct[c], ctx->floor_index[c], coder->pcm[c], lowpass);
        noise_normalize(look, coder->pcm[c], coder->pcm[c] + n, ctx->orders[c]);
    }
    if (map->coupling_steps > 0)
        couple_channels(k, g, look, map, coder->pcm, ctx->magnitudes, ctx->magnitude_orders,
                        ctx->floor_index, ctx->nonzero, lowpass);
    write_residues(coder, ci, b, map, coder->pcm, ctx->nonzero, n);
    // Padding to a whole byte makes the returned size exact and lets the next packet start on a
    // byte boundary.
    oggpack_writealign(&coder->pack);
    return static_cast<uint32_t>(oggpack_bytes(&coder->pack) - start);
}

}  // namespace melod
