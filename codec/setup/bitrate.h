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
};

void bitrate_init(const vorbis_info *info, bitrate_manager *manager);
void bitrate_clear(bitrate_manager *manager);
int bitrate_is_managed(const vorbis_block *block);

}  // namespace melod

#endif
