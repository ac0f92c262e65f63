// Coding on demand for a managed bitrate manager.
//
// The analysis of every queued packet's block (its MDCT spectra and its
// floor fits at the three mask curves) is copied into one arena in queue
// order; a level is coded from it into the packet's store when first asked
// for, in the manager's own coding block. The bytes of each level are those
// that coding every level during the analysis writes: coding has no state
// that carries from one level or packet to the next.
#include "codec/setup/bitrate_levels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/analysis/mapping.h"
#include "codec/coding/floor1.h"
#include "codec/core/alloc_zeroed.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"

namespace melod {

namespace {

// The analysis of one queued packet's block in the arena (data null: none).
// The arena holds, per block: a presence byte per channel (bit j: fit j
// exists), padded to 8; the spectra of all channels; their fits.
struct held_block {
    unsigned char *data;
    int64_t start, end;    // arena offsets
    block_analysis shape;  // the block's size, window flags and type (no pointers)
};

constexpr int64_t kArenaLimit = int64_t{64} << 20;

int64_t round8(int64_t v) { return (v + 7) & ~int64_t{7}; }

const floor1_look *channel_floor(const vorbis_dsp *v, int w, int c) {
    const codec_setup *ci = setup_of(v->info);
    const auto *map = static_cast<const mapping_setting *>(ci->mappings[w]);
    return static_cast<const floor1_look *>(
        backend_of(v)->floor_looks[map->floor_of_submap[map->channel_submap[c]]]);
}

int64_t held_bytes(const vorbis_dsp *v, int w, int pcm_len) {
    const int channels = v->info->channels;
    int64_t bytes = round8(channels) + int64_t{4} * channels * (pcm_len / 2);
    for (int c = 0; c < channels; c++) bytes += int64_t{4} * kFitCurves * channel_floor(v, w, c)->post_count;
    return round8(bytes);
}

}  // namespace

struct level_store {
    int32_t channels;
    unsigned char *arena;
    int64_t capacity;
    int32_t held_count;
    int64_t arena_end;     // end of the newest held analysis
    held_block *held;      // ring_size records
    int32_t held_oldest;   // first slot whose analysis may still be held
    vorbis_block coder;    // codes the levels of held packets
    level_context context;
    int32_t context_slot;  // the slot the context was built for, -1 none
};

namespace {

// Start of the oldest held analysis (the arena is in use from there).
int64_t arena_front(const bitrate_manager *bm) {
    const level_store *s = bm->levels;
    for (int32_t p = s->held_oldest; p != bm->ring_head; p = next_slot(bm, p))
        if (s->held[p].data) return s->held[p].start;
    return 0;
}

// Room for `bytes` after the newest analysis, or from the arena start when
// the oldest one is far enough in; -1 when there is none.
int64_t arena_place(const bitrate_manager *bm, int64_t bytes) {
    const level_store *s = bm->levels;
    if (s->held_count == 0) return bytes <= s->capacity ? 0 : -1;
    const int64_t front = arena_front(bm), back = s->arena_end;
    if (back > front) {
        if (back + bytes <= s->capacity) return back;
        return bytes <= front ? 0 : -1;
    }
    return back + bytes <= front ? back : -1;
}

void forget_context(level_store *s, int32_t slot) {
    if (s->context_slot == slot) s->context_slot = -1;
}

// Builds the coding context of the packet in `slot` in the coder block.
void prepare_context(bitrate_manager *bm, const bitrate_stream &st, int32_t slot) {
    level_store *s = bm->levels;
    if (s->context_slot == slot) return;
    const held_block &h = s->held[slot];
    vorbis_block *coder = &s->coder;
    const int channels = s->channels;
    const int n = h.shape.pcm_len / 2;
    block_scratch_reset(coder);
    coder->dsp = st.dsp;
    coder->pcm_len = h.shape.pcm_len;
    coder->prev_w = h.shape.prev_w;
    coder->cur_w = h.shape.cur_w;
    coder->next_w = h.shape.next_w;
    coder->pcm = block_scratch<float *>(coder, channels);
    for (int c = 0; c < channels; c++) coder->pcm[c] = block_scratch<float>(coder, h.shape.pcm_len);

    auto *a = block_scratch<block_analysis>(coder, 1);
    *a = h.shape;
    a->mdct = block_scratch<float *>(coder, channels);
    a->fits = block_scratch<int *>(coder, channels * kFitCurves);
    const unsigned char *present = h.data;
    auto *values = reinterpret_cast<float *>(h.data + round8(channels));
    for (int c = 0; c < channels; c++) a->mdct[c] = values + static_cast<int64_t>(c) * n;
    int *fit = reinterpret_cast<int *>(values + static_cast<int64_t>(channels) * n);
    for (int c = 0; c < channels; c++) {
        const int posts = channel_floor(st.dsp, h.shape.cur_w, c)->post_count;
        for (int j = 0; j < kFitCurves; j++, fit += posts)
            a->fits[c * kFitCurves + j] = (present[c] >> j) & 1 ? fit : nullptr;
    }
    level_context_init(&s->context, coder, a);
    s->context_slot = slot;
}

void release_one(bitrate_manager *bm, int32_t slot) {
    level_store *s = bm->levels;
    held_block &h = s->held[slot];
    if (!h.data) return;
    h.data = nullptr;
    forget_context(s, slot);
    if (--s->held_count == 0) s->arena_end = 0;
}

}  // namespace

void level_store_init(const vorbis_info *vi, bitrate_manager *bm) {
    const codec_setup *ci = setup_of(vi);
    auto *s = alloc_zeroed<level_store>();
    bm->levels = s;
    s->channels = vi->channels;
    s->context_slot = -1;
    s->held = alloc_zeroed<held_block>(bm->ring_size);
    bm->ring_level_start = alloc_zeroed<uint32_t>(static_cast<int64_t>(bm->ring_size) * kLevels);

    // The trackers hold at most their latency plus a few blocks of samples;
    // spectra take a float per sample and channel, fits and presence bytes
    // are bounded per block (at most kFloor1MaxPosts posts per fit).
    const int64_t half_short = std::max(1, ci->block_sizes[0] / 2);
    const int64_t half_long = std::max<int64_t>(half_short, ci->block_sizes[1] / 2);
    const uint32_t ahead = static_cast<uint32_t>(bm->avg_samples_wanted) - static_cast<uint32_t>(bm->avg_mid_wanted);
    const int64_t latency = static_cast<int64_t>(std::max(ahead, static_cast<uint32_t>(bm->limit_samples_wanted))) +
                            static_cast<uint32_t>(bm->avg_mid_wanted);
    const int64_t samples = latency + 4 * half_long;
    const int64_t blocks = std::min<int64_t>(samples / half_short + 4, bm->ring_size);
    const int64_t per_block = round8(s->channels) + int64_t{4} * s->channels * kFitCurves * kFloor1MaxPosts + 8;
    const int64_t wrap_waste = int64_t{4} * s->channels * half_long + per_block;
    s->capacity = std::min(kArenaLimit, int64_t{4} * s->channels * samples + blocks * per_block + wrap_waste);
    s->arena = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(s->capacity)));
    if (!s->arena) s->capacity = 0;
}

