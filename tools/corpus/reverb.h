// A stereo feedback delay network reverb: pre-delay, input diffusion, eight
// damped delay lines mixed by a Hadamard matrix, two decorrelated outputs.
#ifndef TOOLS_CORPUS_REVERB_H
#define TOOLS_CORPUS_REVERB_H

#include <vector>

namespace corpus {

struct ReverbSettings {
    double decay = 1.8;        // seconds to -60 dB at low and middle frequencies
    double hf_decay = 0.5;     // the same above the damping corner, as a fraction of decay
    double size = 1.0;         // scales the delay lengths
    double predelay = 0.015;   // seconds
    double low_cut = 180;      // Hz, high-pass of the input
    double high_cut = 9000;    // Hz, low-pass of the input
};

// Renders the wet signal of a stereo send (the send itself is not mixed in).
void render_reverb(const ReverbSettings &s, int rate, const std::vector<float> &in_l, const std::vector<float> &in_r,
                   std::vector<float> *out_l, std::vector<float> *out_r);

}  // namespace corpus

#endif
