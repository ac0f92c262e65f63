// Rounding decoded float samples to 16 bits with the rounding error moved
// away from where hearing is most sensitive.
//
// Plain rounding adds white noise about 101 dB below full scale. In quiet
// passages and in the valleys between the harmonics of a tonal sound that
// noise lies above the decoded signal at 1-6 kHz, where the threshold of
// hearing is lowest, and it fills in what the codec kept. The shaper feeds
// each sample's rounding error back through a short minimum-phase filter whose
// response follows the threshold in quiet (limited to a 15 dB span), so the
// noise sinks by up to 10 dB at 2-5 kHz and rises near the top of the band.
// No dither is added: silence stays silent and the output is reproducible.
#ifndef EXAMPLES_NOISE_SHAPING_H
#define EXAMPLES_NOISE_SHAPING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace examples {

// The shaping filter for a sample rate: `taps` coefficients, the first 1.0,
// minimum phase, with |G(f)|^2 following the threshold in quiet clipped to
// `span_db` above its lowest point and normalised so that the mean of
// log |G|^2 over the band is 0 (the least total noise a shaped quantiser can
// have for that shape).
std::vector<double> shaping_filter(int rate, int taps = 12, double span_db = 15.0);

// The shaper's rounding of one wanted value (a sample plus its filtered
// errors, in 16-bit steps): clamp(floor(wanted + 0.5), -32768, 32767), with
// the error it passes on in *error (0 when that is more than half a step:
// after clipping, or when wanted + 0.5 rounded up to an integer).
double shaped_rounding(double wanted, double *error, bool floor_instruction);

class NoiseShaper {
public:
    NoiseShaper(int rate, int channels);

    // Converts `frames` samples of every channel (full scale +-1.0) into
    // interleaved 16-bit samples. Values beyond full scale are clipped, and a
    // non-finite value becomes 0; neither disturbs the following samples
    // beyond the filter's normal reach.
    void convert(const float *const *pcm, long frames, int16_t *out);
    // The same with the processor's floor instruction or without it (the
    // portable rounding); the bytes are the same either way.
    void convert(const float *const *pcm, long frames, int16_t *out, bool floor_instruction);
    // Whether this processor has the floor instruction that convert() uses.
    static bool floor_instruction_available();

    const std::vector<double> &filter() const { return filter_; }

private:

    std::vector<double> filter_;
    int channels_;
    size_t history_;  // errors fed back: filter_.size() - 1
    // Per channel, the last `history_` errors twice over (2 * history_
    // values), so that the newest-first run starts at `newest_[ch]` without
    // being shifted.
    std::vector<double> errors_;
    std::vector<size_t> newest_;
};

}  // namespace examples

#endif
