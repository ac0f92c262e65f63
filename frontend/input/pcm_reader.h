// The sample reader shared by WAV, AIFF/AIFC and headerless input: turns
// interleaved integer or float PCM bytes into one float buffer per channel.
#ifndef TRELLIC_PCM_READER_H
#define TRELLIC_PCM_READER_H

#include <cstdint>
#include <cstdio>

#include "frontend/encode_options.h"

namespace trellic {

struct pcm_reader {
    int16_t channels;
    int16_t bits;              // 8, 16, 24 for integer data; 32 for float data
    int64_t total_frames;      // 0: no limit, read to the end of the input
    int64_t delivered;         // frames handed out so far
    FILE *file;                // not owned
    int16_t big_endian;        // sample byte order
    int16_t signed_8bit;       // 8-bit samples are two's complement (AIFF), not offset by 128
    const encode_options *owner;  // the record the reader was opened for (its input name)
    int16_t warned;            // the early-end warning has been printed
    unsigned char *bytes;      // read area, allocated on first use
    int32_t bytes_frames;      // frames the read area holds
};

// A zeroed reader on `in` with `channels` and `bits`, owned by `opt`'s input.
pcm_reader *pcm_reader_create(FILE *in, const encode_options *opt, int32_t channels,
                              int32_t bits);

// Headerless input: channels, rate and the raw_* fields were filled by the
// driver. Always succeeds; the reader is released with pcm_close.
int raw_open(FILE *in, encode_options *opt);

// Read callbacks over a pcm_reader: integer PCM (8, 16 or 24 bits) and
// little-endian 32-bit IEEE float (non-finite values become 0.0).
int32_t read_pcm_frames(void *reader, float **buffers, int32_t n);
int32_t read_float_frames(void *reader, float **buffers, int32_t n);

void pcm_close(void *reader);

}  // namespace trellic

#endif
