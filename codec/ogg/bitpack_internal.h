// Shared pieces of the two bit packer families: the mask tables, storage
// growth and position bookkeeping.
//
// Writer storage that cannot grow is released and the record zeroed; every
// write on a record without storage does nothing, so a failed writer reports
// an empty buffer (null data, 0 bytes) instead of writing past its storage.
//
// A reader advances its position on every read, also past the end of the
// data (after which every look and read returns -1). Once the position would
// leave the byte just past the end, it stays at that byte with bit 7, so the
// record keeps cursor == data + byte_pos and its counters cannot overflow.
#ifndef MELOD_OGG_BITPACK_INTERNAL_H
#define MELOD_OGG_BITPACK_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "melod/ogg.h"

namespace melod {

// Entry n is 2^n - 1.
inline constexpr uint32_t bit_mask[33] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000fu, 0x0000001fu, 0x0000003fu,
    0x0000007fu, 0x000000ffu, 0x000001ffu, 0x000003ffu, 0x000007ffu, 0x00000fffu, 0x00001fffu,
    0x00003fffu, 0x00007fffu, 0x0000ffffu, 0x0001ffffu, 0x0003ffffu, 0x0007ffffu, 0x000fffffu,
    0x001fffffu, 0x003fffffu, 0x007fffffu, 0x00ffffffu, 0x01ffffffu, 0x03ffffffu, 0x07ffffffu,
    0x0fffffffu, 0x1fffffffu, 0x3fffffffu, 0x7fffffffu, 0xffffffffu,
};

// Entry n keeps the top n bits of a byte.
inline constexpr unsigned char msb_keep_mask[9] = {0x00, 0x80, 0xc0, 0xe0, 0xf0,
                                                   0xf8, 0xfc, 0xfe, 0xff};

inline constexpr int32_t pack_growth_step = 256;

// Reallocates the writer's storage to `new_capacity` bytes, keeping its
// content. On failure the storage is released, the record zeroed and false
// returned.
bool pack_grow(oggpack *b, int64_t new_capacity);

// Room for one write of at most 5 bytes at the cursor.
inline bool pack_room_for_write(oggpack *b) {
    if (!b->data) return false;
    if (static_cast<int64_t>(b->byte_pos) + 4 >= b->capacity)
        return pack_grow(b, static_cast<int64_t>(b->capacity) + pack_growth_step);
    return true;
}

// Moves a writer forward by t bits from the start of the current byte
// (t = bit_pos + bits written).
inline void pack_write_advance(oggpack *b, int t) {
    b->byte_pos += t >> 3;
    b->cursor += t >> 3;
    b->bit_pos = t & 7;
}

// Writes the low `bits` (1 to 32) of `value` least significant bit first
// (oggpack_write). Where the storage has eight bytes from the cursor, the
// bits join those of the current byte in one eight-byte store, without a
// branch on the length (the store also zeroes the bytes after the last one
// written, which lie beyond the position); else byte by byte.
inline void pack_write_lsb(oggpack *b, uint32_t value, int bits) {
    if (bits <= 0 || bits > 32 || !pack_room_for_write(b)) return;
    const uint32_t v = value & bit_mask[bits];
    const int shift = b->bit_pos;
    const int t = shift + bits;
    unsigned char *p = b->cursor;
    if (static_cast<int64_t>(b->byte_pos) + 8 <= b->capacity) {
        const uint64_t word = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(v) << shift;
        std::memcpy(p, &word, sizeof word);
    } else {
        p[0] = static_cast<unsigned char>(p[0] | (v << shift));
        if (t >= 8) p[1] = static_cast<unsigned char>(v >> (8 - shift));
        if (t >= 16) p[2] = static_cast<unsigned char>(v >> (16 - shift));
        if (t >= 24) p[3] = static_cast<unsigned char>(v >> (24 - shift));
        if (t >= 32) p[4] = shift ? static_cast<unsigned char>(v >> (32 - shift)) : 0;
    }
    pack_write_advance(b, t);
}

// Moves a reader forward by `bits` (no bounds check on the data itself).
inline void pack_read_advance(oggpack *b, int64_t bits) {
    int64_t pos = static_cast<int64_t>(b->byte_pos) * 8 + b->bit_pos + bits;
    int64_t end_byte = b->capacity > 0 ? b->capacity : 0;
    if ((pos >> 3) > end_byte) pos = end_byte * 8 + 7;
    b->byte_pos = static_cast<int32_t>(pos >> 3);
    b->bit_pos = static_cast<int32_t>(pos & 7);
    b->cursor = b->data + b->byte_pos;
}

// True when `bits` more bits starting at the position lie inside the data.
inline bool pack_readable(const oggpack *b, int bits) {
    int64_t byte_pos = b->byte_pos;
    if (byte_pos + 4 < b->capacity) return true;
    return byte_pos * 8 + b->bit_pos + bits <= static_cast<int64_t>(b->capacity) * 8;
}

inline bool pack_valid_count(int bits) { return bits >= 0 && bits <= 32; }

// Cuts a writer back to `bits` bits; false when there is nothing to cut
// (no storage, or a count outside what has been written).
bool pack_truncate_position(oggpack *b, int32_t bits);

// Byte-aligned block copy of q whole bytes; false when storage failed.
bool pack_copy_aligned(oggpack *b, const unsigned char *source, int32_t q);

}  // namespace melod

#endif
