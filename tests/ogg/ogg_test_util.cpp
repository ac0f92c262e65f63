#include "tests/ogg/ogg_test_util.h"

#include <algorithm>
#include <cstring>

namespace ogg_test {

Packet make_packet(int index, int32_t size, int64_t granule, bool eos) {
    Packet p;
    p.data.resize(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; i++) p.data[static_cast<size_t>(i)] = static_cast<unsigned char>(index * 31 + i * 7);
    p.granule = granule;
    p.eos = eos;
    return p;
}

int submit(ogg_stream *os, const Packet &p) {
    ogg_packet op{};
    op.packet_data = const_cast<unsigned char *>(p.data.data());
    op.packet_bytes = static_cast<int32_t>(p.data.size());
    op.packet_eos = p.eos;
    op.packet_granule = p.granule;
    return ogg_stream_packetin(os, &op);
}

Bytes page_bytes(const ogg_page &og) {
    Bytes out(og.page_header, og.page_header + og.page_header_len);
    out.insert(out.end(), og.page_body, og.page_body + og.page_body_len);
    return out;
}

std::vector<int> lacing_of(const ogg_page &og) {
    return std::vector<int>(og.page_header + 27, og.page_header + og.page_header_len);
}

std::vector<Bytes> encode_pages(const std::vector<Packet> &packets, int32_t serial,
                                const std::vector<bool> &flush_after) {
    ogg_stream os;
    ogg_stream_init(&os, serial);
    std::vector<Bytes> pages;
    ogg_page og;
    for (size_t i = 0; i < packets.size(); i++) {
        submit(&os, packets[i]);
        bool flush = i < flush_after.size() && flush_after[i];
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) pages.push_back(page_bytes(og));
    }
    while (ogg_stream_flush(&os, &og)) pages.push_back(page_bytes(og));
    ogg_stream_clear(&os);
    return pages;
}

Decoded decode_bytes(const Bytes &bytes, int32_t serial, std::mt19937 &rng, int max_piece) {
    Decoded d;
    ogg_sync oy;
    ogg_sync_init(&oy);
    ogg_stream os;
    ogg_stream_init(&os, serial);
    size_t pos = 0;
    for (;;) {
        ogg_page og;
        int r = ogg_sync_pageout(&oy, &og);
        if (r < 0) {
            d.sync_losses++;
            continue;
        }
        if (r == 0) {
            if (pos >= bytes.size()) break;
            size_t piece = std::min(bytes.size() - pos, static_cast<size_t>(1 + rng() % static_cast<unsigned>(max_piece)));
            char *dest = ogg_sync_buffer(&oy, static_cast<int32_t>(piece));
            std::memcpy(dest, bytes.data() + pos, piece);
            ogg_sync_wrote(&oy, static_cast<int32_t>(piece));
            pos += piece;
            continue;
        }
        d.pages++;
        if (ogg_stream_pagein(&os, &og) < 0) {
            d.rejected++;
            continue;
        }
        ogg_packet op;
        int k;
        while ((k = ogg_stream_packetout(&os, &op)) != 0) {
            if (k < 0) {
                d.holes++;
                continue;
            }
            d.data.emplace_back(op.packet_data, op.packet_data + op.packet_bytes);
            op.packet_data = nullptr;
            d.meta.push_back(op);
        }
    }
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    return d;
}

Bytes join(const std::vector<Bytes> &pages) {
    Bytes out;
    for (const auto &p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace ogg_test