void level_store_clear(bitrate_manager *bm) {
    level_store *s = bm->levels;
    if (!s) return;
    block_scratch_reset(&s->coder);
    std::free(s->coder.scratch);
    std::free(s->arena);
    std::free(s->held);
    std::free(s);
    bm->levels = nullptr;
    std::free(bm->ring_level_start);
    bm->ring_level_start = nullptr;
}

void level_store_limit(bitrate_manager *bm, int64_t bytes) {
    if (bm->levels && bytes >= 0 && bytes < bm->levels->capacity) bm->levels->capacity = bytes;
}

bool hold_analysis(bitrate_manager *bm, int32_t slot, vorbis_block *vb) {
    level_store *s = bm->levels;
    block_internal *bi = internal_of(vb);
    const block_analysis *a = bi ? bi->analysis : nullptr;
    if (!s || !a || !s->arena) return false;
    const vorbis_dsp *v = vb->dsp;
    const int64_t bytes = held_bytes(v, a->cur_w, a->pcm_len);
    const int64_t at = arena_place(bm, bytes);
    if (at < 0) return false;

    forget_context(s, slot);
    held_block &h = s->held[slot];
    h.data = s->arena + at;
    h.start = at;
    h.end = at + bytes;
    h.shape = *a;
    h.shape.mdct = nullptr;
    h.shape.fits = nullptr;
    s->held_count++;
    s->arena_end = h.end;

    const int channels = s->channels;
    const int n = a->pcm_len / 2;
    unsigned char *present = h.data;
    auto *values = reinterpret_cast<float *>(h.data + round8(channels));
    for (int c = 0; c < channels; c++)
        std::memcpy(values + static_cast<int64_t>(c) * n, a->mdct[c], sizeof(float) * static_cast<size_t>(n));
    int *fit = reinterpret_cast<int *>(values + static_cast<int64_t>(channels) * n);
    for (int c = 0; c < channels; c++) {
        const int posts = channel_floor(v, a->cur_w, c)->post_count;
        present[c] = 0;
        for (int j = 0; j < kFitCurves; j++, fit += posts) {
            const int *source = a->fits[c * kFitCurves + j];
            if (!source) continue;
            present[c] |= static_cast<unsigned char>(1 << j);
            std::memcpy(fit, source, sizeof(int) * static_cast<size_t>(posts));
        }
    }
    bi->analysis = nullptr;
    return true;
}

