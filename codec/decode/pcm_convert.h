// Conversion of decoded float samples to interleaved 8- or 16-bit integers
// for ov_read: scaled, limited to the integer range (NaN becomes 0) and
// rounded to the nearest integer, halves to even.
#ifndef MELOD_DECODE_PCM_CONVERT_H
#define MELOD_DECODE_PCM_CONVERT_H

namespace melod {

// Writes `frames` frames of `channels` channels from pcm[c][0 ..] to out:
// `word` bytes per sample (1 or 2), signed or offset to unsigned, 16-bit
// values big- or little-endian.
void pcm_to_integers(float *const *pcm, int channels, long frames, int word, bool sgned, bool big,
                     unsigned char *out);
// The same one value at a time (the SSE2 path gives the same bytes).
void pcm_to_integers_portable(float *const *pcm, int channels, long frames, int word, bool sgned, bool big,
                              unsigned char *out);

}  // namespace melod

#endif
