// Owned copies of texts, for the records that release them with std::free.
// Running out of memory for a copy ends the program.
#ifndef TRELLIC_OWNED_TEXT_H
#define TRELLIC_OWNED_TEXT_H

#include <cstddef>
#include <cstring>

namespace trellic {

// The first `length` bytes of `text` and a terminating zero.
char *copy_text(const char *text, size_t length);

inline char *copy_text(const char *text) { return copy_text(text, std::strlen(text)); }

}  // namespace trellic

#endif
