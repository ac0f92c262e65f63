// Stream state shared by the encoder and the decoder: the initialisation
// common to both directions and access to the stream's windows.
#ifndef MELOD_CORE_STATE_H
#define MELOD_CORE_STATE_H

#include "codec/core/backend.h"
#include "melod/codec.h"

namespace melod {

// Sets up the state common to encoding and decoding: zeroes the vorbis_dsp,
// allocates the backend, mode bits, MDCT tables (for the block sizes shifted
// right by the half-rate flag), window selection, codebooks (built for
// encoding or for decoding when the setup has none yet), the PCM buffers with
// their lead-in, and the floor and residue lookups. Encoding also builds the
// FFT tables and the psychoacoustic lookups and sets `analysis`. Returns 0,
// or 1 (leaving the vorbis_dsp untouched) when the info has no setup.
// A setup whose block sizes are not powers of two from 64 to 8192 (short not
// above long), or a stream without channels, counts as missing.
int dsp_shared_init(vorbis_dsp *v, vorbis_info *vi, bool encoding);
bool setup_is_usable(const vorbis_info *vi);

// Rising half window of block size flag `which` (block_sizes[which] >>
// halfrate samples long, half that many values), or null when that size has
// no window table.
const float *dsp_window(const vorbis_dsp *v, int which);

}  // namespace melod

#endif
