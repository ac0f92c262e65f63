/*
 * Takes an Ogg stream apart into page records and puts such records back together as bytes. The
 * checksum is not part of a record but computed on output, so an edited page differs from a good
 * one only by the edit. Both rewrites use this round trip: one corrects the granule positions, the
 * other cuts pages in two. The input must begin with a page and hold whole pages.
 */
#include "tests/examples/page_edit.h"

#include <cstring>

#include "melod/ogg.h"

namespace page_edit {

namespace {

// The top byte is made unsigned before its shift, because 128 or more shifted by 24 does not fit a
// signed int.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void put_le(std::string *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

}  // namespace

bool Page::ends_packet() const {
    for (uint8_t l : lacing) {
        // A lacing value of 255 means that the packet goes on in the next segment, and a smaller
        // one ends it: 255, 255 ends no packet, while 255, 0 ends one of 255 bytes.
        if (l < 255) return true;
    }
    return false;
}

std::vector<Page> parse(const std::string &bytes) {
    std::vector<Page> pages;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t pos = 0;
    // 27 bytes is the fixed part of a page header. Parsing stops at the first place where no page
    // begins, and the rest is left out.
    while (pos + 27 <= bytes.size() && std::memcmp(data + pos, "OggS", 4) == 0) {
        const unsigned char *p = data + pos;
        Page page;
        page.flags = p[5];
        uint64_t granule = 0;
        // The low byte is stored first, so the bytes are read from the last one back. Eight bytes
        // of 0xff become -1.
        for (int i = 7; i >= 0; --i) granule = granule << 8 | p[6 + i];
        page.granule = static_cast<int64_t>(granule);
        page.serial = le32(p + 14);
        page.sequence = le32(p + 18);
        page.lacing.assign(p + 27, p + 27 + p[26]);
        size_t body = 0;
        // The lacing values add up to the body length: 255, 255, 10 make 520 bytes.
        for (uint8_t l : page.lacing) body += l;
        const size_t header = 27 + page.lacing.size();
        page.body.assign(bytes, pos + header, body);
        pos += header + body;
        pages.push_back(std::move(page));
    }
    return pages;
}

std::string bytes_of(const Page &page) {
    std::string header = "OggS";
    header.push_back(0);
    header.push_back(static_cast<char>(page.flags));
    put_le(&header, static_cast<uint64_t>(page.granule), 8);
    put_le(&header, page.serial, 4);
    put_le(&header, page.sequence, 4);
    // The checksum is computed with its own field at zero, and then written into this place.
    put_le(&header, 0, 4);
    header.push_back(static_cast<char>(page.lacing.size()));
    header.append(page.lacing.begin(), page.lacing.end());
    std::string body = page.body;
    ogg_page og;
    // The ogg_page only points into the two strings, so neither may change size until the checksum
    // is set.
    og.page_header = reinterpret_cast<unsigned char *>(header.data());
    og.page_header_len = static_cast<int32_t>(header.size());
    og.page_body = reinterpret_cast<unsigned char *>(body.data());
    og.page_body_len = static_cast<int32_t>(body.size());
    ogg_page_checksum_set(&og);
    return header + body;
}

std::string join(const std::vector<Page> &pages) {
    std::string out;
    for (const Page &p : pages) out += bytes_of(p);
    return out;
}

std::string conform(const std::string &bytes) {
    std::vector<Page> pages = parse(bytes);
    for (Page &p : pages) {
        if (!p.ends_packet()) p.granule = -1;
    }
    return join(pages);
}

std::string split_pages(const std::string &bytes, bool stale_granule, int *splits) {
    std::vector<Page> out;
    *splits = 0;
    uint32_t sequence = 0;
    for (const Page &p : parse(bytes)) {
        // A page with a single segment is left whole, since nothing would remain for its second
        // part.
        if (p.lacing.size() >= 2 && p.lacing[0] == 255) {
            Page first = p;
            // The first part keeps the flags for continued and first, the second that for last,
            // and the second always continues a packet. A page with flags 4 becomes two with 0 and
            // 5.
            first.flags = p.flags & 3;
            first.lacing.assign(1, 255);
            first.body = p.body.substr(0, 255);
            first.granule = stale_granule ? p.granule : -1;
            first.sequence = sequence++;
            Page second = p;
            second.flags = static_cast<uint8_t>((p.flags & 4) | 1);
            second.lacing.erase(second.lacing.begin());
            second.body = p.body.substr(255);
            second.sequence = sequence++;
            out.push_back(first);
            out.push_back(second);
            // A page that already had -1 passes on no wrong position, so it is not counted among
            // the stale ones.
            if (first.granule != -1 || !stale_granule) ++*splits;
        } else {
            out.push_back(p);
            // Numbers run from 0 through the whole input, which suits a file of one stream.
            out.back().sequence = sequence++;
        }
    }
    return join(out);
}

}  // namespace page_edit
