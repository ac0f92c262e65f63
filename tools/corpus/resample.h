// Rational sample-rate conversion with a Kaiser-windowed sinc (about 100 dB
// stop band; pass band to 0.91 of the lower Nyquist frequency, stop band from
// the lower Nyquist frequency on), and the 4x interpolation of true peaks.
#ifndef TOOLS_CORPUS_RESAMPLE_H
#define TOOLS_CORPUS_RESAMPLE_H

#include <vector>

namespace corpus {

// Output frames: round(frames * to / from). Output sample j lies at input
// time j * from / to.
std::vector<float> resample(const std::vector<float> &in, int from, int to);
// The modified Bessel function of order zero (Kaiser windows).
double bessel_i0(double x);
// Largest magnitude of the signal between its samples (4x oversampled).
double true_peak(const std::vector<float> &x);

}  // namespace corpus

#endif
