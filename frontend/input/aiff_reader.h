// AIFF and AIFF-C input: 8- or 16-bit integer PCM, big-endian or (AIFF-C
// "sowt") little-endian.
#ifndef TRELLIC_AIFF_READER_H
#define TRELLIC_AIFF_READER_H

#include <cstdint>
#include <cstdio>

#include "frontend/encode_options.h"

namespace trellic {

// "FORM" at byte 0, "AIF" at byte 8 and "C" or "F" at byte 11.
int aiff_identify(const unsigned char *bytes, int32_t length);
// Called with the input just after the 12-byte FORM header; byte 11 of the
// probe tells AIFF-C from AIFF. Installs a pcm_reader (released with pcm_close).
int aiff_open(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length);

// The sample rate field, an 80-bit IEEE extended number (big-endian),
// truncated toward zero. False when it is not finite or not below 2^31.
bool aiff_rate_from_extended(const unsigned char bytes[10], int32_t *rate);

}  // namespace trellic

#endif
