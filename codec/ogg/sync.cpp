// Sync side: collects bytes that arrive in pieces and finds whole pages with
// a valid checksum in them, skipping anything else.
#include <cstdlib>
#include <cstring>

#include "codec/ogg/crc.h"
#include "codec/ogg/stream_internal.h"
#include "melod/ogg.h"

using namespace melod;

namespace {

// Buffers incoming bytes and cuts checksummed pages out of them. The caller gets room from
// ogg_sync_buffer, writes there, reports the count to ogg_sync_wrote, then calls ogg_sync_pageout
// or ogg_sync_pageseek until the result is 0. Bytes between sync_consumed and sync_fill are still
// to be examined. Page records point into sync_buffer, so they hold only until the next
// ogg_sync_buffer call, which may move the data.
constexpr int32_t sync_growth_margin = 4096;
constexpr int32_t page_min_header = 27;

// Skips from the candidate at `p` to the next 'O' after it (or to the end of
// the data); returns minus the bytes skipped.
int32_t skip_to_next_capture(ogg_sync *oy, const unsigned char *p, int32_t available) {
    oy->pending_header = 0;
    oy->pending_body = 0;
    // Searching from p + 1 drops at least one byte, so a rejected candidate is not tried again.
    // With 40 bytes available and the next 'O' at offset 12 the result is -12; with none it is
    // -40.
    const void *next = available > 1 ? std::memchr(p + 1, 'O', static_cast<size_t>(available - 1)) : nullptr;
    int32_t skipped = next ? static_cast<int32_t>(static_cast<const unsigned char *>(next) - p) : available;
    oy->sync_consumed += skipped;
    return -skipped;
}

}  // namespace

extern "C" {

int ogg_sync_init(ogg_sync *oy) {
    if (oy) std::memset(oy, 0, sizeof *oy);
    return 0;
}

// Returns null (the record unchanged apart from dropping consumed bytes) for a
// negative size or storage that cannot grow.
char *ogg_sync_buffer(ogg_sync *oy, int32_t size) {
    if (!oy || size < 0) return nullptr;
    if (oy->sync_consumed > 0) {
        int32_t left = oy->sync_fill - oy->sync_consumed;
        if (left > 0) std::memmove(oy->sync_buffer, oy->sync_buffer + oy->sync_consumed, static_cast<size_t>(left));
        oy->sync_fill = left;
        oy->sync_consumed = 0;
    }
    if (size > oy->sync_size - oy->sync_fill) {
        // A request for 8192 bytes on an empty record allocates 12288.
        int64_t capacity = static_cast<int64_t>(size) + oy->sync_fill + sync_growth_margin;
        if (capacity > INT32_MAX) return nullptr;
        void *grown = std::realloc(oy->sync_buffer, static_cast<size_t>(capacity));
        if (!grown) return nullptr;
        oy->sync_buffer = static_cast<unsigned char *>(grown);
        oy->sync_size = static_cast<int32_t>(capacity);
    }
    // A zero size on a fresh record allocates nothing and ends here.
    if (!oy->sync_buffer) return nullptr;
    return reinterpret_cast<char *>(oy->sync_buffer + oy->sync_fill);
}

int ogg_sync_wrote(ogg_sync *oy, int32_t bytes) {
    if (!oy || bytes < 0 || static_cast<int64_t>(oy->sync_fill) + bytes > oy->sync_size) return -1;
    oy->sync_fill += bytes;
    return 0;
}

int32_t ogg_sync_pageseek(ogg_sync *oy, ogg_page *og) {
    if (!oy || !oy->sync_buffer) return 0;
    unsigned char *p = oy->sync_buffer + oy->sync_consumed;
    int32_t available = oy->sync_fill - oy->sync_consumed;

    // The lengths are kept while the body is incomplete, so later calls skip the header parse.
    if (oy->pending_header == 0) {
        if (available < page_min_header) return 0;
        if (std::memcmp(p, "OggS", 4) != 0) return skip_to_next_capture(oy, p, available);
        int32_t header_len = page_min_header + p[26];
        if (available < header_len) return 0;
        int32_t body_len = 0;
        // Two lacing values, 255 and 10, give a 29-byte header, a 265-byte body and a 294-byte
        // page.
        for (int32_t i = 0; i < p[26]; i++) body_len += p[27 + i];
        oy->pending_header = header_len;
        oy->pending_body = body_len;
    }
    int32_t page_len = oy->pending_header + oy->pending_body;
    if (available < page_len) return 0;

    unsigned char stored[4];
    std::memcpy(stored, p + 22, 4);
    std::memset(p + 22, 0, 4);
    uint32_t crc = page_crc(p, oy->pending_header, p + oy->pending_header, oy->pending_body);
    // The field is put back before the comparison, so an accepted page keeps its checksum and a
    // rejected candidate its bytes.
    std::memcpy(p + 22, stored, 4);
    if (crc != load_le32(stored)) return skip_to_next_capture(oy, p, available);

    // Without a page record the page is still consumed.
    if (og) {
        og->page_header = p;
        og->page_header_len = oy->pending_header;
        og->page_body = p + oy->pending_header;
        og->page_body_len = oy->pending_body;
    }
    oy->lost_sync = 0;
    oy->sync_consumed += page_len;
    oy->pending_header = 0;
    oy->pending_body = 0;
    return page_len;
}

int ogg_sync_pageout(ogg_sync *oy, ogg_page *og) {
    if (!oy) return 0;
    for (;;) {
        int32_t result = ogg_sync_pageseek(oy, og);
        if (result > 0) return 1;
        if (result == 0) return 0;
        // Only the first skip of a gap is reported; lost_sync stays set until a page passes or the
        // record is reset, and the loop runs on through later skips.
        if (!oy->lost_sync) {
            oy->lost_sync = 1;
            return -1;
        }
    }
}

int ogg_sync_reset(ogg_sync *oy) {
    if (!oy) return -1;
    oy->sync_fill = 0;
    oy->sync_consumed = 0;
    oy->lost_sync = 0;
    oy->pending_header = 0;
    oy->pending_body = 0;
    return 0;
}

int ogg_sync_clear(ogg_sync *oy) {
    if (!oy) return 0;
    std::free(oy->sync_buffer);
    std::memset(oy, 0, sizeof *oy);
    return 0;
}

int ogg_sync_destroy(ogg_sync *oy) {
    if (!oy) return 0;
    ogg_sync_clear(oy);
    // The record itself must come from malloc.
    std::free(oy);
    return 0;
}

}  // extern "C"
