/*
 * Changes the sample rate by running a low-pass filter split into out_step phases over a sliding
 * window of input. resampler_init reduces the two rates, sizes the tables and has design_filter
 * fill them; each resampler_push then joins the kept history to the new input, computes one dot
 * product per output frame and saves the newest samples for the next push. History, its fill count
 * and the phase carry over between pushes, so input may be cut into pieces of any positive size.
 * resampler_drain comes last and closes the filter to further input.
 */
#include "frontend/input/resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace trellic {

namespace {

constexpr double pi = 3.141592653589793;
// Limits that keep a filter for absurd rate pairs (coprime rates of
// hundreds of kHz) from taking unbounded memory and set-up time.
constexpr int64_t max_coefficients = int64_t(1) << 24;
constexpr int64_t max_history = int64_t(1) << 26;

// Both arguments must be at least 1, as resampler_init ensures, because the halving loops would
// not end on 0. For 48000 and 44100 the shared factor 4 is taken out first, the odd parts reduce
// to 75, and 75 << 2 gives 300.
int32_t binary_gcd(uint32_t a, uint32_t b) {
    int shift = 0;
    while (((a | b) & 1) == 0) {
        a >>= 1;
        b >>= 1;
        shift++;
    }
    while ((a & 1) == 0) a >>= 1;
    while (b != 0) {
        while ((b & 1) == 0) b >>= 1;
        if (a > b) {
            uint32_t t = a;
            a = b;
            b = t;
        }
        b = (b - a) >> 1;
    }
    return int32_t(a << shift);
}

// Modified Bessel function of order zero, by its power series.
double bessel_i0(double x) {
    double term = 1.0, sum = 1.0;
    // Each term is the previous one times (x / m) squared for m = 2, 4, 6 and so on; the sum stops
    // once a term is too small to change a double.
    for (double m = 2.0;; m += 2.0) {
        double q = x / m;
        term *= q * q;
        sum += term;
        if (term <= 1e-21 * sum) break;
    }
    return sum;
}

// The dot product of one output: accumulated in eight partial sums so that
// the loop vectorises.
inline float dot_taps(const float *coef, const float *x, int32_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j) acc[j] += coef[k + j] * x[k + j];
    // Takes what the blocks of eight leave over: 5 of the default 45 taps.
    float tail = 0.0f;
    for (; k < n; ++k) tail += coef[k] * x[k];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7])) + tail;
}

void design_filter(resampler *r, double gain, double cutoff, double beta) {
    const int64_t out_step = r->out_step, taps = r->taps;
    const int64_t n = out_step * taps;
    // The sinc needs an odd length to have a centre sample. With 2 phases of 45 taps, n = 90, so
    // entry 0 keeps its zero from calloc, 89 entries are computed, half is 44 and the centre falls
    // on j = 45.
    const int64_t first = (n % 2 == 0) ? 1 : 0;  // an even length starts with a zero
    const int64_t m = n - first;
    const int64_t half = (m - 1) / 2;
    // One more than half, so the ratio stays below 1 and the square root never sees a negative
    // number.
    const double k = double(half + 1);
    const double i0_beta = bessel_i0(beta);
    for (int64_t j = first; j < n; ++j) {
        const int64_t i = j - first - half;
        // The centre is the limit of the sinc formula, which would divide by zero there. The
        // factor out_step makes up for each phase holding only one in out_step of the
        // coefficients.
        float c = i == 0 ? float(gain * cutoff)
                         : float(gain * double(out_step) * std::sin(pi * double(i) * cutoff / double(out_step)) /
                                 (pi * double(i)));
        const double ratio = double(i) / k;
        c = float(double(c) * (bessel_i0(beta * std::sqrt(1.0 - ratio * ratio)) / i0_beta));
        r->coefficients[(j % out_step) * taps + j / out_step] = c;
    }
    // The window runs from oldest to newest sample while tap 0 belongs to the newest; reversing
    // lets dot_taps walk both forwards.
    for (int64_t p = 0; p < out_step; ++p)
        for (int64_t t = 0; t < taps; ++t)
            r->reversed[p * taps + t] = r->coefficients[p * taps + (taps - 1 - t)];
}

bool ensure_window(resampler *r, int64_t length) {
    if (length <= r->window_capacity) return true;
    float *grown = static_cast<float *>(std::realloc(r->window, size_t(length) * sizeof(float)));
    if (!grown) return false;
    r->window = grown;
    r->window_capacity = int32_t(length);
    return true;
}

}  // namespace

