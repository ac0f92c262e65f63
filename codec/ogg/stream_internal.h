// Shared pieces of the stream side of the Ogg framing: segment entry flags,
// storage growth and compaction, little-endian header fields.
//
// Storage that cannot grow leaves the record as it was; the operation that
// needed it reports failure (-1) without adding anything. Operations on a
// stream without storage (never initialised, or cleared) do nothing.
#ifndef MELOD_OGG_STREAM_INTERNAL_H
#define MELOD_OGG_STREAM_INTERNAL_H

#include <cstdint>

#include "melod/ogg.h"

namespace melod {

// Segment entries: lacing value in the low 8 bits plus these flags.
inline constexpr int32_t seg_lacing_mask = 0xff;
inline constexpr int32_t seg_first_flag = 0x100;  // first segment of a packet / of a first page
inline constexpr int32_t seg_last_flag = 0x200;   // last segment of the stream
inline constexpr int32_t seg_hole_flag = 0x400;   // pages were lost here (reading)

inline constexpr int32_t stream_initial_body = 16384;
inline constexpr int32_t stream_initial_segments = 1024;
inline constexpr int32_t stream_body_step = 1024;
inline constexpr int32_t stream_segment_step = 32;

// Pending body bytes above which a page is cut, and the most a page's body
// grows past it (one segment).
inline constexpr int32_t page_body_target = 4096;
inline constexpr int32_t page_max_segments = 255;

inline bool stream_ready(const ogg_stream *os) {
    return os && os->body_store && os->seg_values && os->seg_granules;
}

// Moves the body bytes not yet handed out to the start of the storage.
void compact_body(ogg_stream *os);

// Makes room for `extra` body bytes after the first `fill` bytes: when the
// capacity is at most fill + extra it grows by extra + 1024.
bool reserve_body(ogg_stream *os, int64_t fill, int64_t extra);

// Makes room for `count` more segment entries: when the capacity is at most
// seg_fill + count it grows by count + 32 (both arrays).
bool reserve_segments(ogg_stream *os, int64_t count);

inline uint32_t load_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t load_le64(const unsigned char *p) {
    return static_cast<uint64_t>(load_le32(p)) | static_cast<uint64_t>(load_le32(p + 4)) << 32;
}

inline void store_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void store_le64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace melod

#endif
