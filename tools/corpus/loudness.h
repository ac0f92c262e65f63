// Programme loudness: K-weighting designed for any sample rate, gated
// integrated loudness (400 ms blocks, 75 % overlap, absolute gate -70 LUFS,
// relative gate -10 LU) and loudness range (3 s windows every 100 ms, gates
// -70 LUFS and -20 LU, 95th minus 10th percentile).
#ifndef TOOLS_CORPUS_LOUDNESS_H
#define TOOLS_CORPUS_LOUDNESS_H

#include <vector>

#include "tools/corpus/biquad.h"

namespace corpus {

struct Loudness {
    double integrated = -200;  // LUFS; -200 when every block is gated away
    double range = 0;          // LU
};

// The two K-weighting stages (high shelf, then high-pass) at a rate.
void k_weighting(double rate, Biquad *shelf, Biquad *highpass);
// Channel weights: 1 for each channel of mono and stereo; with six channels
// (front left, centre, front right, rear left, rear right, LFE) the rears
// count 1.41 and the LFE not at all.
std::vector<double> channel_weights(int channels);
Loudness measure_loudness(const std::vector<std::vector<float>> &ch, int rate);

}  // namespace corpus

#endif
