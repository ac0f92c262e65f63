// Bit packer, least-significant-bit first: the first bit goes to bit 0 of
// byte 0 and values are stored low bits first. A whole value is written with
// one eight-byte store (bitpack_internal.h).
#include "codec/ogg/bitpack_internal.h"

using namespace melod;

extern "C" {

// Writes and reads values low bits first. Writes OR into the current byte, so its bits above the
// position must stay zero, which truncation and copying preserve. A read is a look followed by an
// advance, and it advances even if the look failed.
void oggpack_write(oggpack *b, uint32_t value, int bits) { pack_write_lsb(b, value, bits); }

void oggpack_writealign(oggpack *b) {
    // At bit 3 this writes five zeros; at bit 0 the pad is 8 and nothing is written.
    int pad = 8 - b->bit_pos;
    if (pad < 8) oggpack_write(b, 0, pad);
}

void oggpack_writetrunc(oggpack *b, int32_t bits) {
    if (!pack_truncate_position(b, bits)) return;
    *b->cursor &= static_cast<unsigned char>(bit_mask[b->bit_pos]);
}

void oggpack_writecopy(oggpack *b, const void *source, int32_t bits) {
    if (bits < 0 || !b->data) return;
    const auto *s = static_cast<const unsigned char *>(source);
    int32_t q = bits >> 3;
    int r = bits & 7;
    if (b->bit_pos) {
        // A failed growth zeroes the record, so the data pointer is tested on each round.
        for (int32_t i = 0; i < q && b->data; i++) oggpack_write(b, s[i], 8);
    } else if (!pack_copy_aligned(b, s, q)) {
        return;
    }
    // The writer masks to the low r bits: for 11 bits, one whole byte and then the low three of
    // the next.
    if (r) oggpack_write(b, s[q], r);
}

int32_t oggpack_look(oggpack *b, int bits) {
    // -1 is also what a 32-bit field of all ones returns, so at that width the result alone cannot
    // tell the two apart.
    if (!pack_valid_count(bits) || !pack_readable(b, bits)) return -1;
    if (bits == 0) return 0;
    int shift = b->bit_pos;
    int t = shift + bits;
    const unsigned char *p = b->cursor;
    uint32_t r = static_cast<uint32_t>(p[0]) >> shift;
    // Further bytes are touched only if the field reaches them. For 5 bits at bit 6, this byte
    // gives two bits, the next is shifted up by 2, and the final mask drops the excess.
    if (t > 8) {
        r |= static_cast<uint32_t>(p[1]) << (8 - shift);
        if (t > 16) {
            r |= static_cast<uint32_t>(p[2]) << (16 - shift);
            if (t > 24) {
                r |= static_cast<uint32_t>(p[3]) << (24 - shift);
                if (t > 32 && shift) r |= static_cast<uint32_t>(p[4]) << (32 - shift);
            }
        }
    }
    return static_cast<int32_t>(r & bit_mask[bits]);
}

int32_t oggpack_look1(oggpack *b) {
    // Since bit_pos stays below 8, a byte inside the data has at least one bit left.
    if (b->byte_pos >= b->capacity) return -1;
    return (b->cursor[0] >> b->bit_pos) & 1;
}

int32_t oggpack_read(oggpack *b, int bits) {
    int32_t r = oggpack_look(b, bits);
    if (bits > 0) pack_read_advance(b, bits);
    return r;
}

int32_t oggpack_read1(oggpack *b) {
    int32_t r = oggpack_look1(b);
    pack_read_advance(b, 1);
    return r;
}

}  // extern "C"
