// Encodes one prepared input into one Ogg Vorbis stream.
#ifndef TRELLIC_ENCODE_FILE_H
#define TRELLIC_ENCODE_FILE_H

#include <ctime>

#include "frontend/encode_options.h"

namespace trellic {

// Returns 0 when the stream was completed, 1 on any failure. May set
// `quality_set` to 1 when no bitrate was requested.
int encode_file(encode_options *opt);

// Wall-clock time of one file in whole seconds.
struct encode_clock {
    std::time_t start;
};
void start_clock(encode_clock *clock);
// Whole seconds since start_clock, at least 1.0.
double elapsed_seconds(const encode_clock &clock);

}  // namespace trellic

#endif
