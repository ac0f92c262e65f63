#include "examples/noise_shaping.h"

#include <algorithm>
#include <cmath>
#include <complex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    : filter_(shaping_filter(rate)), channels_(std::max(channels, 1)), history_(filter_.size() - 1),
      errors_(static_cast<size_t>(channels_) * 2 * history_, 0.0), newest_(static_cast<size_t>(channels_), 0) {}

namespace {

// floor(w) for |w| < 2^51, exactly. Adding and taking away 1.5 * 2^52 rounds
// w to the nearest integer; one less when that lies above w. On SSE2 the
// comparison is a mask, not a branch: its outcome is a coin toss per sample,
// and a mispredicted branch costs more than the whole rounding.
inline double floor_in_range(double w) {
    constexpr double kRound = 6755399441055744.0;
    const double nearest = (w + kRound) - kRound;
#if defined(__SSE2__)
    const __m128d n = _mm_set_sd(nearest);
    const __m128d above = _mm_and_pd(_mm_cmpgt_sd(n, _mm_set_sd(w)), _mm_set_sd(1.0));
    return _mm_cvtsd_f64(_mm_sub_sd(n, above));
#else
    return nearest > w ? nearest - 1.0 : nearest;
#endif
}

// One shaped sample: the wanted value (the sample plus the filtered errors,
// summed newest error first), rounded and clipped; `error` receives the
// rounding error to feed back (0 after clipping). Rounds exactly as
// clamp(floor(wanted + 0.5), -32768, 32767), without a library call.
inline int16_t shape_one(float x, const double *coefficients, const double *errors, size_t history,
                         double *error) {
    double wanted = std::isfinite(x) ? static_cast<double>(x) * 32768.0 : 0.0;
    for (size_t k = 0; k < history; ++k) wanted += coefficients[k] * errors[k];
    const double w = wanted + 0.5;
    double rounded;
    if (w >= 32767.0) {
        rounded = 32767.0;
    } else if (w < -32768.0) {
        rounded = -32768.0;
    } else {
        rounded = floor_in_range(w);
    }
    // Rounding leaves at most half a step; more means the sample was
    // clipped, and that error is not passed on.
    const double diff = rounded - wanted;
    *error = std::fabs(diff) <= 0.5 ? diff : 0.0;
    return static_cast<int16_t>(rounded);
}

}  // namespace

// The channels are shaped side by side, frame by frame: each channel's
// filter sum is one long chain of dependent additions (its order fixes the
// output), and the chains of different channels overlap in the processor.
template <size_t kHistory>
void NoiseShaper::convert_fixed(const float *const *pcm, long frames, int16_t *out) {
    const size_t history = kHistory ? kHistory : history_;
    const double *coefficients = filter_.data() + 1;
    const size_t channels = static_cast<size_t>(channels_);
    for (long i = 0; i < frames; ++i) {
        int16_t *frame = out + static_cast<size_t>(i) * channels;
        for (size_t ch = 0; ch < channels; ++ch) {
            double *ring = errors_.data() + ch * 2 * history;
            size_t &newest = newest_[ch];
            double error;
            frame[ch] = shape_one(pcm[ch][i], coefficients, ring + newest, history, &error);
            if (history > 0) {
                newest = newest ? newest - 1 : history - 1;
                ring[newest] = error;
                ring[newest + history] = error;
            }
        }
    }
}

// Mono and stereo with the default filter: the error histories live in local
// variables for the whole call, so the newest error goes from one sample's
// rounding to the next sample's sum without a trip through memory.
template <size_t kChannels, size_t kHistory>
void NoiseShaper::convert_local(const float *const *pcm, long frames, int16_t *out) {
    double history[kChannels][kHistory];
    for (size_t ch = 0; ch < kChannels; ++ch) {
        const double *ring = errors_.data() + ch * 2 * kHistory + newest_[ch];
        for (size_t k = 0; k < kHistory; ++k) history[ch][k] = ring[k];
    }
    const double *coefficients = filter_.data() + 1;
    for (long i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < kChannels; ++ch) {
            double error;
            out[static_cast<size_t>(i) * kChannels + ch] =
                shape_one(pcm[ch][i], coefficients, history[ch], kHistory, &error);
            for (size_t k = kHistory - 1; k > 0; --k) history[ch][k] = history[ch][k - 1];
            history[ch][0] = error;
        }
    }
    for (size_t ch = 0; ch < kChannels; ++ch) {
        double *ring = errors_.data() + ch * 2 * kHistory;
        newest_[ch] = 0;
        for (size_t k = 0; k < kHistory; ++k) ring[k] = ring[k + kHistory] = history[ch][k];
    }
}

void NoiseShaper::convert(const float *const *pcm, long frames, int16_t *out) {
    // The filter of shaping_filter's default length, with its loops unrolled.
    if (history_ == 11 && channels_ == 2) {
        convert_local<2, 11>(pcm, frames, out);
    } else if (history_ == 11 && channels_ == 1) {
        convert_local<1, 11>(pcm, frames, out);
    } else if (history_ == 11) {
        convert_fixed<11>(pcm, frames, out);
    } else {
        convert_fixed<0>(pcm, frames, out);
    }
}

}  // namespace examples
