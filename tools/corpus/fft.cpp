/*
 * Computes an unnormalised forward transform in place: samples are first put in bit-reversed
 * order, then merged by butterflies over spans that double until they cover the array.
 */
#include "tools/corpus/fft.h"

#include <cmath>

namespace corpus {

void fft(std::vector<std::complex<double>> &x) {
    const size_t n = x.size();
    // j tracks i with its bits reversed: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w(std::cos(-2 * M_PI / len), std::sin(-2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

}  // namespace corpus
