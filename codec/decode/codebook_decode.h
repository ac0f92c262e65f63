// Decoding side of codebooks: reading a codebook header into a template,
// building the decode tables and reading entries and value vectors from a
// packet.
#ifndef MELOD_DECODE_CODEBOOK_DECODE_H
#define MELOD_DECODE_CODEBOOK_DECODE_H

#include <cstdint>

#include "codec/core/codebook.h"
#include "melod/ogg.h"

namespace melod {

// Table cells (entries, plus entries x dimensions for books with value
// vectors) that the codebooks of one setup header may declare together: a
// fixed allowance plus an amount per byte of the header, at most 2^22. It
// keeps a small crafted header from making the decoder allocate without
// bound; real setup headers stay far below it (tens of cells per byte).
inline int64_t codebook_cell_budget(int32_t packet_bytes) {
    const int64_t budget = 65536 + int64_t{512} * (packet_bytes > 0 ? packet_bytes : 0);
    return budget < (int64_t{1} << 22) ? budget : int64_t{1} << 22;
}

// Reads one codebook header. Returns an allocated template, or null when the
// header is malformed or would exceed `*cell_budget` (which is decremented by
// what the book takes).
static_codebook *codebook_unpack(oggpack *reader, int64_t *cell_budget);

// Builds the decode tables of `book` from `source` (the encoding fields, when
// present, are kept). A length list that over-populates the code tree leaves
// the book without decodable entries. Returns 0.
int codebook_init_decode(codebook *book, const static_codebook *source);

// Decodes one codeword: the entry number, or -1 when the packet ends or the
// bits match no entry.
int32_t codebook_decode_entry(const codebook *book, oggpack *reader);

// Vector decoders over a book with value vectors; each returns 0, or -1 when
// a codeword could not be decoded (the values decoded before stay).
// Contiguous: adds vectors to out[0 .. n).
int codebook_decode_add(const codebook *book, float *out, oggpack *reader, int n);
// Interleaved within the span: vector i adds to out[i], out[i + step], ...
// with step = n / dim.
int codebook_decode_add_strided(const codebook *book, float *out, oggpack *reader, int n);
// Interleaved over channels: consecutive values go to out[0][pos],
// out[1][pos], ..., out[channels - 1][pos], out[0][pos + 1], ... starting at
// interleaved position `start` and covering n interleaved values.
int codebook_decode_add_channels(const codebook *book, float **out, int channels, int64_t start,
                                 oggpack *reader, int n);
// Contiguous: stores (not adds) vectors into out[0 .. n).
int codebook_decode_set(const codebook *book, float *out, oggpack *reader, int n);

// True when the book can give value vectors (it was unpacked with a lookup
// and has decodable entries).
inline bool codebook_has_values(const codebook *book) {
    return book && book->dec_values && book->dim > 0;
}

}  // namespace melod

#endif
