// Names of the built-in codebooks, as the table generator knows them.
#ifndef TRELLIC_TOOLS_BOOK_NAMES_H
#define TRELLIC_TOOLS_BOOK_NAMES_H

#include "codec/core/codebook.h"

namespace trainer {

struct BookName {
    const melod::static_codebook *book;
    const char *name;
};

extern const BookName kBookNames[];
extern const int kBookNameCount;

}  // namespace trainer

#endif
