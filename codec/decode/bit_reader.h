// Inline reading helpers over an oggpack reader for the decoder's inner
// loops. They keep the packer's conventions: least-significant bit first and
// a look past the end gives -1; readers advance with the packer's own
// pack_read_advance, which leaves a reader run past the end exhausted so that
// every later look and read fails.
#ifndef MELOD_DECODE_BIT_READER_H
#define MELOD_DECODE_BIT_READER_H

#include <cstdint>

#include "codec/ogg/bitpack_internal.h"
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

}  // namespace melod

#endif
