// Bitrate manager: holds finished packets between analysis and framing. A
// free-running stream passes each packet through one slot; a managed stream
// queues them in a ring and hands out one of fifteen coded levels per packet.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/core/alloc_zeroed.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/setup/bitrate_levels.h"
#include "codec/setup/bitrate_trackers.h"
#include "codec/analysis/mapping.h"

namespace melod {
namespace {

// Seconds times rate, truncated, kept inside int32.
int32_t samples_of(double rate, double seconds) {
    const double v = rate * seconds;
    if (!(v > 0.0)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(v);
}

bool fill_stream(vorbis_dsp *v, bitrate_stream *st) {
    const codec_setup *ci = v ? setup_of(v->info) : nullptr;
    if (!ci) return false;
    st->dsp = v;
    st->setting = &ci->bitrate;
    st->rate = v->info->rate;
    st->half_block[0] = ci->block_sizes[0] / 2;
    st->half_block[1] = ci->block_sizes[1] / 2;
    return true;
}

// Room a store is given before the block writes into it: the capacity the
// block's writer last had, rounded up to a power of two. Stores therefore take
// only a few sizes, and once they have grown to the largest of them the ring
// cycles without reallocating; longer packets still grow in the writer's own
// steps.
int32_t store_room(int32_t used_capacity) {
    int32_t room = 256;
    while (room < used_capacity && room < (1 << 30)) room *= 2;
    return room;
}

// Gives an empty store at least `room` bytes. Its old content, a packet that
// has been handed out already, is not kept.
void reserve_store(oggpack *store, int32_t room) {
    if (!store->data || store->capacity >= room) return;
    unsigned char *data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(room)));
    if (!data) return;  // keep the smaller store; the writer grows it when needed
    std::free(store->data);
    store->data = data;
    store->capacity = room;
    oggpack_reset(store);
}

// Describes the block's packet in held packet `slot` and takes over its bytes:
// the block goes on writing into the store that was there before.
void hold_packet(bitrate_manager *bm, int32_t slot, vorbis_block *vb) {
    ogg_packet *op = &bm->held_packets[slot];
    op->packet_data = vb->pack.data;
    op->packet_bytes = oggpack_bytes(&vb->pack);
    op->packet_bos = 0;
    op->packet_eos = vb->eos;
    op->packet_granule = vb->granule;
    op->packet_number = vb->sequence;
    // Stores only ever get more room: the largest any packet needed so far
    // (starting from an estimate of the managed bitrate), so that they settle
    // at one size instead of trading sizes with the block.
    const int32_t room = store_room(std::max(vb->pack.capacity, bm->largest_store));
    bm->largest_store = room;
    std::swap(bm->packet_stores[slot], vb->pack);
    reserve_store(&vb->pack, room);
}

int addblock_free_running(bitrate_manager *bm, vorbis_block *vb) {
    if (bm->ring_head != 0) return -1;  // the previous packet was not taken
    bm->ring_head = 1;
    hold_packet(bm, 0, vb);
    return 0;
}

// Level sizes of the block from the end marks of its fifteen packets, which
// lie one after the other; marks out of order or beyond the packet give
// empty levels.
void store_level_sizes(bitrate_manager *bm, int32_t slot, const block_internal *bi,
                       uint32_t total) {
    uint32_t *sizes = bm->ring_level_bytes + static_cast<int64_t>(slot) * kLevels;
    uint32_t *starts = bm->ring_level_start + static_cast<int64_t>(slot) * kLevels;
    uint32_t previous = 0, offset = 0;
    for (int k = 0; k < kLevels; ++k) {
        const uint32_t mark = std::min(bi->blob_marks[k], total);
        sizes[k] = mark > previous ? mark - previous : 0;
        starts[k] = offset;
        offset += sizes[k];
        previous = std::max(previous, mark);
    }
}

// The packet of `slot` comes with an analysis only: no level is coded yet.
void mark_levels_uncoded(bitrate_manager *bm, int32_t slot) {
    uint32_t *sizes = bm->ring_level_bytes + static_cast<int64_t>(slot) * kLevels;
    for (int k = 0; k < kLevels; ++k) sizes[k] = kNotCoded;
}

int addblock_managed(bitrate_manager *bm, vorbis_block *vb, const bitrate_stream &st) {
    const block_internal *bi = internal_of(vb);
    if (!bi) return -1;
    const int32_t head = bm->ring_head;
    const int32_t next = next_slot(bm, head);
    const bool eof = vb->eos != 0;
    // Full: the head would run into a packet still needed by a tracker, or
    // into one the caller has not taken yet.
    if (next == bm->avg_oldest || next == bm->limit_oldest || next == bm->flush_next) return -1;

    bm->ring_head = next;
    bm->ring_choice[head] = vb->cur_w ? kLongBlockBit : 0u;
    // A block that comes analysed is coded on demand when its analysis fits
    // in the store, else at every level now.
    const bool held = bi->analysis && hold_analysis(bm, head, vb);
    if (bi->analysis) mapping_write_all_levels(vb);
    const uint32_t total = static_cast<uint32_t>(std::max(oggpack_bytes(&vb->pack), 0));
    hold_packet(bm, head, vb);
    if (held)
        mark_levels_uncoded(bm, head);
    else
        store_level_sizes(bm, head, bi, total);

    int32_t limit_from = bm->avg_mid;
    int32_t new_limit_from = bm->avg_mid;
    const bool average_on = bm->avg_level_bytes != nullptr;
    const bool limit_on = bm->limit_sums != nullptr;
    if (average_on) {
        average_track(bm, st, head, eof, &new_limit_from);
    } else {
        bm->ring_choice[head] |= 7u;
        limit_from = head;
        new_limit_from = next;
    }
    if (limit_on) limit_track(bm, st, limit_from, new_limit_from, eof);

    if (eof)
        bm->flush_end = bm->ring_head;
    else if (limit_on)
        bm->flush_end = bm->limit_oldest;
    else if (average_on)
        bm->flush_end = bm->avg_mid;
    else
        bm->flush_end = bm->ring_head;  // no tracker: every packet leaves at level 7 at once
    release_analyses(bm, st);
    return 0;
}

}  // namespace

