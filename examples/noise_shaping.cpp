#include "examples/noise_shaping.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace examples {

namespace {

using Complex = std::complex<double>;

void fft(std::vector<Complex> *data, bool inverse) {
    std::vector<Complex> &a = *data;
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const Complex step = std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            Complex w = 1.0;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    if (inverse) {
        for (Complex &x : a) x /= static_cast<double>(n);
    }
}

// Threshold of hearing in quiet, dB SPL, for a frequency in Hz (the usual
// fitted curve; held at its 20 Hz value below that).
double threshold_in_quiet_db(double hz) {
    const double k = std::max(hz, 20.0) / 1000.0;
    return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * std::pow(k, 4.0);
}

}  // namespace

std::vector<double> shaping_filter(int rate, int taps, double span_db) {
    constexpr int kPoints = 1024;
    taps = std::clamp(taps, 1, kPoints / 2);
    // Wanted log magnitude on the whole circle (symmetric), from the threshold
    // curve clipped to the span and shifted to a zero mean.
    std::vector<double> level(kPoints);
    double lowest = INFINITY;
    for (int i = 0; i < kPoints; ++i) {
        const int bin = i <= kPoints / 2 ? i : kPoints - i;
        level[i] = threshold_in_quiet_db((bin + 0.5) * rate / static_cast<double>(kPoints));
        lowest = std::min(lowest, level[i]);
    }
    double mean = 0;
    for (double &l : level) {
        l = std::min(l, lowest + span_db);
        mean += l;
    }
    mean /= kPoints;
    // Minimum phase by the folded real cepstrum of the log magnitude.
    std::vector<Complex> c(kPoints);
    for (int i = 0; i < kPoints; ++i) c[i] = (level[i] - mean) * std::log(10.0) / 20.0;
    fft(&c, true);
    for (int i = 1; i < kPoints / 2; ++i) {
        c[i] *= 2.0;
        c[kPoints - i] = 0.0;
    }
    fft(&c, false);
    for (Complex &x : c) x = std::exp(x);
    fft(&c, true);
    std::vector<double> filter(taps);
    for (int i = 0; i < taps; ++i) filter[i] = c[i].real() / c[0].real();
    return filter;
}

NoiseShaper::NoiseShaper(int rate, int channels)
    : filter_(shaping_filter(rate)), channels_(std::max(channels, 1)),
      errors_(static_cast<size_t>(channels_) * (filter_.size() - 1), 0.0) {}

void NoiseShaper::convert(const float *const *pcm, long frames, int16_t *out) {
    const size_t history = filter_.size() - 1;
    for (int ch = 0; ch < channels_; ++ch) {
        double *err = errors_.data() + static_cast<size_t>(ch) * history;
        for (long i = 0; i < frames; ++i) {
            const float x = pcm[ch][i];
            double wanted = std::isfinite(x) ? static_cast<double>(x) * 32768.0 : 0.0;
            for (size_t k = 0; k < history; ++k) wanted += filter_[k + 1] * err[k];
            const double rounded = std::clamp(std::floor(wanted + 0.5), -32768.0, 32767.0);
            // Rounding leaves at most half a step; more means the sample was
            // clipped, and that error is not passed on.
            const double diff = rounded - wanted;
            const double e = std::fabs(diff) <= 0.5 ? diff : 0.0;
            for (size_t k = history; k > 1; --k) err[k - 1] = err[k - 2];
            if (history > 0) err[0] = e;
            out[static_cast<size_t>(i) * static_cast<size_t>(channels_) + static_cast<size_t>(ch)] =
                static_cast<int16_t>(rounded);
        }
    }
}

}  // namespace examples
