// Writing side of a logical stream: packets are laced into segments and cut
// into pages. Page bodies point into the stream's body storage; nothing is
// copied on the way out.
#include <cstring>

#include "codec/ogg/crc.h"
#include "codec/ogg/stream_internal.h"

namespace melod {
namespace {

// Number of pending segments the next page takes.
int32_t page_segment_count(const ogg_stream *os, int32_t limit) {
    const int32_t *values = os->seg_values;
    int32_t count = 0;
    if (!os->started) {
        // The first page holds the first packet alone (or its first 255 segments).
        while (count < limit) {
            if ((values[count++] & seg_lacing_mask) < 255) break;
        }
        return count;
    }
    int32_t body = 0;
    while (count < limit && body <= page_body_target) body += values[count++] & seg_lacing_mask;
    return count;
}

int build_page(ogg_stream *os, ogg_page *og) {
    int32_t limit = os->seg_fill < page_max_segments ? os->seg_fill : page_max_segments;
    if (limit == 0) return 0;

    int32_t segments = page_segment_count(os, limit);
    // A page carries the granule position of the last packet that ends on
    // it, and -1 when none does (it holds only the middle of a packet).
    int64_t granule = -1;
    int32_t body_len = 0;
    for (int32_t i = 0; i < segments; i++) {
        const int32_t lacing = os->seg_values[i] & seg_lacing_mask;
        body_len += lacing;
        if (lacing < 255) granule = os->started ? os->seg_granules[i] : 0;
    }

    unsigned char *h = os->page_header;
    std::memcpy(h, "OggS", 4);
    h[4] = 0;
    unsigned char flags = 0;
    if (!(os->seg_values[0] & seg_first_flag)) flags |= 0x01;
    if (!os->started) flags |= 0x02;
    if (os->at_eos && segments == os->seg_fill) flags |= 0x04;
    h[5] = flags;
    os->started = 1;
    store_le64(h + 6, static_cast<uint64_t>(granule));
    store_le32(h + 14, static_cast<uint32_t>(os->serial));
    uint32_t sequence = os->page_seq == -1 ? 0u : static_cast<uint32_t>(os->page_seq);
    store_le32(h + 18, sequence);
    os->page_seq = static_cast<int32_t>(sequence + 1);
    store_le32(h + 22, 0);
    h[26] = static_cast<unsigned char>(segments);
    for (int32_t i = 0; i < segments; i++) h[27 + i] = static_cast<unsigned char>(os->seg_values[i]);
    os->page_header_len = 27 + segments;

    og->page_header = h;
    og->page_header_len = os->page_header_len;
    og->page_body = os->body_store + os->body_consumed;
    og->page_body_len = body_len;

    int32_t left = os->seg_fill - segments;
    if (left > 0) {
        std::memmove(os->seg_values, os->seg_values + segments, static_cast<size_t>(left) * sizeof(int32_t));
        std::memmove(os->seg_granules, os->seg_granules + segments, static_cast<size_t>(left) * sizeof(int64_t));
    }
    os->seg_fill = left;
    os->body_consumed += body_len;

    store_page_crc(h, page_crc(h, og->page_header_len, og->page_body, body_len));
    return 1;
}

}  // namespace
}  // namespace melod

using namespace melod;

extern "C" {

// Returns -1 (nothing added) for a stream without storage, an invalid packet,
// or storage that cannot grow.
int ogg_stream_packetin(ogg_stream *os, ogg_packet *op) {
    if (!stream_ready(os) || !op || op->packet_bytes < 0 || (op->packet_bytes > 0 && !op->packet_data))
        return -1;
    compact_body(os);
    int32_t length = op->packet_bytes;
    int32_t segments = length / 255 + 1;
    if (!reserve_body(os, os->body_fill, length) || !reserve_segments(os, segments)) return -1;

    if (length > 0) std::memcpy(os->body_store + os->body_fill, op->packet_data, static_cast<size_t>(length));
    os->body_fill += length;

    int32_t *values = os->seg_values + os->seg_fill;
    int64_t *granules = os->seg_granules + os->seg_fill;
    for (int32_t i = 0; i < segments - 1; i++) {
        values[i] = 255;
        granules[i] = -1;  // no packet ends here
    }
    values[segments - 1] = length % 255;
    granules[segments - 1] = op->packet_granule;
    values[0] |= seg_first_flag;
    os->seg_fill += segments;
    os->last_granule = op->packet_granule;

    os->packet_seq++;
    if (op->packet_eos) os->at_eos = 1;
    return 0;
}

int ogg_stream_pageout(ogg_stream *os, ogg_page *og) {
    if (!stream_ready(os) || !og) return 0;
    bool pending = os->seg_fill > 0;
    bool cut = (os->at_eos && pending) || os->body_fill - os->body_consumed > page_body_target ||
               os->seg_fill >= page_max_segments || (pending && !os->started);
    return cut ? build_page(os, og) : 0;
}

int ogg_stream_flush(ogg_stream *os, ogg_page *og) {
    if (!stream_ready(os) || !og) return 0;
    return build_page(os, og);
}

}  // extern "C"
