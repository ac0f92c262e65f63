// Byte-level helpers shared by the container readers: whole reads, forward
// skips that also work on pipes, and the byte orders of the file headers.
#ifndef TRELLIC_INPUT_IO_H
#define TRELLIC_INPUT_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frontend/encode_options.h"

namespace trellic {

// Reads up to `count` bytes; returns how many arrived (short only at end of
// input or on an error).
size_t read_bytes(FILE *in, void *into, size_t count);

// Moves `count` bytes forward: a seek where the input allows it, otherwise
// reading and discarding in pieces of at most 1024 bytes. Returns false when
// such a read returns nothing before `count` bytes were passed. Never moves
// backwards.
bool skip_forward(FILE *in, uint64_t count);

inline uint32_t get_le16(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t get_le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t get_be16(const unsigned char *p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
inline uint32_t get_be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The name of the input in messages: its file name, or "(stdin)".
const char *input_display_name(const encode_options *opt);

// The warnings printed once when an input turns out to be damaged; the
// samples that could be read are still encoded.
void warn_input_short(const encode_options *opt, int64_t delivered, int64_t stated);
void warn_input_damaged(const encode_options *opt);

}  // namespace trellic

#endif
