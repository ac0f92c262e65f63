#include "examples/noise_shaping.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>
#elif defined(__SSE2__)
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

// The shaped rounding of the wanted value (the sample plus the filtered
// errors): clamp(floor(wanted + 0.5), -32768, 32767), without a library
// call; `error` receives the rounding error to feed back. Rounding leaves at
// most half a step; more means the sample was clipped, and that error is not
// passed on.
struct PortableRounding {
    static double round(double wanted, double *error) {
        const double w = wanted + 0.5;
        double rounded;
        if (w >= 32767.0) {
            rounded = 32767.0;
        } else if (w < -32768.0) {
            rounded = -32768.0;
        } else {
            rounded = floor_in_range(w);
        }
        const double diff = rounded - wanted;
        *error = std::fabs(diff) <= 0.5 ? diff : 0.0;
        return rounded;
    }
};

#if defined(__x86_64__) || defined(__i386__)
#define EXAMPLES_FLOOR_INSTRUCTION 1
// The same rounding with the processor's floor instruction (SSE4.1). The
// next sample's sum waits for this one's error, so only the floor and the
// difference stand between them; whether the value lies in range with an
// error of at most half a step (where both roundings agree) is a branch
// beside that chain, taken the other way only on clipping.
struct FloorInstructionRounding {
    __attribute__((target("sse4.1"))) static double round(double wanted, double *error) {
        const double w = wanted + 0.5;
        const double rounded = _mm_cvtsd_f64(_mm_floor_sd(_mm_setzero_pd(), _mm_set_sd(w)));
        const double diff = rounded - wanted;
        if (__builtin_expect(rounded >= -32768.0 && rounded <= 32767.0 && diff >= -0.5 && diff <= 0.5, 1)) {
            *error = diff;
            return rounded;
        }
        return PortableRounding::round(wanted, error);
    }
};
#endif

// One shaped sample: the sample plus the filtered errors, summed newest
// error first (this order fixes the output), then rounded.
template <class Rounding>
[[gnu::always_inline]] inline int16_t shape_one(float x, const double *coefficients, const double *errors,
                                                size_t history, double *error) {
    double wanted = std::isfinite(x) ? static_cast<double>(x) * 32768.0 : 0.0;
    for (size_t k = 0; k < history; ++k) wanted += coefficients[k] * errors[k];
    return static_cast<int16_t>(Rounding::round(wanted, error));
}

// The error histories of a shaper: per channel the last `history` errors
// twice over (2 * history values), so that the newest-first run starts at
// newest[ch] without being shifted.
struct ErrorRings {
    const double *coefficients;  // the filter without its leading 1
    double *errors;
    size_t *newest;
    size_t history;
    size_t channels;
};

// The channels are shaped side by side, frame by frame: each channel's
// filter sum is one long chain of dependent additions, and the chains of
// different channels overlap in the processor.
template <class Rounding, size_t kHistory>
[[gnu::always_inline]] inline void convert_fixed(const ErrorRings &r, const float *const *pcm, long frames,
                                                 int16_t *out) {
    const size_t history = kHistory ? kHistory : r.history;
    for (long i = 0; i < frames; ++i) {
        int16_t *frame = out + static_cast<size_t>(i) * r.channels;
        for (size_t ch = 0; ch < r.channels; ++ch) {
            double *ring = r.errors + ch * 2 * history;
            size_t &newest = r.newest[ch];
            double error;
            frame[ch] = shape_one<Rounding>(pcm[ch][i], r.coefficients, ring + newest, history, &error);
            if (history > 0) {
                newest = newest ? newest - 1 : history - 1;
                ring[newest] = error;
                ring[newest + history] = error;
            }
        }
    }
}

// Mono and stereo with the default filter. The newest error of each channel
// is also kept in a local variable: it goes from one sample's rounding
// straight into the next sample's sum (the first term of it), while the older
// ones, needed only later in the sum, are read from the rings.
template <class Rounding, size_t kChannels, size_t kHistory>
[[gnu::always_inline]] inline void convert_local(const ErrorRings &r, const float *const *pcm, long frames,
                                                 int16_t *out) {
    double *rings[kChannels];
    double last[kChannels];
    size_t newest[kChannels];
    for (size_t ch = 0; ch < kChannels; ++ch) {
        rings[ch] = r.errors + ch * 2 * kHistory;
        newest[ch] = r.newest[ch];
        last[ch] = rings[ch][newest[ch]];
    }
    const double *c = r.coefficients;
    for (long i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < kChannels; ++ch) {
            const float x = pcm[ch][i];
            const double *older = rings[ch] + newest[ch];
            double wanted = std::isfinite(x) ? static_cast<double>(x) * 32768.0 : 0.0;
            wanted += c[0] * last[ch];
            for (size_t k = 1; k < kHistory; ++k) wanted += c[k] * older[k];
            double error;
            out[static_cast<size_t>(i) * kChannels + ch] = static_cast<int16_t>(Rounding::round(wanted, &error));
            newest[ch] = newest[ch] ? newest[ch] - 1 : kHistory - 1;
            rings[ch][newest[ch]] = error;
            rings[ch][newest[ch] + kHistory] = error;
            last[ch] = error;
        }
    }
    for (size_t ch = 0; ch < kChannels; ++ch) r.newest[ch] = newest[ch];
}

