// Frequency scales of the psychoacoustic model: octaves (octave 0 at 62.5 Hz)
// and bark. The constants are single precision; the mathematical functions
// work in double precision, as the tunings were made with.
#ifndef MELOD_ANALYSIS_PSY_SCALES_H
#define MELOD_ANALYSIS_PSY_SCALES_H

#include <cmath>
#include <cstdint>

namespace melod {

inline double to_oct(double hz) { return std::log(hz) * 1.442695f - 5.965784f; }
inline double from_oct(double oct) { return std::exp((oct + 5.965784f) * .693147f); }

// Bark of an integer frequency; the square is formed in integer arithmetic.
inline double to_bark(int64_t hz) {
    const float f = static_cast<float>(hz);
    return 13.1f * std::atan(.00074f * f) + 2.24f * std::atan(static_cast<float>(hz * hz) * 1.85e-8f) +
           1e-4f * f;
}

}  // namespace melod

#endif
