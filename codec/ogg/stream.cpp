// Logical stream records: set-up, reset, release, and the storage helpers
// shared by the writing and reading operations.
#include <cstdlib>
#include <cstring>

#include "codec/ogg/stream_internal.h"

namespace melod {

// Sets up, recycles and frees a logical stream record, and manages the room in its body and
// segment arrays. Unread body bytes lie between body_consumed and body_fill; compact_body slides
// them to the front, so 4 consumed of 10 leaves 6 at offset 0. Pages built for writing and packets
// read out point into body_store, so a later compaction or growth ends their validity.
void compact_body(ogg_stream *os) {
    if (os->body_consumed <= 0) return;
    int32_t left = os->body_fill - os->body_consumed;
    if (left > 0) std::memmove(os->body_store, os->body_store + os->body_consumed, static_cast<size_t>(left));
    os->body_fill = left;
    os->body_consumed = 0;
}

bool reserve_body(ogg_stream *os, int64_t fill, int64_t extra) {
    if (os->body_capacity > fill + extra) return true;
    // The sum is taken in 64 bits so that the limit check sees it before it is narrowed. A
    // capacity of 16384 with fill 16000 and extra 500 becomes 17908.
    int64_t capacity = static_cast<int64_t>(os->body_capacity) + extra + stream_body_step;
    if (capacity > INT32_MAX) return false;
    void *grown = std::realloc(os->body_store, static_cast<size_t>(capacity));
    if (!grown) return false;
    os->body_store = static_cast<unsigned char *>(grown);
    os->body_capacity = static_cast<int32_t>(capacity);
    return true;
}

bool reserve_segments(ogg_stream *os, int64_t count) {
    if (os->seg_capacity > os->seg_fill + count) return true;
    int64_t capacity = static_cast<int64_t>(os->seg_capacity) + count + stream_segment_step;
    if (capacity > INT32_MAX) return false;
    size_t entries = static_cast<size_t>(capacity);
    // A first array that grew while the second did not is kept: it is only
    // larger than seg_capacity says.
    void *values = std::realloc(os->seg_values, entries * sizeof *os->seg_values);
    if (!values) return false;
    // A successful realloc has released the old array, so the record must take the new one even if
    // the next call fails.
    os->seg_values = static_cast<int32_t *>(values);
    void *granules = std::realloc(os->seg_granules, entries * sizeof *os->seg_granules);
    if (!granules) return false;
    os->seg_granules = static_cast<int64_t *>(granules);
    os->seg_capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace melod

using namespace melod;

extern "C" {

int ogg_stream_init(ogg_stream *os, int32_t serial) {
    if (!os) return -1;
    std::memset(os, 0, sizeof *os);
    os->body_store = static_cast<unsigned char *>(std::malloc(stream_initial_body));
    os->seg_values = static_cast<int32_t *>(std::malloc(stream_initial_segments * sizeof(int32_t)));
    os->seg_granules = static_cast<int64_t *>(std::malloc(stream_initial_segments * sizeof(int64_t)));
    // ogg_stream_clear can release a partial set, since free accepts null.
    if (!stream_ready(os)) {
        ogg_stream_clear(os);
        return -1;
    }
    os->body_capacity = stream_initial_body;
    os->seg_capacity = stream_initial_segments;
    os->serial = serial;
    return 0;
}

int ogg_stream_reset(ogg_stream *os) {
    if (!os) return -1;
    os->body_fill = 0;
    os->body_consumed = 0;
    os->seg_fill = 0;
    os->seg_complete = 0;
    os->seg_consumed = 0;
    os->page_header_len = 0;
    os->at_eos = 0;
    os->started = 0;
    // With -1 the reader accepts any page number without a hole marker, and the writer starts at
    // 0.
    os->page_seq = -1;
    os->packet_seq = 0;
    os->last_granule = 0;
    return 0;
}

int ogg_stream_reset_serialno(ogg_stream *os, int32_t serial) {
    if (ogg_stream_reset(os)) return -1;
    os->serial = serial;
    return 0;
}

int ogg_stream_clear(ogg_stream *os) {
    if (!os) return 0;
    std::free(os->body_store);
    std::free(os->seg_values);
    std::free(os->seg_granules);
    // Null pointers make a second clear free nothing and stream_ready false.
    std::memset(os, 0, sizeof *os);
    return 0;
}

int ogg_stream_destroy(ogg_stream *os) {
    if (!os) return 0;
    ogg_stream_clear(os);
    std::free(os);
    return 0;
}

int ogg_stream_eos(ogg_stream *os) { return os ? os->at_eos : 1; }

int ogg_packet_clear(ogg_packet *op) {
    if (!op) return 0;
    // The data must be a heap block of its own; packets from ogg_stream_packetout point into
    // body_store and must not come here.
    std::free(op->packet_data);
    std::memset(op, 0, sizeof *op);
    return 0;
}

}  // extern "C"
