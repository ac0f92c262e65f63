// In-place radix-2 complex FFT for the corpus analysis.
#ifndef TOOLS_CORPUS_FFT_H
#define TOOLS_CORPUS_FFT_H

#include <complex>
#include <vector>

namespace corpus {

void fft(std::vector<std::complex<double>> &x);  // size a power of two

}  // namespace corpus

#endif