void bitrate_init(const vorbis_info *vi, bitrate_manager *bm) {
    std::memset(bm, 0, sizeof(*bm));
    const codec_setup *ci = setup_of(vi);
    if (!ci) return;
    const bitrate_setting *bs = &ci->bitrate;
    const double rate = vi->rate;
    bm->avg_samples_wanted = samples_of(rate, bs->avg_window_sec);
    bm->avg_mid_wanted = samples_of(rate, bs->avg_window_sec * bs->avg_window_centre);
    bm->limit_samples_wanted = samples_of(rate, bs->limit_window_sec);

    const uint32_t ahead =
        static_cast<uint32_t>(bm->avg_samples_wanted) - static_cast<uint32_t>(bm->avg_mid_wanted);
    const uint32_t latency = std::max(ahead, static_cast<uint32_t>(bm->limit_samples_wanted)) +
                             static_cast<uint32_t>(bm->avg_mid_wanted);
    const int32_t half_short = ci->block_sizes[0] / 2;
    const bool any_limit = bs->avg_min > 0 || bs->avg_max > 0 || bs->hard_max > 0 || bs->hard_min > 0;

    if (latency > 0 && any_limit && half_short > 0) {
        bm->ring_size = static_cast<int32_t>(latency / static_cast<uint32_t>(half_short)) + 3;
        bm->level_count = kLevels;
        bm->ring_level_bytes = alloc_zeroed<uint32_t>(static_cast<int64_t>(bm->ring_size) * kLevels);
        bm->ring_choice = alloc_zeroed<uint32_t>(bm->ring_size);
        if ((bs->avg_min > 0 || bs->avg_max > 0) && bs->avg_window_sec > 0) {
            bm->avg_level_bytes = alloc_zeroed<int32_t>(kLevels);
            bm->avg_position = 7.0;
        } else {
            bm->avg_oldest = -1;
        }
        if ((bs->hard_min > 0 || bs->hard_max > 0) && bs->limit_window_sec > 0) {
            bm->limit_sums = alloc_zeroed<int32_t>(kLimitStackLevels * kLimitSums);
            bm->limit_level_end = alloc_zeroed<int32_t>(kLimitStackLevels);
            bm->limit_level_limit = alloc_zeroed<int32_t>(kLimitStackLevels);
        } else {
            bm->limit_oldest = -1;
        }
    }
    if (bm->ring_level_bytes) {
        level_store_init(vi, bm);
        // Levels of a long block at twice the highest bitrate asked for: all
        // fifteen for the limit tracker, a few for the average tracker alone.
        const double top = std::max(std::max(bs->avg_min, bs->avg_max), std::max(bs->hard_min, bs->hard_max));
        const double levels = bm->limit_sums ? 15.0 : 6.0;
        const double bytes = levels * 2.0 * top * (ci->block_sizes[1] / 2) / rate / 8.0;
        bm->largest_store = bytes > 0 && bytes < 1e8 ? static_cast<int32_t>(bytes) : 0;
    }
    const int32_t stores = bm->ring_level_bytes ? bm->ring_size : 1;
    bm->packet_stores = alloc_zeroed<oggpack>(stores);
    for (int32_t i = 0; i < stores; ++i) oggpack_writeinit(&bm->packet_stores[i]);
    bm->held_packets = alloc_zeroed<ogg_packet>(stores);
}

