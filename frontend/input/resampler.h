// Polyphase sample-rate converter: a Kaiser-windowed sinc low-pass designed
// for the ratio of the two rates reduced by their greatest common divisor.
// Every channel is filtered independently with the same filter.
#ifndef TRELLIC_RESAMPLER_H
#define TRELLIC_RESAMPLER_H

#include <cstdint>

namespace trellic {

struct resampler {
    int32_t channels;
    int32_t in_step;       // input rate / gcd
    int32_t out_step;      // output rate / gcd; also the number of phases
    int32_t taps;          // coefficients per phase
    float *coefficients;   // phase p holds prototype coefficients p, p + out_step, ...
    float *history;        // per channel `taps` input samples kept between pushes
    int32_t history_fill;  // valid history entries; -1 once drained
    int32_t phase;         // 0 <= phase < out_step
    float *reversed;       // each phase's coefficients in reverse order (for the dot product)
    float *window;         // scratch: one channel's history followed by its input
    int32_t window_capacity;
};

// Parameter codes of the (code, value) list given to resampler_init; the
// list ends with resample_end.
enum resample_parameter : int32_t {
    resample_end = 0,
    resample_gain = 1,     // double, default 1.0
    resample_cutoff = 2,   // double, fraction of the lower Nyquist frequency, default 0.8
    resample_taps = 3,     // int32, default 45
    resample_beta = 4,     // double, Kaiser window beta, default 16.0
};

struct resample_param {
    int32_t code;
    double value;  // the tap count is given here too
};

// 0, or -1 for a missing record, a rate or channel count below 1, an unknown
// parameter, or a filter too large to hold.
int resampler_init(resampler *r, int32_t channels, int32_t out_rate, int32_t in_rate,
                   const resample_param *params);
// Input frames that yield about n output frames: n * in_step / out_step.
uint32_t resampler_input_needed(const resampler *r, uint32_t n);
// Filters `count` frames of every channel; returns the frames written to
// each output buffer.
int32_t resampler_push(resampler *r, float **out, float *const *in, int32_t count);
// Flushes the filter with zeros; the filter takes no input afterwards.
// Returns the frames written, or -1 when scratch memory is missing.
int32_t resampler_drain(resampler *r, float **out);
// Upper bound of the frames a push of `count` frames (or, with count -1,
// the drain) can write.
int64_t resampler_output_bound(const resampler *r, int32_t count);
void resampler_clear(resampler *r);

}  // namespace trellic

#endif
