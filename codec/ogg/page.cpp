// Page accessors: fields read from the page header. A page record without a
// full 27-byte header reads as zeros.
#include "codec/ogg/crc.h"
#include "codec/ogg/stream_internal.h"

using namespace melod;

namespace {

// Decodes single fields of an Ogg page header straight from the caller's bytes. The accessors
// share header_of, whose null result turns into 0 in each of them. ogg_page_checksum_set is the
// one function that writes, and its checksum spans header and body together.
const unsigned char *header_of(const ogg_page *og) {
    return og && og->page_header && og->page_header_len >= 27 ? og->page_header : nullptr;
}

}  // namespace

extern "C" {

int ogg_page_version(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? h[4] : 0;
}

int ogg_page_continued(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? h[5] & 0x01 : 0;
}

// The result is the masked bit, 2 rather than 1 when set.
int ogg_page_bos(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? h[5] & 0x02 : 0;
}

int ogg_page_eos(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? h[5] & 0x04 : 0;
}

int64_t ogg_page_granulepos(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? static_cast<int64_t>(load_le64(h + 6)) : 0;
}

int32_t ogg_page_serialno(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? static_cast<int32_t>(load_le32(h + 14)) : 0;
}

int32_t ogg_page_pageno(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    return h ? static_cast<int32_t>(load_le32(h + 18)) : 0;
}

int ogg_page_packets(const ogg_page *og) {
    const unsigned char *h = header_of(og);
    if (!h) return 0;
    int segments = h[26];
    // The count byte can claim more lacing values than the header holds: 10 claimed in a 30-byte
    // header are cut to 3.
    if (segments > og->page_header_len - 27) segments = og->page_header_len - 27;
    int packets = 0;
    // A value below 255 ends a packet, so 255, 10, 0 counts 2.
    for (int i = 0; i < segments; i++) packets += h[27 + i] < 255;
    return packets;
}

void ogg_page_checksum_set(ogg_page *og) {
    if (!header_of(og)) return;
    unsigned char *h = og->page_header;
    // The checksum is computed with its own field as zero, so the old value goes first.
    store_le32(h + 22, 0);
    store_page_crc(h, page_crc(h, og->page_header_len, og->page_body, og->page_body_len));
}

}  // extern "C"
