// Bit packer operations that do not depend on the bit order: set-up and
// release, storage growth, positions and counters. Both families export them.
#include <cstdlib>
#include <cstring>

#include "codec/ogg/bitpack_internal.h"

namespace melod {

// Manages the storage and position of a bit packer record for both bit orders. The position is
// held twice, as byte_pos with bit_pos and as the cursor pointer, and code that moves one must
// move the other. Writers own heap storage that may move or vanish when it grows, while readers
// borrow the caller's bytes, so only writers may be cleared with writeclear.
bool pack_grow(oggpack *b, int64_t new_capacity) {
    void *grown = nullptr;
    // A size beyond the 32-bit capacity field takes the same path as a failed realloc, which
    // leaves the old block allocated and so needs the free below.
    if (new_capacity <= INT32_MAX) grown = std::realloc(b->data, static_cast<size_t>(new_capacity));
    if (!grown) {
        std::free(b->data);
        std::memset(b, 0, sizeof *b);
        return false;
    }
    b->data = static_cast<unsigned char *>(grown);
    // The block may have moved, so the old cursor is no longer valid.
    b->cursor = b->data + b->byte_pos;
    b->capacity = static_cast<int32_t>(new_capacity);
    return true;
}

bool pack_truncate_position(oggpack *b, int32_t bits) {
    if (!b->data || bits < 0) return false;
    int64_t used = static_cast<int64_t>(b->byte_pos) * 8 + b->bit_pos;
    if (bits > used) return false;
    // 21 bits give byte 2, bit 5. Stale bits in that byte are left for the caller to mask, since
    // each bit order keeps a different end.
    b->byte_pos = bits >> 3;
    b->bit_pos = bits & 7;
    b->cursor = b->data + b->byte_pos;
    return true;
}

bool pack_copy_aligned(oggpack *b, const unsigned char *source, int32_t q) {
    if (!b->data) return false;
    int64_t end = static_cast<int64_t>(b->byte_pos) + q;
    // One byte beyond the copy is reserved for the zero that later writes OR into. At byte 250
    // with capacity 256, copying 10 bytes grows the storage to 516.
    if (end + 1 >= b->capacity && !pack_grow(b, end + pack_growth_step)) return false;
    if (q > 0) std::memcpy(b->cursor, source, static_cast<size_t>(q));
    b->cursor += q;
    b->byte_pos += q;
    *b->cursor = 0;
    return true;
}

}  // namespace melod

using namespace melod;

extern "C" {

void oggpack_writeinit(oggpack *b) {
    std::memset(b, 0, sizeof *b);
    b->data = static_cast<unsigned char *>(std::malloc(pack_growth_step));
    if (!b->data) return;
    b->cursor = b->data;
    // Only the first byte needs clearing; writes clear each following byte as they reach it.
    b->data[0] = 0;
    b->capacity = pack_growth_step;
}

void oggpack_reset(oggpack *b) {
    // Storage and capacity are kept for reuse.
    b->cursor = b->data;
    b->byte_pos = 0;
    b->bit_pos = 0;
    if (b->data) b->data[0] = 0;
}

void oggpack_writeclear(oggpack *b) {
    std::free(b->data);
    std::memset(b, 0, sizeof *b);
}

void oggpack_readinit(oggpack *b, unsigned char *bytes, int32_t count) {
    std::memset(b, 0, sizeof *b);
    b->data = b->cursor = bytes;
    // With capacity 0, every read of one or more bits returns -1.
    b->capacity = bytes && count > 0 ? count : 0;
}

void oggpack_adv(oggpack *b, int bits) {
    if (bits > 0) pack_read_advance(b, bits);
}

void oggpack_adv1(oggpack *b) { pack_read_advance(b, 1); }

// A partly used byte counts as whole: byte 2, bit 3 gives 3.
int32_t oggpack_bytes(oggpack *b) { return b->byte_pos + ((b->bit_pos + 7) >> 3); }

// Computed in 64 bits: a writer of more than 256 MiB wraps instead of
// overflowing.
int32_t oggpack_bits(oggpack *b) {
    return static_cast<int32_t>(static_cast<int64_t>(b->byte_pos) * 8 + b->bit_pos);
}

unsigned char *oggpack_get_buffer(oggpack *b) { return b->data; }

void oggpackB_writeinit(oggpack *b) { oggpack_writeinit(b); }
void oggpackB_reset(oggpack *b) { oggpack_reset(b); }
void oggpackB_writeclear(oggpack *b) { oggpack_writeclear(b); }
void oggpackB_readinit(oggpack *b, unsigned char *bytes, int32_t count) {
    oggpack_readinit(b, bytes, count);
}
void oggpackB_adv(oggpack *b, int bits) { oggpack_adv(b, bits); }
void oggpackB_adv1(oggpack *b) { oggpack_adv1(b); }
int32_t oggpackB_bytes(oggpack *b) { return oggpack_bytes(b); }
int32_t oggpackB_bits(oggpack *b) { return oggpack_bits(b); }
unsigned char *oggpackB_get_buffer(oggpack *b) { return oggpack_get_buffer(b); }

}  // extern "C"
