// Finds the Ogg pages in a byte stream that arrives in pieces, and says what
// lies between them: stray bytes, pages that fail their checksum, a page cut
// off by the end of the data. The checksum is the codec library's.
#ifndef EXAMPLES_PAGE_WALKER_H
#define EXAMPLES_PAGE_WALKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace examples {

// One page as it lies in the data: valid until the walker's next call.
struct WalkedPage {
    int64_t offset = 0;      // of its first byte in the data
    size_t size = 0;         // header and body
    uint8_t flags = 0;       // 1 continued packet, 2 beginning of stream, 4 end of stream
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    const uint8_t *lacing = nullptr;
    int segments = 0;
    const uint8_t *body = nullptr;
    size_t body_size = 0;
};

// Receives what the walker finds, in the order of the data.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void page(const WalkedPage &page) = 0;
    // A complete page whose checksum does not match; its stored serial and
    // sequence numbers may be damaged too.
    virtual void bad_checksum(int64_t offset, size_t size, uint32_t serial, uint32_t sequence) = 0;
    // Bytes that belong to no page (a bad page's own bytes are not counted).
    virtual void stray_bytes(int64_t offset, int64_t count) = 0;
    // The data ends inside a page that begins at `offset`.
    virtual void truncated_page(int64_t offset, int64_t count) = 0;
};

class PageWalker {
public:
    explicit PageWalker(PageSink *sink) : sink_(sink) {}

    // Takes the next piece of the data.
    void feed(const uint8_t *data, size_t size);
    // The data has ended: reports what is left.
    void finish();

    int64_t bytes_fed() const { return base_ + static_cast<int64_t>(buffer_.size()); }

private:
    // Walks the buffer; at the end of the data, pieces of pages are final.
    void walk(bool at_end);
    void skip(size_t count);
    void flush_stray();

    PageSink *sink_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;       // first byte not yet walked
    int64_t base_ = 0;          // offset of buffer_[0] in the data
    int64_t stray_start_ = 0;
    int64_t stray_count_ = 0;
    int64_t bad_page_end_ = 0;  // bytes before this belong to a page that failed its checksum
};

}  // namespace examples

#endif
