// RIFF WAVE input: integer PCM of 8, 16 or 24 bits and 32-bit IEEE float.
#ifndef TRELLIC_WAV_READER_H
#define TRELLIC_WAV_READER_H

#include <cstdint>
#include <cstdio>

#include "frontend/encode_options.h"

namespace trellic {

// "RIFF" at byte 0 and "WAVE" at byte 8.
int wav_identify(const unsigned char *bytes, int32_t length);
// Called with the input just after the 12-byte RIFF header; walks the chunks
// to the sample data and installs a pcm_reader (released with pcm_close).
int wav_open(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length);

}  // namespace trellic

#endif
