// Arbitrary bytes, in arbitrary pieces, through the sync side and into a
// stream: pageseek/pageout, pagein, packetpeek and packetout must never read
// or write outside their storage or loop.
//
// Byte 0 selects the mode, byte 1 seeds the piece sizes. With mode bit 3 the
// rest of the input is first turned into packets that our writer frames into
// pages, a few of whose bytes are then flipped, so that the reader also sees
// streams with valid checksums and deep damage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "melod/ogg.h"

namespace {

uint32_t next_random(uint32_t &state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

void read_stream(const uint8_t *data, size_t size, uint8_t mode, uint32_t state) {
    ogg_sync oy;
    ogg_sync_init(&oy);
    ogg_stream os;
    bool have_stream = false;
    size_t pos = 0;
    for (int rounds = 0; rounds < 200000; rounds++) {
        ogg_page og;
        int r;
        if (mode & 1) {
            int32_t n = ogg_sync_pageseek(&oy, &og);
            r = n > 0 ? 1 : n < 0 ? -1 : 0;
        } else {
            r = ogg_sync_pageout(&oy, &og);
        }
        if (r < 0) continue;
        if (r == 0) {
            if (pos >= size) break;
            size_t piece = 1 + next_random(state) % 4096;
            if (piece > size - pos) piece = size - pos;
            char *dest = ogg_sync_buffer(&oy, static_cast<int32_t>(piece));
            if (!dest) break;
            std::memcpy(dest, data + pos, piece);
            ogg_sync_wrote(&oy, static_cast<int32_t>(piece));
            pos += piece;
            continue;
        }
        (void)ogg_page_packets(&og);
        (void)ogg_page_granulepos(&og);
        if (!have_stream) {
            ogg_stream_init(&os, ogg_page_serialno(&og));
            have_stream = true;
        }
        if ((mode & 2) && ogg_page_bos(&og)) ogg_stream_reset_serialno(&os, ogg_page_serialno(&og));
        if (ogg_stream_pagein(&os, &og) != 0) continue;
        ogg_packet op;
        for (int k;;) {
            if (mode & 4) (void)ogg_stream_packetpeek(&os, &op);
            if ((k = ogg_stream_packetout(&os, &op)) == 0) break;
            if (k > 0 && op.packet_bytes > 0) {
                // Touch the first and last byte so that a bad pointer shows.
                volatile unsigned char sink = op.packet_data[0] ^ op.packet_data[op.packet_bytes - 1];
                (void)sink;
            }
        }
    }
    if (have_stream) ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
}

// Packets from the input: two bytes of size (up to 24575), then that many
// bytes of content (as far as the input goes).
std::vector<uint8_t> framed_stream(const uint8_t *data, size_t size, uint32_t &state) {
    ogg_stream os;
    ogg_stream_init(&os, 0x600d);
    std::vector<uint8_t> out;
    ogg_page og;
    auto take_pages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            out.insert(out.end(), og.page_header, og.page_header + og.page_header_len);
            out.insert(out.end(), og.page_body, og.page_body + og.page_body_len);
        }
    };
    size_t pos = 0;
    int64_t granule = 0;
    while (pos + 2 <= size) {
        int32_t length = ((data[pos] << 8) | data[pos + 1]) % 24576;
        pos += 2;
        std::vector<uint8_t> body(data + pos, data + pos + (length < static_cast<int32_t>(size - pos) ? length : size - pos));
        body.resize(static_cast<size_t>(length), 0x5a);
        pos += body.size() < size - pos ? body.size() : size - pos;
        ogg_packet op{};
        op.packet_data = body.data();
        op.packet_bytes = length;
        op.packet_granule = granule += length;
        op.packet_eos = pos + 2 > size;
        ogg_stream_packetin(&os, &op);
        take_pages(next_random(state) % 8 == 0);
    }
    take_pages(true);
    ogg_stream_clear(&os);
    for (int flips = static_cast<int>(next_random(state) % 4); flips > 0 && !out.empty(); flips--)
        out[next_random(state) * 31u % out.size()] ^= static_cast<uint8_t>(1 + next_random(state) % 255);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    uint32_t state = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;
    if (mode & 8) {
        std::vector<uint8_t> pages = framed_stream(data, size, state);
        read_stream(pages.data(), pages.size(), mode, state);
    } else {
        read_stream(data, size, mode, state);
    }
    return 0;
}
