// Helpers of the decoder tests: whole-file decoding through the file reader
// from memory, and the conformance vectors.
#ifndef MELOD_TESTS_DECODE_TEST_UTIL_H
#define MELOD_TESTS_DECODE_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "melod/file.h"

namespace decode_test {

// A byte source in memory behind the reader's callbacks.
struct MemorySource {
    std::string bytes;
    int64_t position = 0;
    bool seekable = true;
    int fail_reads_after = -1;  // reads that succeed before every read fails (-1: never)
    int reads = 0;
};

ov_callbacks memory_callbacks(bool seekable);

// Opens `source` (which must outlive the file).
int open_memory(MemorySource *source, ov_file *vf);

// Decoded samples, interleaved.
struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// Reads everything with ov_read_float; holes are skipped. Returns the last
// result (0 at a clean end).
long read_all(ov_file *vf, Decoded *out, int chunk = 4096);

// Encodes a synthetic clip (tones, a chirp and noise bursts) with the
// library's encoder in quality mode; empty when the encoder refuses. A
// non-empty `comment` goes into the comment header as one entry; `scale`
// multiplies every sample; `noise` adds white noise of that amplitude
// throughout.
std::string encode_clip(int channels, int rate, float quality, double seconds, int serial,
                        const std::string &comment = {}, float scale = 1.0f, float noise = 0.0f);

// The conformance vector names (empty when the folder is absent).
std::vector<std::string> vector_names();
std::string vector_path(const std::string &name);       // NAME.oga
std::string reference_path(const std::string &name);    // NAME.ref.wav

}  // namespace decode_test

#endif
