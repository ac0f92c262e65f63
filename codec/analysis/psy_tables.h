// Constant tables of the psychoacoustic model.
#ifndef MELOD_ANALYSIS_PSY_TABLES_H
#define MELOD_ANALYSIS_PSY_TABLES_H

#include <cstdint>

namespace melod {

// Absolute threshold of hearing in dB at eighth-octave steps from 15.6 Hz
// (octave -2); the last value holds past the end.
inline constexpr int kAthCount = 88;
inline constexpr float kAth[kAthCount] = {
    -51,  -52,  -53,  -54,  -55,  -56,  -57,  -58,  -59,  -60,  -61,  -62,  -63,  -64,  -65,
    -66,  -67,  -68,  -69,  -70,  -71,  -72,  -73,  -74,  -75,  -76,  -77,  -78,  -80,  -81,
    -82,  -83,  -84,  -85,  -86,  -87,  -88,  -88,  -89,  -89,  -90,  -91,  -91,  -92,  -93,
    -94,  -95,  -96,  -96,  -97,  -98,  -98,  -99,  -99,  -100, -100, -101, -102, -103, -104,
    -106, -107, -107, -107, -107, -105, -103, -102, -101, -99,  -98,  -96,  -95,  -95,  -96,
    -97,  -96,  -95,  -93,  -90,  -80,  -70,  -50,  -40,  -30,  -30,  -30,  -30,
};

// Tone masking curves: [half-octave band][tone level 50 + 10 r dB][eighth
// octave position from two octaves below the tone], masked level in dB minus
// 100, -999 where the curve does not reach (tone_masking_table.cpp).
inline constexpr int kToneBands = 17;
inline constexpr int kToneRows = 6;
inline constexpr int kTonePositions = 56;
extern const int16_t tone_masking_table[kToneBands][kToneRows][kTonePositions];

}  // namespace melod

#endif
