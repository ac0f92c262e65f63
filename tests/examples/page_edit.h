// Pages of a clean Ogg stream as editable records, and back to bytes with
// fresh checksums: the damaged and re-paged fixtures of the inspection tests.
#ifndef MELOD_TESTS_EXAMPLES_PAGE_EDIT_H
#define MELOD_TESTS_EXAMPLES_PAGE_EDIT_H

#include <cstdint>
#include <string>
#include <vector>

namespace page_edit {

struct Page {
    uint8_t flags = 0;  // 1 continued, 2 first, 4 last
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> lacing;
    std::string body;

    bool ends_packet() const;
};

// The pages of a stream that holds nothing else.
std::vector<Page> parse(const std::string &bytes);
// The bytes of the pages, each with its checksum computed.
std::string join(const std::vector<Page> &pages);
std::string bytes_of(const Page &page);

// Gives every page on which no packet ends the granule position -1.
std::string conform(const std::string &bytes);

// Splits every page whose first segment does not end a packet after that
// segment: the first part ends no packet and carries
// `first_granule` (-1 is right; the page's own position is the fault of
// writers that copy it), the second part keeps the page's granule. Pages are
// renumbered. `splits` receives the number of pages split (with
// `stale_granule`, of those whose first part carries a position).
std::string split_pages(const std::string &bytes, bool stale_granule, int *splits);

}  // namespace page_edit

#endif