// The filter of shaping_filter's default length has its loops unrolled.
template <class Rounding>
[[gnu::always_inline]] inline void convert_any(const ErrorRings &r, const float *const *pcm, long frames,
                                               int16_t *out) {
    if (r.history == 11 && r.channels == 2) {
        convert_local<Rounding, 2, 11>(r, pcm, frames, out);
    } else if (r.history == 11 && r.channels == 1) {
        convert_local<Rounding, 1, 11>(r, pcm, frames, out);
    } else if (r.history == 11) {
        convert_fixed<Rounding, 11>(r, pcm, frames, out);
    } else {
        convert_fixed<Rounding, 0>(r, pcm, frames, out);
    }
}

void convert_portable(const ErrorRings &r, const float *const *pcm, long frames, int16_t *out) {
    convert_any<PortableRounding>(r, pcm, frames, out);
}

#if EXAMPLES_FLOOR_INSTRUCTION
// Stereo with the default filter, both channels in one register: lane by
// lane the same operations in the same order as shape_one, with half the
// instructions, so that the two channels' chains overlap fully. The
// histories live for the call in one ring of channel pairs.
__attribute__((target("sse4.1"))) void convert_stereo_pairs(const ErrorRings &r, const float *const *pcm,
                                                            long frames, int16_t *out) {
    constexpr size_t kHistory = 11;
    __m128d ring[2 * kHistory];
    for (size_t k = 0; k < kHistory; ++k) {
        ring[k] = ring[k + kHistory] =
            _mm_set_pd(r.errors[2 * kHistory + r.newest[1] + k], r.errors[r.newest[0] + k]);
    }
    __m128d c[kHistory];
    for (size_t k = 0; k < kHistory; ++k) c[k] = _mm_set1_pd(r.coefficients[k]);
    const __m128d scale = _mm_set1_pd(32768.0), half = _mm_set1_pd(0.5);
    const __m128d largest_float = _mm_set1_pd(3.4028234663852886e38), sign = _mm_set1_pd(-0.0);
    const __m128d lowest = _mm_set1_pd(-32768.0), highest = _mm_set1_pd(32767.0);
    size_t newest = 0;
    __m128d last = ring[0];
    for (long i = 0; i < frames; ++i) {
        const __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(pcm[0] + i), _mm_load_ss(pcm[1] + i)));
        // Not finite (the magnitude is not at most the largest float): 0.
        const __m128d finite = _mm_cmple_pd(_mm_andnot_pd(sign, x), largest_float);
        __m128d wanted = _mm_and_pd(finite, _mm_mul_pd(x, scale));
        wanted = _mm_add_pd(wanted, _mm_mul_pd(c[0], last));
        const __m128d *older = ring + newest;
        for (size_t k = 1; k < kHistory; ++k) wanted = _mm_add_pd(wanted, _mm_mul_pd(c[k], older[k]));
        const __m128d rounded = _mm_floor_pd(_mm_add_pd(wanted, half));
        __m128d error = _mm_sub_pd(rounded, wanted);
        const __m128d usual = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(rounded, lowest), _mm_cmple_pd(rounded, highest)),
                                         _mm_cmple_pd(_mm_andnot_pd(sign, error), half));
        __m128i values = _mm_cvttpd_epi32(rounded);
        if (__builtin_expect(_mm_movemask_pd(usual) != 3, 0)) {
            // Clipping (or the rare rounding case): lane by lane as shape_one.
            double lanes[2], errors[2];
            _mm_storeu_pd(lanes, wanted);
            const int left = static_cast<int>(PortableRounding::round(lanes[0], &errors[0]));
            const int right = static_cast<int>(PortableRounding::round(lanes[1], &errors[1]));
            error = _mm_loadu_pd(errors);
            values = _mm_set_epi32(0, 0, right, left);
        }
        const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(values, values));
        std::memcpy(out + 2 * static_cast<size_t>(i), &pair, sizeof pair);
        newest = newest ? newest - 1 : kHistory - 1;
        ring[newest] = ring[newest + kHistory] = error;
        last = error;
    }
    for (size_t k = 0; k < kHistory; ++k) {
        double lanes[2];
        _mm_storeu_pd(lanes, ring[newest + k]);
        r.errors[k] = r.errors[k + kHistory] = lanes[0];
        r.errors[2 * kHistory + k] = r.errors[3 * kHistory + k] = lanes[1];
    }
    r.newest[0] = r.newest[1] = 0;
}

__attribute__((target("sse4.1"))) void convert_with_floor_instruction(const ErrorRings &r, const float *const *pcm,
                                                                      long frames, int16_t *out) {
    if (r.history == 11 && r.channels == 2) {
        convert_stereo_pairs(r, pcm, frames, out);
    } else {
        convert_any<FloorInstructionRounding>(r, pcm, frames, out);
    }
}
#endif

}  // namespace

double shaped_rounding(double wanted, double *error, bool floor_instruction) {
#if EXAMPLES_FLOOR_INSTRUCTION
    if (floor_instruction) return FloorInstructionRounding::round(wanted, error);
#else
    (void)floor_instruction;
#endif
    return PortableRounding::round(wanted, error);
}

bool NoiseShaper::floor_instruction_available() {
#if EXAMPLES_FLOOR_INSTRUCTION
    return __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

void NoiseShaper::convert(const float *const *pcm, long frames, int16_t *out) {
    convert(pcm, frames, out, floor_instruction_available());
}

void NoiseShaper::convert(const float *const *pcm, long frames, int16_t *out, bool floor_instruction) {
    const ErrorRings rings{filter_.data() + 1, errors_.data(), newest_.data(), history_,
                           static_cast<size_t>(channels_)};
#if EXAMPLES_FLOOR_INSTRUCTION
    if (floor_instruction) {
        convert_with_floor_instruction(rings, pcm, frames, out);
        return;
    }
#else
    (void)floor_instruction;
#endif
    convert_portable(rings, pcm, frames, out);
}

}  // namespace examples
