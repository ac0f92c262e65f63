// Bit packer, most-significant-bit first: the first bit goes to bit 7 of
// byte 0 and values are stored high bits first. The library itself packs LSb
// first; this family is offered to other users of the library.
#include "codec/ogg/bitpack_internal.h"

using namespace melod;

extern "C" {

// Writes and reads values high bits first. Both directions work on a 32-bit word with the field
// pushed to its top, so the byte holding the first bit comes from the highest end. Writes OR into
// the current byte and need its bits below the position to be zero. Reads advance even when the
// look fails.
void oggpackB_write(oggpack *b, uint32_t value, int bits) {
    if (bits <= 0 || bits > 32 || !pack_room_for_write(b)) return;
    // Writing 5 in 3 bits gives 0xA0000000; at bit 2 the shift by 26 below leaves 0x28, which puts
    // 101 in bits 5 to 3.
    uint32_t v = (value & bit_mask[bits]) << (32 - bits);
    int shift = b->bit_pos;
    int t = shift + bits;
    unsigned char *p = b->cursor;
    p[0] = static_cast<unsigned char>(p[0] | (v >> (24 + shift)));
    // Later bytes are assigned, not ORed. When the field ends exactly on a byte boundary, this
    // stores a zero that prepares the next byte.
    if (t >= 8) {
        p[1] = static_cast<unsigned char>(v >> (16 + shift));
        if (t >= 16) {
            p[2] = static_cast<unsigned char>(v >> (8 + shift));
            if (t >= 24) {
                p[3] = static_cast<unsigned char>(v >> shift);
                if (t >= 32) p[4] = shift ? static_cast<unsigned char>(v << (8 - shift)) : 0;
            }
        }
    }
    pack_write_advance(b, t);
}

void oggpackB_writealign(oggpack *b) {
    int pad = 8 - b->bit_pos;
    if (pad < 8) oggpackB_write(b, 0, pad);
}

void oggpackB_writetrunc(oggpack *b, int32_t bits) {
    // The mask that follows keeps the top bits, because in this order the earliest bits are the
    // highest.
    if (!pack_truncate_position(b, bits)) return;
    *b->cursor &= msb_keep_mask[b->bit_pos];
}

void oggpackB_writecopy(oggpack *b, const void *source, int32_t bits) {
    if (bits < 0 || !b->data) return;
    const auto *s = static_cast<const unsigned char *>(source);
    int32_t q = bits >> 3;
    int r = bits & 7;
    if (b->bit_pos) {
        // Stops once a failed growth has zeroed the record.
        for (int32_t i = 0; i < q && b->data; i++) oggpackB_write(b, s[i], 8);
    } else if (!pack_copy_aligned(b, s, q)) {
        return;
    }
    // The leftover bits are the top r of the source byte, but the writer takes low bits, so they
    // are moved down: 0xB0 with r = 3 becomes 5.
    if (r) oggpackB_write(b, static_cast<uint32_t>(s[q]) >> (8 - r), r);
}

int32_t oggpackB_look(oggpack *b, int bits) {
    if (!pack_valid_count(bits) || !pack_readable(b, bits)) return -1;
    if (bits == 0) return 0;
    int shift = b->bit_pos;
    int t = shift + bits;
    const unsigned char *p = b->cursor;
    // Shifting left drops the bits before the position. For 5 bits at bit 6, two bits land at the
    // top, the next byte follows at shift 22, and the closing shifts of 13 and 14 bring the field
    // down.
    uint32_t r = static_cast<uint32_t>(p[0]) << (24 + shift);
    if (t > 8) {
        r |= static_cast<uint32_t>(p[1]) << (16 + shift);
        if (t > 16) {
            r |= static_cast<uint32_t>(p[2]) << (8 + shift);
            if (t > 24) {
                r |= static_cast<uint32_t>(p[3]) << shift;
                if (t > 32 && shift) r |= static_cast<uint32_t>(p[4]) >> (8 - shift);
            }
        }
    }
    // Two shifts, so that a count of 0 would give 0 rather than a 32-bit shift.
    return static_cast<int32_t>((r >> ((32 - bits) >> 1)) >> ((33 - bits) >> 1));
}

int32_t oggpackB_look1(oggpack *b) {
    if (b->byte_pos >= b->capacity) return -1;
    // Position 0 is bit 7 of the byte.
    return (b->cursor[0] >> (7 - b->bit_pos)) & 1;
}

int32_t oggpackB_read(oggpack *b, int bits) {
    int32_t r = oggpackB_look(b, bits);
    // A count above 32 also moves the position, although the look returned -1.
    if (bits > 0) pack_read_advance(b, bits);
    return r;
}

int32_t oggpackB_read1(oggpack *b) {
    int32_t r = oggpackB_look1(b);
    pack_read_advance(b, 1);
    return r;
}

}  // extern "C"
