// Reading a residue configuration (types 0, 1 and 2 share the layout) from
// the setup header.
#include <bit>
#include <cstdlib>

#include "codec/coding/residue.h"
#include "codec/core/codec_setup.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

// Parses one residue configuration in stream order: the fixed-width fields, a cascade bitmap for
// each class, then one book index for each bit set in those bitmaps. Each read moves the shared
// reader, so the reads cannot be reordered. Book indices are checked against the setup's books,
// which must be loaded by then. A failure anywhere frees the record and yields null.
constexpr int32_t kMaxStageBooks = 256;

// The class book must give class words: class_count^dim of them may not
// exceed its entries (one entry per combination of classes).
bool class_book_fits(const static_codebook *book, int32_t class_count) {
    if (book->dim < 1) return false;
    int64_t words = 1;
    for (int32_t i = 0; i < book->dim; ++i) {
        words *= class_count;
        // Tested inside the loop so the product cannot run away: 10 classes, dimension 3 and 100
        // entries give 10, 100, then 1000, which fails.
        if (words > book->entries) return false;
    }
    return true;
}

// Stage books quantise vectors: they need a value lookup.
bool stage_book_usable(const static_codebook *book) {
    return book->dim >= 1 && (book->map_type == 1 || book->map_type == 2);
}

bool read_residue(residue_setting *r, const codec_setup *ci, oggpack *reader) {
    r->begin = oggpack_read(reader, 24);
    r->end = oggpack_read(reader, 24);
    // Stored less one. A failed read returns -1 and becomes 0 here, hence the <= 0 tests for the
    // two incremented fields below.
    r->partition_size = oggpack_read(reader, 24) + 1;
    r->class_count = oggpack_read(reader, 6) + 1;
    r->class_book = oggpack_read(reader, 8);
    if (r->begin < 0 || r->end < 0 || r->partition_size <= 0 || r->class_count <= 0 ||
        r->class_book < 0) {
        return false;
    }
    int32_t stage_books = 0;
    for (int32_t c = 0; c < r->class_count; ++c) {
        int32_t cascade = oggpack_read(reader, 3);
        const int32_t more = oggpack_read1(reader);
        if (cascade < 0 || more < 0) return false;
        if (more) {
            const int32_t high = oggpack_read(reader, 5);
            if (high < 0) return false;
            // Low bits 5 and high bits 2 give 5 | 16 = 21, so this class has books for passes 0, 2
            // and 4 and adds three to the total.
            cascade |= high << 3;
        }
        r->cascade[c] = cascade;
        stage_books += std::popcount(static_cast<uint32_t>(cascade));
    }
    // Up to 64 classes of eight passes could ask for 512 books, so the total is checked before the
    // loop stores the first index.
    if (stage_books > kMaxStageBooks) return false;
    for (int32_t i = 0; i < stage_books; ++i) {
        r->stage_books[i] = oggpack_read(reader, 8);
        if (r->stage_books[i] < 0 || r->stage_books[i] >= ci->book_count) return false;
        if (!stage_book_usable(ci->books[r->stage_books[i]])) return false;
    }
    if (r->class_book >= ci->book_count) return false;
    return class_book_fits(ci->books[r->class_book], r->class_count);
}

}  // namespace

void *residue_unpack(vorbis_info *info, oggpack *reader) {
    const codec_setup *ci = setup_of(info);
    auto *r = static_cast<residue_setting *>(std::calloc(1, sizeof(residue_setting)));
    if (!read_residue(r, ci, reader)) {
        std::free(r);
        return nullptr;
    }
    return r;
}

}  // namespace melod
