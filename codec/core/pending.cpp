// Placeholders for internal operations whose real definitions have not landed
// yet, so that the library links while its parts are being written. Whoever
// lands the real definition deletes its placeholder here; this file goes away
// once it is empty.
#include <cstring>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

namespace melod {

// decode (codebook decode tables): none built yet.
int codebook_init_decode(codebook *book, const static_codebook *source) {
    std::memset(book, 0, sizeof *book);
    book->template_ = source;
    book->dim = source->dim;
    book->entries = source->entries;
    return 0;
}

}  // namespace melod
