// Page checksum: CRC-32 with generator polynomial 0x04C11DB7, most
// significant bit first, initial value 0, no final inversion.
//
// crc32_update is the one entry point; it runs the sliced formulation (eight
// bytes per step through eight derived tables). crc32_update_bytewise is the
// plain one-table form, kept as the reference the sliced form must match.
#ifndef MELOD_OGG_CRC_H
#define MELOD_OGG_CRC_H

#include <cstddef>
#include <cstdint>

namespace melod {

uint32_t crc32_update_bytewise(uint32_t crc, const unsigned char *bytes, size_t count);
uint32_t crc32_update_sliced(uint32_t crc, const unsigned char *bytes, size_t count);

inline uint32_t crc32_update(uint32_t crc, const unsigned char *bytes, size_t count) {
    return crc32_update_sliced(crc, bytes, count);
}

// Checksum of a page: the header (whose bytes 22-25 must already be zero)
// followed by the body.
uint32_t page_crc(const unsigned char *header, int32_t header_len, const unsigned char *body,
                  int32_t body_len);

// Writes `crc` little-endian into bytes 22-25 of a page header.
void store_page_crc(unsigned char *header, uint32_t crc);

}  // namespace melod

#endif
