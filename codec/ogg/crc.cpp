// CRC-32 of Ogg pages. The tables are computed at compile time from the
// polynomial: table 0 holds the register after shifting byte i through it,
// table k the same value advanced by k further zero bytes.
#include "codec/ogg/crc.h"

#include <array>

#include "codec/ogg/stream_internal.h"

namespace melod {
namespace {

// Computes page checksums by table lookup, eight bytes per step with a bytewise tail. Each update
// takes the register and returns it, so separate buffers can be chained as if they were one. The
// checksum is stored in the header only after it has been computed over that header.
constexpr uint32_t crc_polynomial = 0x04c11db7u;

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i << 24;
        // For i = 1, seven shifts bring the bit to the top; the eighth drops it and XORs in the
        // polynomial, so entry 1 is the polynomial itself.
        for (int bit = 0; bit < 8; bit++) r = (r & 0x80000000u) ? (r << 1) ^ crc_polynomial : r << 1;
        t[0][i] = r;
    }
    // Each table is built from the one before it, so k must rise from 1.
    for (size_t k = 1; k < t.size(); k++)
        for (size_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

// Entry 2 is the polynomial doubled, and entry 3 is the XOR of entries 1 and 2.
static_assert(crc_tables[0][1] == 0x04c11db7u && crc_tables[0][2] == 0x09823b6eu &&
              crc_tables[0][3] == 0x0d4326d9u);

inline uint32_t load_be32(const unsigned char *p) {
    // Assembled from bytes, so neither host byte order nor alignment matters.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

uint32_t crc32_update_bytewise(uint32_t crc, const unsigned char *bytes, size_t count) {
    const auto &t = crc_tables[0];
    for (size_t i = 0; i < count; i++) crc = (crc << 8) ^ t[(crc >> 24) ^ bytes[i]];
    return crc;
}

uint32_t crc32_update_sliced(uint32_t crc, const unsigned char *bytes, size_t count) {
    const auto &t = crc_tables;
    while (count >= 8) {
        // The register is 32 bits wide and so mixes with the first four bytes only. The first byte
        // has seven more behind it and uses table 7; the last uses table 0.
        uint32_t hi = crc ^ load_be32(bytes);
        uint32_t lo = load_be32(bytes + 4);
        crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xff] ^ t[5][(hi >> 8) & 0xff] ^ t[4][hi & 0xff] ^
              t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xff] ^ t[1][(lo >> 8) & 0xff] ^ t[0][lo & 0xff];
        bytes += 8;
        count -= 8;
    }
    // Handles the last 0 to 7 bytes.
    return crc32_update_bytewise(crc, bytes, count);
}

uint32_t page_crc(const unsigned char *header, int32_t header_len, const unsigned char *body,
                  int32_t body_len) {
    uint32_t crc = 0;
    // A null or empty part leaves the register unchanged.
    if (header && header_len > 0) crc = crc32_update(crc, header, static_cast<size_t>(header_len));
    if (body && body_len > 0) crc = crc32_update(crc, body, static_cast<size_t>(body_len));
    return crc;
}

void store_page_crc(unsigned char *header, uint32_t crc) {
    store_le32(header + 22, crc);
}

}  // namespace melod
