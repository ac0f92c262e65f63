// Helpers of the framing tests: packets in, pages out as bytes, and bytes
// back through a sync and a stream into packets.
#ifndef MELOD_TESTS_OGG_TEST_UTIL_H
#define MELOD_TESTS_OGG_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "melod/ogg.h"

namespace ogg_test {

using Bytes = std::vector<unsigned char>;

struct Packet {
    Bytes data;
    int64_t granule = 0;
    bool eos = false;
};

// A packet with recognisable content: bytes derived from its index.
Packet make_packet(int index, int32_t size, int64_t granule, bool eos = false);

// Submits one packet; returns the result of packetin.
int submit(ogg_stream *os, const Packet &p);

// The bytes of a page (header then body).
Bytes page_bytes(const ogg_page &og);

// The segment table of a page.
std::vector<int> lacing_of(const ogg_page &og);

// Encodes the packets into pages with pageout after each packet, flushing
// after a packet when `flush_after` says so and at the end.
std::vector<Bytes> encode_pages(const std::vector<Packet> &packets, int32_t serial,
                                const std::vector<bool> &flush_after = {});

struct Decoded {
    std::vector<ogg_packet> meta;  // packet fields (data pointer not valid)
    std::vector<Bytes> data;
    int holes = 0;          // -1 from packetout
    int sync_losses = 0;    // -1 from ogg_sync_pageout
    int pages = 0;
    int rejected = 0;       // pagein results of -1
};

// Feeds `bytes` into a sync in random pieces (at most max_piece bytes), puts
// every page into a stream with `serial` and takes out every packet.
Decoded decode_bytes(const Bytes &bytes, int32_t serial, std::mt19937 &rng, int max_piece = 5000);

// Concatenates pages.
Bytes join(const std::vector<Bytes> &pages);

// Checks the granule position of every page of an Ogg Vorbis file (chained
// or not), page by page: -1 on a page where no packet ends; otherwise the
// stream position after the last packet that ends there, counted from the
// packets' block sizes (0 on header pages; the last page of a link may end
// the stream earlier). Returns a description of the first page that fails,
// or an empty string.
std::string granule_fault(const std::string &file);

// The number of pages on which no packet ends.
int pages_without_packet_end(const std::string &file);

}  // namespace ogg_test

#endif