int resampler_init(resampler *r, int32_t channels, int32_t out_rate, int32_t in_rate,
                   const resample_param *params) {
    if (!r) return -1;
    std::memset(r, 0, sizeof *r);
    if (channels < 1 || out_rate < 1 || in_rate < 1) return -1;
    double gain = 1.0, cutoff = 0.8, beta = 16.0;
    int64_t taps = 45;
    for (const resample_param *p = params; p && p->code != resample_end; ++p) {
        switch (p->code) {
        case resample_gain: gain = p->value; break;
        case resample_cutoff: cutoff = p->value; break;
        case resample_taps:
            // Written as a negated range so that a NaN is refused too, before the conversion to an
            // integer.
            if (!(p->value >= 1.0 && p->value <= 65536.0)) return -1;
            taps = int64_t(p->value);
            break;
        case resample_beta: beta = p->value; break;
        default: return -1;
        }
    }
    const int32_t g = binary_gcd(uint32_t(out_rate), uint32_t(in_rate));
    const int32_t out_step = out_rate / g, in_step = in_rate / g;
    // When the rate goes down, the cutoff must follow the lower output rate, and the filter grows
    // longer to match. From 48000 to 44100 the steps are 160 and 147, so 0.8 becomes 0.735 and 45
    // taps become 48.
    if (out_step < in_step) {
        cutoff = cutoff * out_step / in_step;
        taps = taps * in_step / out_step;
    }
    // One push may step past its input by up to ceil(in_step / out_step) - 1
    // frames, which the history must be able to hold.
    const int64_t max_stride = (int64_t(in_step) + out_step - 1) / out_step;
    if (taps < max_stride || int64_t(out_step) * taps > max_coefficients || int64_t(channels) * taps > max_history)
        return -1;
    r->channels = channels;
    r->in_step = in_step;
    r->out_step = out_step;
    r->taps = int32_t(taps);
    const size_t coefficient_count = size_t(out_step) * size_t(taps);
    r->coefficients = static_cast<float *>(std::calloc(coefficient_count, sizeof(float)));
    r->reversed = static_cast<float *>(std::calloc(coefficient_count, sizeof(float)));
    r->history = static_cast<float *>(std::calloc(size_t(channels) * size_t(taps), sizeof(float)));
    if (!r->coefficients || !r->reversed || !r->history) {
        resampler_clear(r);
        return -1;
    }
    // Starts with part of the history counted as zeros, which takes out the filter's delay. With
    // 45 taps the fill is 23, so the first output needs input samples 0 to 22 and its middle tap
    // falls on sample 0.
    r->history_fill = r->taps / 2 + 1;
    r->phase = 0;
    design_filter(r, gain, cutoff, beta);
    return 0;
}

uint32_t resampler_input_needed(const resampler *r, uint32_t n) {
    return uint32_t(uint64_t(n) * uint32_t(r->in_step) / uint32_t(r->out_step));
}

int64_t resampler_output_bound(const resampler *r, int32_t count) {
    // A negative count stands for the drain and must use the same number of zeros as
    // resampler_drain.
    if (count < 0) count = r->taps / 2 - 1;
    if (count <= 0) return 0;
    return int64_t(count) * r->out_step / r->in_step + 2;
}

int32_t resampler_push(resampler *r, float **out, float *const *in, int32_t count) {
    if (!r || r->history_fill < 0 || count <= 0) return 0;
    const int32_t taps = r->taps;
    const int32_t fill = r->history_fill;
    const int32_t top_up = taps - fill;
    if (count < top_up) {
        // Not enough to fill the history yet: keep everything for later.
        for (int32_t c = 0; c < r->channels; ++c)
            std::memcpy(r->history + size_t(c) * taps + fill, in[c], size_t(count) * sizeof(float));
        r->history_fill += count;
        return 0;
    }
    if (!ensure_window(r, int64_t(taps) + count - top_up)) return 0;
    float *window = r->window;
    int32_t produced = 0, phase = r->phase, overshoot = 0;
    for (int32_t c = 0; c < r->channels; ++c) {
        float *history = r->history + size_t(c) * taps;
        // window[taps - top_up + m] is input sample m; below that lies the history.
        std::memcpy(history + fill, in[c], size_t(top_up) * sizeof(float));
        std::memcpy(window, history, size_t(taps) * sizeof(float));
        std::memcpy(window + taps, in[c] + top_up, size_t(count - top_up) * sizeof(float));
        int32_t s = top_up, k = 0;
        // Every channel restarts from the stored phase, so all produce the same number of frames;
        // the new phase is stored only after the loop.
        phase = r->phase;
        float *dest = out[c];
        while (s < count) {
            dest[k++] = dot_taps(r->reversed + size_t(phase) * taps, window + (s - top_up + 1), taps);
            // Moves on by in_step / out_step input samples. From 44100 to 48000 the phase goes 0,
            // 147, then 294 - 160 = 134 with s one further, so 160 outputs use up 147 inputs.
            phase += r->in_step;
            while (phase >= r->out_step) {
                phase -= r->out_step;
                s++;
            }
        }
        // The next output may need a sample beyond this input. With steps 12 to 1, s = 293 and
        // count = 300, s moves to 305: the overshoot is 5, the history is left 5 short, and the
        // next push resumes at its own sample 5.
        overshoot = s - count;
        std::memcpy(history, window + (count - top_up + overshoot), size_t(taps - overshoot) * sizeof(float));
        produced = k;
    }
    r->phase = phase;
    r->history_fill = taps - overshoot;
    return produced;
}

int32_t resampler_drain(resampler *r, float **out) {
    if (!r || r->history_fill < 0) return 0;
    const int32_t zeros = r->taps / 2 - 1;
    int32_t produced = 0;
    if (zeros > 0) {
        float *silence = static_cast<float *>(std::calloc(size_t(r->taps), sizeof(float)));
        float **inputs = static_cast<float **>(std::malloc(size_t(r->channels) * sizeof(float *)));
        if (!silence || !inputs) {
            std::free(silence);
            std::free(inputs);
            return -1;
        }
        // One block of zeros serves all channels because resampler_push only reads its input.
        for (int32_t c = 0; c < r->channels; ++c) inputs[c] = silence;
        produced = resampler_push(r, out, inputs, zeros);
        std::free(inputs);
        std::free(silence);
    }
    // From here on, push and drain both see the negative fill and return 0.
    r->history_fill = -1;
    return produced;
}

void resampler_clear(resampler *r) {
    if (!r) return;
    std::free(r->coefficients);
    std::free(r->history);
    std::free(r->reversed);
    std::free(r->window);
    // Zeroed pointers make a second clear harmless, which resample_setup needs when resampler_init
    // has already cleared after a failure.
    std::memset(r, 0, sizeof *r);
}

}  // namespace trellic
