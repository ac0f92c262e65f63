// Inline reading helpers over an oggpack reader for the decoder's inner
// loops. They keep the packer's conventions: least-significant bit first, a
// look past the end gives -1, and advancing past the end leaves the reader
// exhausted so that every later look and read fails.
#ifndef MELOD_DECODE_BIT_READER_H
#define MELOD_DECODE_BIT_READER_H

#include <cstdint>

#include "melod/ogg.h"

namespace melod {

// Bits that can still be read (negative once the reader ran past the end).
inline int64_t bits_left(const oggpack *reader) {
    return static_cast<int64_t>(reader->capacity) * 8 -
           (static_cast<int64_t>(reader->byte_pos) * 8 + reader->bit_pos);
}

// The next n bits (1..32) without consuming them, or -1 when fewer remain.
inline int64_t peek_bits(const oggpack *reader, int n) {
    if (bits_left(reader) < n) return -1;
    const unsigned char *p = reader->data + reader->byte_pos;
    const int32_t available = reader->capacity - reader->byte_pos;
    uint64_t word = 0;
    if (available >= 8) {
        word = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
               static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
               static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
               static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
    } else {
        for (int32_t i = 0; i < available; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    word >>= reader->bit_pos;
    return static_cast<int64_t>(word & ((uint64_t{1} << n) - 1));
}

// Consumes n bits (n >= 0); past the end the reader stays exhausted.
inline void skip_bits(oggpack *reader, int n) {
    const int32_t total = reader->bit_pos + n;
    reader->byte_pos += total >> 3;
    reader->bit_pos = total & 7;
    if (reader->byte_pos > reader->capacity) {
        reader->byte_pos = reader->capacity;
        reader->bit_pos = 1;  // beyond the last byte: nothing can be read any more
    }
    reader->cursor = reader->data + reader->byte_pos;
}

}  // namespace melod

#endif
