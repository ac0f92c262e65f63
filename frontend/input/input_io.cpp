/*
 * Gives the container readers short-count reads and forward skips that work on files and pipes,
 * and words the warnings about short or damaged input.
 */
#include "frontend/input/input_io.h"

#include <climits>

#include "frontend/messages.h"

namespace trellic {

size_t read_bytes(FILE *in, void *into, size_t count) {
    if (count == 0) return 0;
    return std::fread(into, 1, count, in);
}

bool skip_forward(FILE *in, uint64_t count) {
    if (count == 0) return true;
    // The range test keeps the cast to long from overflowing. A pipe refuses the seek, and the
    // bytes are then read and discarded below.
    if (count <= uint64_t(LONG_MAX) && std::fseek(in, long(count), SEEK_CUR) == 0) return true;
    unsigned char scrap[1024];
    // Skipping 2500 bytes this way asks for 1024, 1024 and 452; a short read just leaves more for
    // the next pass.
    while (count > 0) {
        size_t piece = count < sizeof scrap ? size_t(count) : sizeof scrap;
        size_t got = std::fread(scrap, 1, piece, in);
        if (got == 0) return false;
        count -= got;
    }
    return true;
}

const char *input_display_name(const encode_options *opt) {
    return opt && opt->input_name ? opt->input_name : "(stdin)";
}

void warn_input_short(const encode_options *opt, int64_t delivered, int64_t stated) {
    std::fprintf(messages(),
                 "WARNING: Input file \"%s\" ends early: %lld of %lld sample frames read; "
                 "encoding what was read\n",
                 input_display_name(opt), static_cast<long long>(delivered),
                 static_cast<long long>(stated));
}

void warn_input_damaged(const encode_options *opt) {
    std::fprintf(messages(),
                 "WARNING: Input file \"%s\" is damaged: data that could not be decoded was "
                 "skipped\n",
                 input_display_name(opt));
}

}  // namespace trellic
