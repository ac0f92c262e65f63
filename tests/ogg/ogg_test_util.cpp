/*
 * Moves test packets through the Ogg layer in both directions and checks finished files page by
 * page. encode_pages submits packets to a stream and copies out the pages; decode_bytes feeds
 * bytes to a sync in random pieces, passes the pages to a stream and collects packets along with
 * counts of what went wrong. granule_fault runs a whole file through the same sync and stream
 * calls and recomputes the position from packet block sizes, while pages_without_packet_end reads
 * the page headers directly.
 */
#include "tests/ogg/ogg_test_util.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "melod/codec.h"

namespace ogg_test {

// Byte i is index * 31 + i * 7 modulo 256, so byte 3 of packet 2 is 62 + 21 = 83.
Packet make_packet(int index, int32_t size, int64_t granule, bool eos) {
    Packet p;
    p.data.resize(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; i++) p.data[static_cast<size_t>(i)] = static_cast<unsigned char>(index * 31 + i * 7);
    p.granule = granule;
    p.eos = eos;
    return p;
}

int submit(ogg_stream *os, const Packet &p) {
    // Zeroed first, so that fields not set below do not carry random values into the stream.
    ogg_packet op{};
    op.packet_data = const_cast<unsigned char *>(p.data.data());
    op.packet_bytes = static_cast<int32_t>(p.data.size());
    op.packet_eos = p.eos;
    op.packet_granule = p.granule;
    return ogg_stream_packetin(os, &op);
}

// A page only points at its header and body, so the bytes are copied before the stream or sync is
// used again.
Bytes page_bytes(const ogg_page &og) {
    Bytes out(og.page_header, og.page_header + og.page_header_len);
    out.insert(out.end(), og.page_body, og.page_body + og.page_body_len);
    return out;
}

// The fixed part of an Ogg page header is 27 bytes; the segment table fills the rest.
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
        // flush_after may be shorter than the packet list; missing entries mean no flush.
        bool flush = i < flush_after.size() && flush_after[i];
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) pages.push_back(page_bytes(og));
    }
    while (ogg_stream_flush(&os, &og)) pages.push_back(page_bytes(og));
    ogg_stream_clear(&os);
    return pages;
}

// Asks for a page first and feeds more bytes only when none is complete. The loop ends when no
// page comes out and the input is used up, so an unfinished page at the end is dropped. max_piece
// must be at least 1, as it is the divisor for the random piece size.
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
            // The packet data belongs to the stream, which is cleared before returning, so the
            // bytes are copied and the pointer is reset. data and meta grow together and share an
            // index.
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

namespace {

// What the check knows of one logical stream.
struct StreamCheck {
    ogg_stream stream{};
    vorbis_info info{};
    vorbis_comment comment{};
    // Header packets accepted so far; audio starts once there are three.
    int headers = 0;
    // Block size of the previous audio packet, 0 before the first one.
    int last_block = 0;
    int64_t position = 0;     // samples finished by the packets so far
    int64_t offset = 0;       // granule position minus position (set by the first audio page)
    bool offset_known = false;
    int64_t last_granule = 0;
    explicit StreamCheck(int32_t serial) {
        ogg_stream_init(&stream, serial);
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~StreamCheck() {
        ogg_stream_clear(&stream);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

}  // namespace

// The file is handed over in one piece, so its size must fit in an int32_t. Checking stops at the
// first fault, and a loss of sync counts as one.
std::string granule_fault(const std::string &file) {
    ogg_sync oy;
    ogg_sync_init(&oy);
    char *buffer = ogg_sync_buffer(&oy, static_cast<int32_t>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&oy, static_cast<int32_t>(file.size()));
    // Held by pointer because the destructor of StreamCheck releases its members, which a copy
    // would release a second time.
    std::map<int32_t, std::unique_ptr<StreamCheck>> streams;
    std::ostringstream fault;
    ogg_page og;
    int got;
    for (int page = 0; fault.str().empty() && (got = ogg_sync_pageout(&oy, &og)) != 0; ++page) {
        if (got < 0) {
            fault << "damaged data before page " << page;
            break;
        }
        const int32_t serial = ogg_page_serialno(&og);
        auto &check = streams[serial];
        // A first page starts the state afresh, so a later link of a chained file may reuse a
        // serial number.
        if (ogg_page_bos(&og) || !check) check = std::make_unique<StreamCheck>(serial);
        StreamCheck &s = *check;
        const int64_t granule = ogg_page_granulepos(&og);
        const int ending = ogg_page_packets(&og);
        const bool last = ogg_page_eos(&og) != 0;
        ogg_stream_pagein(&s.stream, &og);
        bool audio = false;
        ogg_packet op;
        // got is shared with the outer loop, whose condition assigns it again before testing it.
        while ((got = ogg_stream_packetout(&s.stream, &op)) != 0) {
            if (got < 0) continue;
            if (s.headers < 3) {
                if (vorbis_synthesis_headerin(&s.info, &s.comment, &op) == 0) s.headers++;
                continue;
            }
            const int block = vorbis_packet_blocksize(&s.info, &op);
            if (block < 0) continue;
            // Two neighbouring blocks finish a quarter of their summed sizes: 256 followed by 2048
            // gives 576 samples. The first audio packet has no predecessor and finishes none.
            if (s.last_block) s.position += (s.last_block + block) / 4;
            s.last_block = block;
            audio = true;
        }
        std::ostringstream problem;
        if (ending == 0) {
            if (granule != -1) problem << "granule " << granule << " where no packet ends";
        } else if (!audio) {
            if (granule != 0) problem << "header page with granule " << granule;
        } else {
            if (!s.offset_known) {
                // The first audio page sets the reference, so a stream may start at any position.
                // If it says 5000 after 1024 samples, the offset is 3976 and later pages are held
                // to it.
                s.offset = granule - s.position;
                s.offset_known = true;
            }
            const int64_t expected = s.position + s.offset;
            // The last page may cut samples off the end, so it passes with any granule from the
            // previous audio page's value up to the computed one; other pages must match exactly.
            if (last ? granule > expected || granule < s.last_granule : granule != expected) {
                problem << "granule " << granule << ", expected " << (last ? "at most " : "") << expected;
            }
            s.last_granule = granule;
        }
        if (!problem.str().empty()) {
            fault << "page " << page << " (serial " << serial << ", " << ending << " packets ending): "
                  << problem.str();
        }
    }
    ogg_sync_clear(&oy);
    return fault.str();
}

// Searches for the first page and then steps from page to page by computed length, so the pages
// must follow each other without gaps.
int pages_without_packet_end(const std::string &file) {
    int count = 0;
    for (size_t at = file.find("OggS"); at != std::string::npos && at + 27 <= file.size();) {
        const auto *h = reinterpret_cast<const unsigned char *>(file.data() + at);
        size_t body = 0;
        bool ends = false;
        for (int i = 0; i < h[26]; ++i) {
            body += h[27 + i];
            // A segment below 255 ends a packet. A 600-byte packet has the segments 255, 255 and
            // 90, and a page that holds only 255s has no packet end.
            ends |= h[27 + i] < 255;
        }
        count += ends ? 0 : 1;
        at += 27 + h[26] + body;
    }
    return count;
}

}  // namespace ogg_test
