// A synthetic, music-like test signal: plucked-string chords, a bass line,
// drums and a little stereo room, deterministic for a given length and rate.
// Used by the demo, the benchmarks and as a stand-in for real recordings.
#ifndef MELOD_TOOLS_MUSIC_CLIP_H
#define MELOD_TOOLS_MUSIC_CLIP_H

#include <vector>

namespace music_clip {

// Returns `frames` frames of interleaved stereo samples in -1..1 at `rate` Hz.
std::vector<float> render(long frames, int rate);

}  // namespace music_clip

#endif
