// The two trackers of a managed bitrate manager: the average tracker steers
// a floating level over the averaging window, the limit tracker enforces the
// hard limits over the limit window with a stack of applied limits.
#ifndef MELOD_SETUP_BITRATE_TRACKERS_H
#define MELOD_SETUP_BITRATE_TRACKERS_H

#include <cstdint>

#include "codec/setup/bitrate.h"

namespace melod {

inline constexpr int kLevels = 15;
inline constexpr int kLimitStackLevels = 31;
inline constexpr int kLimitSums = 30;
inline constexpr uint32_t kLongBlockBit = 0x80000000u;

// Bytes a packet of `bytes` costs in an Ogg page: its data plus its lacing.
inline int32_t packet_cost(uint32_t bytes) {
    return static_cast<int32_t>(bytes + bytes / 255 + 1);
}

// What the trackers need to know about the stream.
struct bitrate_stream {
    const bitrate_setting *setting;
    int32_t rate;
    int32_t half_block[2];  // samples a short / long block's packet counts for
    vorbis_dsp *dsp;        // the stream, for coding levels on demand
};

inline int32_t next_slot(const bitrate_manager *bm, int32_t slot) {
    return slot + 1 >= bm->ring_size ? 0 : slot + 1;
}

inline uint32_t packet_samples(const bitrate_manager *bm, const bitrate_stream &st, int32_t slot) {
    return static_cast<uint32_t>(st.half_block[(bm->ring_choice[slot] & kLongBlockBit) ? 1 : 0]);
}

inline uint32_t chosen_level(const bitrate_manager *bm, int32_t slot) {
    return bm->ring_choice[slot] & ~kLongBlockBit;
}

inline const uint32_t *level_bytes(const bitrate_manager *bm, int32_t slot) {
    return bm->ring_level_bytes + static_cast<int64_t>(slot) * kLevels;
}

// Average tracker step for the packet just queued at `head`; may move
// *new_limit_from (the end of the packets the limit tracker takes next).
void average_track(bitrate_manager *bm, const bitrate_stream &st, int32_t head, bool eof,
                   int32_t *new_limit_from);

// Limit tracker step over the packets from limit_from up to new_limit_from.
void limit_track(bitrate_manager *bm, const bitrate_stream &st, int32_t limit_from,
                 int32_t new_limit_from, bool eof);

}  // namespace melod

#endif
