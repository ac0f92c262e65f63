// Reading side of a logical stream: pages are checked against the stream,
// their segments appended, and complete packets handed out. Lost pages leave
// a hole marker that the packet reader reports once.
#include <cstring>

#include "codec/ogg/stream_internal.h"

namespace melod {
namespace {

void compact_segments(ogg_stream *os) {
    if (os->seg_consumed <= 0) return;
    int32_t left = os->seg_fill - os->seg_consumed;
    if (left > 0) {
        std::memmove(os->seg_values, os->seg_values + os->seg_consumed, static_cast<size_t>(left) * sizeof(int32_t));
        std::memmove(os->seg_granules, os->seg_granules + os->seg_consumed,
                     static_cast<size_t>(left) * sizeof(int64_t));
    }
    os->seg_fill = left;
    os->seg_complete -= os->seg_consumed;
    os->seg_consumed = 0;
}

// A page record whose header and body agree with each other: a header of at
// least 27 + n bytes and a body as long as its lacing values add up to.
bool page_consistent(const ogg_page *og) {
    if (!og || !og->page_header || og->page_header_len < 27) return false;
    const unsigned char *h = og->page_header;
    int32_t segments = h[26];
    if (og->page_header_len < 27 + segments || og->page_body_len < 0) return false;
    if (og->page_body_len > 0 && !og->page_body) return false;
    int32_t body = 0;
    for (int32_t i = 0; i < segments; i++) body += h[27 + i];
    return body == og->page_body_len;
}

void append_entry(ogg_stream *os, int32_t value) {
    os->seg_values[os->seg_fill] = value;
    os->seg_granules[os->seg_fill] = -1;
    os->seg_fill++;
}

// Hands out the next packet; `advance` false leaves it in place (peek).
int take_packet(ogg_stream *os, ogg_packet *op, bool advance) {
    if (!stream_ready(os) || os->seg_consumed >= os->seg_complete) return 0;
    int32_t first = os->seg_consumed;
    if (os->seg_values[first] & seg_hole_flag) {
        os->seg_consumed++;
        os->packet_seq++;
        return -1;
    }
    if (!op && !advance) return 1;

    int32_t last = first;
    int32_t length = 0;
    int32_t eos = 0;
    for (;; last++) {
        int32_t value = os->seg_values[last];
        eos |= value & seg_last_flag;
        length += value & seg_lacing_mask;
        if ((value & seg_lacing_mask) < 255 || last + 1 >= os->seg_complete) break;
    }
    if (op) {
        op->packet_data = os->body_store + os->body_consumed;
        op->packet_bytes = length;
        op->packet_bos = os->seg_values[first] & seg_first_flag;
        op->packet_eos = eos;
        op->packet_granule = os->seg_granules[last];
        op->packet_number = os->packet_seq;
    }
    if (advance) {
        os->body_consumed += length;
        os->seg_consumed = last + 1;
        os->packet_seq++;
    }
    return 1;
}

}  // namespace
}  // namespace melod

using namespace melod;

extern "C" {

// Returns -1, leaving the stream as it was (apart from dropping data already
// handed out), for a page of another stream or version, a page record whose
// lengths disagree with its header, or storage that cannot grow.
int ogg_stream_pagein(ogg_stream *os, ogg_page *og) {
    if (!stream_ready(os)) return -1;
    compact_body(os);
    compact_segments(os);
    if (!page_consistent(og)) return -1;

    const unsigned char *h = og->page_header;
    int version = h[4];
    bool continued = h[5] & 0x01;
    bool first_page = h[5] & 0x02;
    bool last_page = h[5] & 0x04;
    int64_t granule = static_cast<int64_t>(load_le64(h + 6));
    int32_t serial = static_cast<int32_t>(load_le32(h + 14));
    int32_t sequence = static_cast<int32_t>(load_le32(h + 18));
    int32_t segments = h[26];
    const unsigned char *lacing = h + 27;
    if (serial != os->serial || version != 0) return -1;

    // Work out what a lost page throws away before changing anything, so that
    // a failed reservation leaves the stream untouched.
    bool lost = sequence != os->page_seq;
    int32_t fill = os->body_fill;
    int32_t skip_segments = 0;
    int32_t skip_bytes = 0;
    if (lost) {
        for (int32_t i = os->seg_complete; i < os->seg_fill; i++) fill -= os->seg_values[i] & seg_lacing_mask;
    }
    // A continued page whose packet start is not held (a lost page, a reset,
    // or a page before that held nothing but the middle of the packet) begins
    // with the rest of a packet that can no longer be completed: skip it.
    if (continued && (lost || os->seg_fill == os->seg_complete)) {
        while (skip_segments < segments) {
            int32_t value = lacing[skip_segments++];
            skip_bytes += value;
            if (value < 255) break;
        }
        first_page = false;
    }
    int32_t body_len = og->page_body_len - skip_bytes;
    if (!reserve_segments(os, segments + 1) || !reserve_body(os, fill, body_len)) return -1;

    if (lost) {
        // Drop the packet that the lost page would have completed.
        os->body_fill = fill;
        os->seg_fill = os->seg_complete;
        if (os->page_seq != -1) {
            append_entry(os, seg_hole_flag);
            os->seg_complete = os->seg_fill;
        }
    }

    if (body_len > 0) {
        std::memcpy(os->body_store + os->body_fill, og->page_body + skip_bytes, static_cast<size_t>(body_len));
        os->body_fill += body_len;
    }
    int32_t last_complete = -1;
    for (int32_t i = skip_segments; i < segments; i++) {
        int32_t value = lacing[i];
        if (first_page && i == skip_segments) value |= seg_first_flag;
        append_entry(os, value);
        if (lacing[i] < 255) {
            last_complete = os->seg_fill - 1;
            os->seg_complete = os->seg_fill;
        }
    }
    if (last_complete >= 0) os->seg_granules[last_complete] = granule;

    if (last_page) {
        os->at_eos = 1;
        if (os->seg_fill > 0) os->seg_values[os->seg_fill - 1] |= seg_last_flag;
    }
    os->page_seq = static_cast<int32_t>(static_cast<uint32_t>(sequence) + 1);
    return 0;
}

int ogg_stream_packetout(ogg_stream *os, ogg_packet *op) { return take_packet(os, op, true); }

int ogg_stream_packetpeek(ogg_stream *os, ogg_packet *op) { return take_packet(os, op, false); }

}  // extern "C"
