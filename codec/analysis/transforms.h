// Windows, MDCT and the real FFT of the analysis (the MDCT tables also serve
// the decoder's inverse transform).
#ifndef MELOD_ANALYSIS_TRANSFORMS_H
#define MELOD_ANALYSIS_TRANSFORMS_H

#include <cstdint>

namespace melod {

struct mdct_tables {
    int32_t n;
    int32_t log2n;
    float *trig;      // n + n/4 floats
    int32_t *bitrev;  // n/4 entries
    float scale;      // 4/n
};

struct rfft_tables {
    int32_t n;
    float *trig_cache;     // 3n floats: work buffer, then twiddles
    int32_t *split_cache;  // 32 ints: n, factor count, factors
};

void mdct_setup(mdct_tables *tables, int n);
void mdct_release(mdct_tables *tables);
// Forward MDCT: n windowed samples in, n/2 coefficients out (scaled by 4/n).
void mdct_transform(const mdct_tables *tables, const float *in, float *out);
// Inverse MDCT as the Vorbis I decoder defines it (unscaled): n/2 coefficients
// in, n time samples out (in and out may be the same buffer).
void mdct_backward(const mdct_tables *tables, const float *in, float *out);
// The same two transforms without the SSE2 paths (the same results bit for
// bit; kept for the tests that compare the two).
void mdct_transform_portable(const mdct_tables *tables, const float *in, float *out);
void mdct_backward_portable(const mdct_tables *tables, const float *in, float *out);

// Rising half window for block length 64 << k (k = 0..7), (64 << k) / 2 floats;
// null for k outside that range.
const float *window_table(int k);
// Shapes one block of one channel in place; the windows are the constant
// tables selected by window_shift (log2 of each block size minus 6).
void window_apply(float *pcm, const int32_t window_shift[2], const int32_t block_sizes[2],
                  int prev_w, int cur_w, int next_w);
// The same with the rising half windows given directly: windows[k] holds
// block_sizes[k] / 2 values.
void window_apply_tables(float *pcm, const float *const windows[2], const int32_t block_sizes[2],
                         int prev_w, int cur_w, int next_w);
// Computes the rising half window of a block of n samples into w (n/2 floats)
// in single precision, as the tuned build does for each stream.
void window_compute(float *w, int n);

void rfft_setup(rfft_tables *tables, int n);
void rfft_release(rfft_tables *tables);
void rfft_transform(rfft_tables *tables, float *data);
// The same without the SSE2 stages (the same results bit for bit).
void rfft_transform_portable(rfft_tables *tables, float *data);

}  // namespace melod

#endif
