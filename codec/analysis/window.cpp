// Block windows: the constant tables, the per-stream computation of the
// tuned build, and the shaping of one block by its neighbours' overlaps.
#include <cmath>

#include "codec/analysis/transforms.h"
#include "codec/analysis/window_tables.h"

namespace melod {

const float *window_table(int k) {
    if (k < 0 || k > 7) return nullptr;
    return window_tables[k];
}

void window_compute(float *w, int n) {
    // The same curve as the constant tables, evaluated in single precision:
    // every intermediate value is a float (the sines are taken in double and
    // rounded back), with the float values of pi and pi/2.
    const float pi = 3.1415927f;
    const float half_pi = 1.5707964f;
    const int half = n / 2;
    const float step = 1.f / static_cast<float>(half);
    for (int i = 0; i < half; ++i) {
        const float x = (static_cast<float>(i) + .5f) * step * pi * .5f;
        const float s = static_cast<float>(std::sin(static_cast<double>(x)));
        const float y = s * s * half_pi;
        w[i] = static_cast<float>(std::sin(static_cast<double>(y)));
    }
}

void window_apply_tables(float *pcm, const float *const windows[2], const int32_t block_sizes[2],
                         int prev_w, int cur_w, int next_w) {
    // A short block only ever overlaps its neighbours by a short window.
    if (cur_w == 0) prev_w = next_w = 0;
    const int n = block_sizes[cur_w];
    const int ln = block_sizes[prev_w];
    const int rn = block_sizes[next_w];
    const float *left = windows[prev_w];
    const float *right = windows[next_w];

    const int left_begin = n / 4 - ln / 4;
    const int left_end = left_begin + ln / 2;
    const int right_begin = n / 2 + n / 4 - rn / 4;
    const int right_end = right_begin + rn / 2;

    int i = 0;
    for (; i < left_begin; ++i) pcm[i] = 0.f;
    for (int p = 0; i < left_end; ++i, ++p) pcm[i] *= left[p];
    for (i = right_begin; i < right_end; ++i) pcm[i] *= right[right_end - 1 - i];
    for (; i < n; ++i) pcm[i] = 0.f;
}

void window_apply(float *pcm, const int32_t window_shift[2], const int32_t block_sizes[2],
                  int prev_w, int cur_w, int next_w) {
    const float *const windows[2] = {window_table(window_shift[0]), window_table(window_shift[1])};
    window_apply_tables(pcm, windows, block_sizes, prev_w, cur_w, next_w);
}

}  // namespace melod