uint32_t level_size(bitrate_manager *bm, const bitrate_stream &st, int32_t slot, int k) {
    uint32_t *sizes = bm->ring_level_bytes + static_cast<int64_t>(slot) * kLevels;
    if (sizes[k] != kNotCoded) return sizes[k];
    level_store *s = bm->levels;
    if (!s || !s->held[slot].data) {  // nothing to code it from: an empty level
        sizes[k] = 0;
        return 0;
    }
    prepare_context(bm, st, slot);
    vorbis_block *coder = &s->coder;
    coder->dsp = st.dsp;  // the caller's record, wherever it lives now
    oggpack *store = &bm->packet_stores[slot];
    std::swap(coder->pack, *store);
    const uint32_t start = static_cast<uint32_t>(oggpack_bytes(&coder->pack));
    const uint32_t size = mapping_write_level(coder, &s->context, k);
    std::swap(coder->pack, *store);
    bm->ring_level_start[static_cast<int64_t>(slot) * kLevels + k] = start;
    sizes[k] = size;
    // Stores given out later get the room this one needed.
    if (store->capacity > bm->largest_store) bm->largest_store = store->capacity;
    return size;
}

const uint32_t *all_level_sizes(bitrate_manager *bm, const bitrate_stream &st, int32_t slot) {
    for (int k = 0; k < kLevels; k++) level_size(bm, st, slot, k);
    return level_bytes(bm, slot);
}

void release_analyses(bitrate_manager *bm, const bitrate_stream &st) {
    level_store *s = bm->levels;
    if (!s) return;
    // A packet is done with once both trackers have let it go and its level
    // is final: it lies before the oldest packet of each window and before
    // the first packet the average tracker has not given a level yet.
    const bool average_on = bm->avg_level_bytes != nullptr;
    const bool limit_on = bm->limit_sums != nullptr;
    for (int32_t p = s->held_oldest; p != bm->ring_head; p = next_slot(bm, p)) {
        if ((average_on && (p == bm->avg_oldest || p == bm->avg_mid)) || (limit_on && p == bm->limit_oldest)) break;
        if (s->held[p].data) {
            level_size(bm, st, p, static_cast<int>(std::min<uint32_t>(chosen_level(bm, p), kLevels - 1)));
            release_one(bm, p);
        }
        s->held_oldest = next_slot(bm, p);
    }
}

}  // namespace melod
