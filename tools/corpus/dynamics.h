// Bus dynamics: a stereo-linked compressor, a look-ahead limiter that keeps
// the oversampled (true) peak under a ceiling, and the final 16-bit
// conversion with seeded triangular dither.
#ifndef TOOLS_CORPUS_DYNAMICS_H
#define TOOLS_CORPUS_DYNAMICS_H

#include <cstdint>
#include <vector>

namespace corpus {

struct CompressorSettings {
    double threshold_db = -18, ratio = 3, knee_db = 6;
    double attack = 0.010, release = 0.150;  // seconds
    double makeup_db = 0;
};

// In place on all channels with one gain (detector on the loudest channel).
void compress(const CompressorSettings &s, int rate, std::vector<std::vector<float>> *ch);
// Look-ahead limiter (1.5 ms look-ahead, `release` seconds); the output's
// true peak stays at or below `ceiling_db` (a second pass lowers the
// ceiling by any measured overshoot).
void limit(double ceiling_db, double release, int rate, std::vector<std::vector<float>> *ch);
// Interleaved 16-bit samples with TPDF dither of one step peak to peak per
// channel sample; clips at full scale.
std::vector<int16_t> to_pcm16(const std::vector<std::vector<float>> &ch, uint64_t seed);

}  // namespace corpus

#endif
