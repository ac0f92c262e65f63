// Codebooks: constant or decoded templates (static_codebook) and the built
// form used for encoding or decoding (codebook).
#ifndef MELOD_CORE_CODEBOOK_H
#define MELOD_CORE_CODEBOOK_H

#include <cstdint>

#include "codec/ogg/bitpack_internal.h"
#include "melod/ogg.h"

namespace melod {

// Threshold table of a lattice template for the encoder's entry search.
struct lattice_search {
    const float *thresholds;   // threshold_count - 1 ascending decision boundaries
    const int32_t *value_map;  // per interval: index into quant_values
    int32_t quant_count;       // equals lattice_count of the template
    int32_t threshold_count;   // number of intervals
};

// A codebook template. Built-in ones are constant; decoded ones are allocated
// (allocated = 1): the record and its arrays then come from malloc/calloc and
// are freed by static_codebook_release.
struct static_codebook {
    int32_t dim;
    int32_t entries;
    const int32_t *lengths;    // 0 = empty entry, else 1..32
    int32_t map_type;          // 0 none, 1 lattice, 2 one value per entry and dimension
    int32_t q_min;             // packed float32
    int32_t q_delta;           // packed float32
    int32_t q_bits;
    int32_t q_sequence;
    const int32_t *quant_values;
    const lattice_search *search;  // the `lattice_search` table, or null
    int32_t allocated;         // 1: template and arrays are heap storage
};

// A template built for encoding (or, by the decoder, for decoding).
struct codebook {
    int32_t dim;
    int32_t entries;
    int32_t used_entries;
    const static_codebook *template_;  // the `template` field
    float *values;             // entries * dim; null for map type 0 and for a plain lattice
                               // (lattice_values set), whose entries take their digits' values
    const uint32_t *codewords; // bit-reversed for the LSb packer; null when over-populated
    bool codewords_builtin;    // codewords are a built-in book's generated table (not freed)

    // Decode-only fields (built by the decoder; absent for encoding).
    uint32_t *dec_codewords;   // used entries' codewords, bit-reversed, ascending
    int32_t *dec_index;        // entry number of each sorted codeword
    uint8_t *dec_lengths;      // length of each sorted codeword
    float *dec_values;         // value vectors of the used entries, in sorted order
    uint32_t *dec_first_table; // first-level lookup table, 1 << dec_first_bits slots
    int32_t dec_first_bits;
    int32_t dec_max_length;

    // Encode-only: direct interval estimate of the entry search, set up for
    // lattice books whose thresholds are evenly spaced (null otherwise).
    float *search_bounds;      // threshold_count + 1: -inf, the thresholds, NaN
    float search_origin;       // first threshold
    float search_scale;        // 1 / threshold spacing
    float search_spacing;      // the spacing when threshold q is exactly origin + q * spacing, else 0
    // Encode-only: for a lattice book without value sequence, the value of
    // each lattice digit (quant_count floats; entry values are these per
    // dimension), else null.
    float *lattice_values;
};

// The generated codewords of the built-in books, listed by books file: each
// book with its codewords as codebook_init_encode would compute them.
struct book_codewords {
    const static_codebook *book;
    const uint32_t *codewords;
};
struct book_codeword_table {
    const book_codewords *rows;
    int32_t count;
};
// The generated codewords of a built-in book of this build, or null for any
// other book.
const uint32_t *builtin_codewords(const static_codebook *book);

// Canonical codewords of a length list (MSb first, not reversed): a new
// malloc'ed array of `entries` words (0 for empty entries), or null when the
// lengths over-populate the code tree or a length lies outside 0..32.
uint32_t *make_codewords(const int32_t *lengths, int32_t entries);
// The low `length` bits of `word` in reverse order.
uint32_t reverse_codeword(uint32_t word, int length);

int codebook_pack(const static_codebook *book, oggpack *writer);
int codebook_init_encode(codebook *book, const static_codebook *source);
// Decoding form (decode tables), built by the decoder.
int codebook_init_decode(codebook *book, const static_codebook *source);
void codebook_clear(codebook *book);
void static_codebook_release(static_codebook *book);
// Writes the codeword of `entry` (nothing for an entry out of range or a book
// without codewords) and returns its length.
inline int codebook_write_entry(const codebook *book, int entry, oggpack *writer) {
    if (!book->codewords || entry < 0 || entry >= book->entries) return 0;
    const int length = book->template_->lengths[entry];
    pack_write_lsb(writer, book->codewords[entry], length);
    return length;
}
int codebook_best_entry(const codebook *book, float *vector);
// Value of dimension k of `entry`: from the table of all entries, or for a
// plain lattice the value of digit k of the entry number.
inline float codebook_entry_value(const codebook *book, int64_t entry, int k) {
    if (book->values) return book->values[entry * book->dim + k];
    const int64_t digit_count = book->template_->search->quant_count;
    for (int i = 0; i < k; ++i) entry /= digit_count;
    return book->lattice_values[entry % digit_count];
}
// Vector-quantises `count` consecutive vectors of the book's dimension from
// `vector`: for each, codebook_best_entry, then its codeword is written.
void codebook_encode_vectors(const codebook *book, float *vector, int count, oggpack *writer);
// Sets up the direct interval estimate of codebook_best_entry when the book's
// thresholds allow it (called by codebook_init_encode).
void entry_search_init(codebook *book);
// The lattice value count of a map type 1 book: the largest r with
// r^dim <= entries (0 without entries or dimensions), in exact integer
// arithmetic.
int32_t lattice_count(const static_codebook *book);
float float32_unpack(int32_t bits);
int32_t bit_count(uint32_t value);

}  // namespace melod

#endif
