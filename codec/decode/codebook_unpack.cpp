// Reading one codebook header (sync, dimensions, entries, length list and
// optional value lookup) into an allocated template.
#include <cstdlib>

#include "codec/decode/bit_reader.h"
#include "codec/decode/codebook_decode.h"

namespace melod {

namespace {

constexpr int32_t kCodebookSync = 0x564342;

// Releases a template under construction.
void release_partial(static_codebook *book) {
    std::free(const_cast<int32_t *>(book->lengths));
    std::free(const_cast<int32_t *>(book->quant_values));
    std::free(book);
}

// Ordered length list: runs of equal lengths, each one longer than the last.
bool read_ordered_lengths(oggpack *reader, int32_t *lengths, int32_t entries) {
    int32_t length = oggpack_read(reader, 5) + 1;
    if (length <= 0) return false;
    int32_t assigned = 0;
    while (assigned < entries) {
        if (length > 32) return false;  // no codeword may be longer than 32 bits
        const int32_t remaining = entries - assigned;
        int32_t run = oggpack_read(reader, bit_count(static_cast<uint32_t>(remaining)));
        if (run < 0) return false;
        if (run > remaining) run = remaining;
        for (int32_t i = 0; i < run; ++i) lengths[assigned + i] = length;
        assigned += run;
        ++length;
    }
    return true;
}

// Unordered length list, plain or sparse (a presence bit per entry).
bool read_unordered_lengths(oggpack *reader, int32_t *lengths, int32_t entries, bool sparse) {
    for (int32_t i = 0; i < entries; ++i) {
        if (sparse && oggpack_read1(reader) == 0) {
            lengths[i] = 0;
            continue;
        }
        const int32_t length = oggpack_read(reader, 5);
        if (length < 0) return false;
        lengths[i] = length + 1;
    }
    return true;
}

}  // namespace

static_codebook *codebook_unpack(oggpack *reader, int64_t *cell_budget) {
    auto *book = static_cast<static_codebook *>(std::calloc(1, sizeof(static_codebook)));
    book->allocated = 1;
    auto fail = [book]() -> static_codebook * {
        release_partial(book);
        return nullptr;
    };

    if (oggpack_read(reader, 24) != kCodebookSync) return fail();
    book->dim = oggpack_read(reader, 16);
    book->entries = oggpack_read(reader, 24);
    if (book->dim < 0 || book->entries < 0) return fail();
    if (book->entries > *cell_budget) return fail();
    *cell_budget -= book->entries;

    const int32_t ordered = oggpack_read1(reader);
    if (ordered < 0) return fail();
    bool sparse = false;
    if (ordered == 0) {
        const int32_t flag = oggpack_read1(reader);
        if (flag < 0) return fail();
        sparse = flag == 1;
        // Every entry costs at least one bit (five when the list is not sparse).
        const int64_t needed = static_cast<int64_t>(book->entries) * (sparse ? 1 : 5);
        if (needed > bits_left(reader)) return fail();
    }
    auto *lengths = static_cast<int32_t *>(std::calloc(book->entries > 0 ? book->entries : 1,
                                                       sizeof(int32_t)));
    book->lengths = lengths;
    const bool lengths_ok = ordered ? read_ordered_lengths(reader, lengths, book->entries)
                                    : read_unordered_lengths(reader, lengths, book->entries, sparse);
    if (!lengths_ok) return fail();

    book->map_type = oggpack_read(reader, 4);
    if (book->map_type == 0) return book;
    if (book->map_type != 1 && book->map_type != 2) return fail();

    book->q_min = oggpack_read(reader, 32);
    book->q_delta = oggpack_read(reader, 32);
    book->q_bits = oggpack_read(reader, 4) + 1;
    book->q_sequence = oggpack_read1(reader);
    if (book->q_bits <= 0 || book->q_sequence < 0) return fail();

    // The value vectors unpacked for decoding take entries x dim cells.
    const int64_t vector_cells = static_cast<int64_t>(book->entries) * book->dim;
    if (vector_cells > *cell_budget) return fail();
    *cell_budget -= vector_cells;

    const int64_t count = book->map_type == 1 ? lattice_count(book)
                                              : vector_cells;
    // The packet must hold every quantised value; the last one read past its
    // end fails the book.
    if (count * book->q_bits > bits_left(reader)) return fail();
    auto *quant = static_cast<int32_t *>(std::calloc(count > 0 ? count : 1, sizeof(int32_t)));
    book->quant_values = quant;
    for (int64_t i = 0; i < count; ++i) quant[i] = oggpack_read(reader, book->q_bits);
    return book;
}

}  // namespace melod
