// Bitrate manager: settings and per-stream state, free-running and managed.
#ifndef MELOD_SETUP_BITRATE_H
#define MELOD_SETUP_BITRATE_H

#include <cstdint>

#include "melod/codec.h"

namespace melod {

struct bitrate_setting {
    double avg_window_sec;
    double avg_window_centre;
    double limit_window_sec;
    double hard_min;
    double hard_max;
    double avg_min;
    double avg_max;
    double avg_slew_down_max;
    double avg_slew_up_max;
};

struct bitrate_manager {
    uint32_t *ring_level_bytes;  // ring_size x 15; null when free-running
    uint32_t *ring_choice;
    int32_t ring_size;
    int32_t ring_head;
    int32_t level_count;
    int32_t *avg_level_bytes;
    int32_t avg_mid;
    int32_t avg_oldest;
    uint32_t avg_mid_samples;
    uint32_t avg_samples;
    int32_t avg_samples_wanted;
    int32_t avg_mid_wanted;
    int32_t *limit_sums;         // 31 x 30
    int32_t *limit_level_end;    // 31
    int32_t *limit_level_limit;  // 31
    int32_t limit_top;
    int32_t limit_bytes;
    int32_t limit_oldest;
    uint32_t limit_samples;
    int32_t limit_samples_wanted;
    int32_t flush_next;
    int32_t flush_end;
    double avg_position;
    oggpack *packet_stores;
    ogg_packet *held_packets;
    int32_t largest_store;       // bytes: the room packet stores are given, never shrinking
    // Coding on demand (bitrate_levels.cpp): a managed block arrives
    // analysed but uncoded, and a level is coded when a tracker or the flush
    // first needs its size or bytes.
    struct level_store *levels;  // null when free-running
    uint32_t *ring_level_start;  // ring_size x 15: where each coded level begins in its store
    int32_t avg_level_end[15];   // avg_level_bytes[k] sums the packets from avg_oldest up to this slot
    int32_t code_every_level;    // 1: blocks are coded at all levels during analysis instead
};

void bitrate_init(const vorbis_info *info, bitrate_manager *manager);
void bitrate_clear(bitrate_manager *manager);
int bitrate_is_managed(const vorbis_block *block);
// Whether the block's stream is managed and has its levels coded on demand
// (the analysis then leaves the block uncoded for the manager).
int bitrate_codes_on_demand(const vorbis_block *block);

}  // namespace melod

#endif
