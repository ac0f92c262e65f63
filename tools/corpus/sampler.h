// The sampler's voice: one recorded sample played at a pitch (band-limited
// interpolation, so transposing up does not alias), with a volume envelope,
// loop modes, an optional resonant low-pass and a stereo gain.
#ifndef TOOLS_CORPUS_SAMPLER_H
#define TOOLS_CORPUS_SAMPLER_H

#include <cstddef>
#include <vector>

namespace corpus {

// Delay-attack-hold-decay-sustain-release. Attack is linear in amplitude;
// decay and release fall linearly in decibels (100 dB over `decay` and
// `release` seconds), as sound fonts define them.
struct Envelope {
    double delay = 0, attack = 0.001, hold = 0, decay = 0, sustain_db = 0, release = 0.01;
};

struct Voice {
    const float *data[2] = {nullptr, nullptr};  // second channel null for mono samples
    size_t start = 0, end = 0, loop_start = 0, loop_end = 0;
    int loop_mode = 0;  // 0 none, 1 always, 3 until the release, then to the end
    double step = 1;    // source samples per output sample
    Envelope env;
    Envelope mod_env;            // drives the filter's cut-off
    double filter_hz = 0;        // 0: no filter
    double filter_q = 0.707;
    double mod_env_cents = 0;    // cut-off shift at full modulation envelope
    double gain[2][2] = {{1, 0}, {0, 1}};  // gain[source channel][output channel]
    long on = 0;       // output frame of the note start
    long off = 0;      // output frame of the release
};

// Adds the voice into the stereo output (frames beyond the buffer are
// dropped). Returns the number of frames written.
long render_voice(const Voice &v, int out_rate, std::vector<float> *out_l, std::vector<float> *out_r);

}  // namespace corpus

#endif