void bitrate_clear(bitrate_manager *bm) {
    if (!bm) return;
    const int32_t stores = bm->ring_level_bytes ? bm->ring_size : 1;
    if (bm->packet_stores)
        for (int32_t i = 0; i < stores; ++i) oggpack_writeclear(&bm->packet_stores[i]);
    level_store_clear(bm);
    std::free(bm->packet_stores);
    std::free(bm->held_packets);
    std::free(bm->ring_level_bytes);
    std::free(bm->ring_choice);
    std::free(bm->avg_level_bytes);
    std::free(bm->limit_sums);
    std::free(bm->limit_level_end);
    std::free(bm->limit_level_limit);
    std::memset(bm, 0, sizeof(*bm));
}

int bitrate_is_managed(const vorbis_block *vb) {
    const codec_backend *b = vb ? backend_of(vb->dsp) : nullptr;
    return b && b->bitrate_state.ring_level_bytes ? 1 : 0;
}

int bitrate_codes_on_demand(const vorbis_block *vb) {
    const codec_backend *b = vb ? backend_of(vb->dsp) : nullptr;
    return b && b->bitrate_state.levels && !b->bitrate_state.code_every_level ? 1 : 0;
}

}  // namespace melod

using namespace melod;

int vorbis_bitrate_addblock(vorbis_block *vb) {
    codec_backend *b = vb ? backend_of(vb->dsp) : nullptr;
    bitrate_stream st{};
    if (!b || !fill_stream(vb->dsp, &st)) return -1;
    bitrate_manager *bm = &b->bitrate_state;
    if (!bm->packet_stores) return -1;
    if (!bm->ring_level_bytes) return addblock_free_running(bm, vb);
    return addblock_managed(bm, vb, st);
}

int vorbis_bitrate_flushpacket(vorbis_dsp *v, ogg_packet *op) {
    codec_backend *b = backend_of(v);
    if (!b || !op) return 0;
    bitrate_manager *bm = &b->bitrate_state;
    if (!bm->held_packets) return 0;
    if (!bm->ring_level_bytes) {
        if (bm->ring_head == 0) return 0;
        *op = bm->held_packets[0];
        bm->ring_head = 0;
        return 1;
    }
    if (bm->flush_next == bm->flush_end) return 0;
    bitrate_stream st{};
    if (!fill_stream(v, &st)) return 0;
    const int32_t slot = bm->flush_next;
    const int level = static_cast<int>(std::min<uint32_t>(chosen_level(bm, slot), kLevels - 1));
    const uint32_t size = level_size(bm, st, slot, level);
    *op = bm->held_packets[slot];
    op->packet_data = bm->packet_stores[slot].data + bm->ring_level_start[static_cast<int64_t>(slot) * kLevels + level];
    op->packet_bytes = static_cast<int32_t>(size);
    bm->flush_next = next_slot(bm, slot);
    return 1;
}
