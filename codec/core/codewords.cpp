// Canonical prefix codewords from a list of codeword lengths.
#include <cstdlib>

#include "codec/core/codebook.h"

namespace melod {

uint32_t *make_codewords(const int32_t *lengths, int32_t entries) {
    if (entries < 0) return nullptr;
    auto *words = static_cast<uint32_t *>(std::calloc(entries > 0 ? entries : 1, sizeof(uint32_t)));
    // next[L]: the smallest free codeword of length L (64 bits wide, so that
    // running out of codewords of length 32 is seen too).
    uint64_t next[33] = {};
    // Lengths above the longest one used are never asked for: their free
    // nodes need no upkeep.
    int longest = 0;
    for (int32_t i = 0; i < entries; ++i) longest = lengths[i] > longest && lengths[i] <= 32 ? lengths[i] : longest;
    for (int32_t i = 0; i < entries; ++i) {
        const int length = lengths[i];
        if (length == 0) continue;
        if (length < 0 || length > 32) {
            std::free(words);
            return nullptr;
        }
        uint64_t entry = next[length];
        if (entry >> length) {  // every codeword of this length is taken
            std::free(words);
            return nullptr;
        }
        words[i] = static_cast<uint32_t>(entry);

        // The taken node's path upwards: a left child frees its right sibling;
        // a right child sends the next free node of its length below the next
        // free node one level up.
        for (int j = length; j > 0; --j) {
            if (next[j] & 1) {
                if (j == 1)
                    ++next[1];
                else
                    next[j] = next[j - 1] << 1;
                break;
            }
            ++next[j];
        }
        // Longer lengths whose next free node hung below the taken node move
        // below the new free node.
        for (int j = length + 1; j <= longest; ++j) {
            if ((next[j] >> 1) != entry) break;
            entry = next[j];
            next[j] = next[j - 1] << 1;
        }
    }
    return words;
}

namespace {

// Each byte with its bits in reverse order.
constexpr unsigned char reversed_byte(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    return static_cast<unsigned char>(r);
}
struct byte_reversal {
    unsigned char of[256];
    constexpr byte_reversal() : of() {
        for (unsigned b = 0; b < 256; ++b) of[b] = reversed_byte(b);
    }
};
constexpr byte_reversal kReversed;

}  // namespace

uint32_t reverse_codeword(uint32_t word, int length) {
    if (length <= 0) return 0;
    if (length < 32) word &= (1u << length) - 1;
    // All 32 bits reversed byte by byte, then moved down.
    const uint32_t all = static_cast<uint32_t>(kReversed.of[word & 0xff]) << 24 |
                         static_cast<uint32_t>(kReversed.of[(word >> 8) & 0xff]) << 16 |
                         static_cast<uint32_t>(kReversed.of[(word >> 16) & 0xff]) << 8 |
                         static_cast<uint32_t>(kReversed.of[word >> 24]);
    return length >= 32 ? all : all >> (32 - length);
}

}  // namespace melod
