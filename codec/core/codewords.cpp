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
        for (int j = length + 1; j < 33; ++j) {
            if ((next[j] >> 1) != entry) break;
            entry = next[j];
            next[j] = next[j - 1] << 1;
        }
    }
    return words;
}

uint32_t reverse_codeword(uint32_t word, int length) {
    uint32_t out = 0;
    for (int i = 0; i < length; ++i) {
        out = (out << 1) | (word & 1);
        word >>= 1;
    }
    return out;
}

}  // namespace melod
