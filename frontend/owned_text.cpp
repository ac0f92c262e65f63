/*
 * Allocates one byte more than the text for its terminator; a length of 0 gives an empty string,
 * not null.
 */
#include "frontend/owned_text.h"

#include <cstdlib>

namespace trellic {

char *copy_text(const char *text, size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy) std::abort();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace trellic
