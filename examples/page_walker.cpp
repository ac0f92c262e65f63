/*
 * Cuts a byte stream that arrives in pieces into Ogg pages. feed() appends to a buffer and walk()
 * consumes it from position_, reporting to the sink; bytes that might still become a page stay
 * buffered until the next feed() or finish(). skip() gathers passed-over bytes into one open run,
 * and flush_stray() reports that run before a page or fault is reported, which keeps the reports
 * in stream order. base_ + position_ is the stream offset of the next byte, whatever has been
 * dropped from the buffer. finish() belongs after the last feed(), since it treats partial pages
 * as final.
 */
#include "examples/page_walker.h"

#include <algorithm>
#include <cstring>

#include "melod/ogg.h"

namespace examples {

namespace {

constexpr size_t kHeaderSize = 27;
const uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<int64_t>(v);
}

// Whether the page's stored checksum is the one its bytes give.
bool checksum_matches(const uint8_t *page, size_t header_size, size_t body_size) {
    // The library writes the computed checksum into the header, so it works on a copy; 255 is the
    // largest segment count one byte can state. The body stays in place.
    uint8_t header[kHeaderSize + 255];
    std::memcpy(header, page, header_size);
    ogg_page og;
    og.page_header = header;
    og.page_header_len = static_cast<int32_t>(header_size);
    og.page_body = const_cast<uint8_t *>(page + header_size);
    og.page_body_len = static_cast<int32_t>(body_size);
    ogg_page_checksum_set(&og);
    return std::memcmp(header + 22, page + 22, 4) == 0;
}

}  // namespace

void PageWalker::feed(const uint8_t *data, size_t size) {
    if (size == 0) return;
    // Drop what has been walked before appending.
    if (position_ > 0) {
        // base_ grows by as much as position_ shrinks, so stream offsets are unchanged. Pointers
        // handed out in an earlier WalkedPage end here.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
        base_ += static_cast<int64_t>(position_);
        position_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    walk(false);
}

void PageWalker::finish() {
    walk(true);
    flush_stray();
}

void PageWalker::skip(size_t count) {
    const int64_t start = base_ + static_cast<int64_t>(position_);
    const int64_t end = start + static_cast<int64_t>(count);
    position_ += count;
    // Bytes of a page already reported as bad are left out. With bad_page_end_ at 150, skipping
    // 140 to 160 counts the 10 bytes from 150.
    const int64_t from = std::max(start, bad_page_end_);
    if (from >= end) return;
    if (stray_count_ > 0 && stray_start_ + stray_count_ != from) flush_stray();
    if (stray_count_ == 0) stray_start_ = from;
    stray_count_ += end - from;
}

void PageWalker::flush_stray() {
    if (stray_count_ > 0) sink_->stray_bytes(stray_start_, stray_count_);
    stray_count_ = 0;
}

void PageWalker::walk(bool at_end) {
    for (;;) {
        const size_t available = buffer_.size() - position_;
        const uint8_t *p = buffer_.data() + position_;
        if (available == 0) return;
        // Fewer than four bytes that match so far, such as "Og", may be completed by the next
        // feed().
        if (available < 4 && !at_end && std::memcmp(p, kCapture, available) == 0) return;  // wait
        if (available < 4 || std::memcmp(p, kCapture, 4) != 0) {
            // Skip to the next byte that may begin a capture pattern.
            const uint8_t *end = p + available;
            const uint8_t *q = p + 1;
            while (q < end) {
                q = static_cast<const uint8_t *>(std::memchr(q, 'O', static_cast<size_t>(end - q)));
                if (!q) {
                    q = end;
                    break;
                }
                // Near the end of the buffer this compares just the bytes there are, so a pattern
                // cut by a feed boundary is not skipped.
                if (std::memcmp(q, kCapture, std::min<size_t>(static_cast<size_t>(end - q), 4)) == 0) break;
                ++q;
            }
            skip(static_cast<size_t>(q - p));
            continue;
        }
        // A capture pattern: is there a whole page?
        size_t need = kHeaderSize;
        bool complete = available >= need;
        bool valid = true;
        // Each length is read once the bytes holding it are known to be there: 27 fixed bytes,
        // then p[26] lacing values, then the body they add up to. Two lacing values of 255 and 10
        // give 27 + 2 + 265 = 294 bytes.
        if (complete) {
            valid = p[4] == 0;  // structure version
            need += p[26];
            complete = available >= need;
        }
        size_t body = 0;
        if (complete && valid) {
            for (int i = 0; i < p[26]; ++i) body += p[kHeaderSize + i];
            need += body;
            complete = available >= need;
        }
        if (!valid) {
            skip(1);
            continue;
        }
        if (!complete) {
            if (!at_end) return;
            // The data ends inside this page, unless another page follows
            // (then this one's header is damaged).
            const uint8_t *next = nullptr;
            for (const uint8_t *q = p + 1; q + 4 <= p + available; ++q) {
                if (std::memcmp(q, kCapture, 4) == 0) {
                    next = q;
                    break;
                }
            }
            if (next) {
                skip(static_cast<size_t>(next - p));
                continue;
            }
            flush_stray();
            sink_->truncated_page(base_ + static_cast<int64_t>(position_), static_cast<int64_t>(available));
            position_ = buffer_.size();
            return;
        }
        const size_t header_size = kHeaderSize + p[26];
        const int64_t offset = base_ + static_cast<int64_t>(position_);
        if (!checksum_matches(p, header_size, body)) {
            flush_stray();
            sink_->bad_checksum(offset, need, le32(p + 14), le32(p + 18));
            // Look for the next page from the byte after this capture: a
            // damaged length must not hide the pages behind it.
            bad_page_end_ = std::max(bad_page_end_, offset + static_cast<int64_t>(need));
            skip(1);
            continue;
        }
        flush_stray();
        WalkedPage page;
        page.offset = offset;
        page.size = need;
        page.flags = p[5];
        page.granule = le64(p + 6);
        page.serial = le32(p + 14);
        page.sequence = le32(p + 18);
        page.segments = p[26];
        page.lacing = p + kHeaderSize;
        page.body = p + header_size;
        page.body_size = body;
        bad_page_end_ = std::max(bad_page_end_, offset + static_cast<int64_t>(need));
        // Moving position_ leaves the bytes in buffer_, so the pointers in page hold while the
        // sink reads them.
        position_ += need;
        sink_->page(page);
    }
}

}  // namespace examples
