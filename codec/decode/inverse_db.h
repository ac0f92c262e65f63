// The Vorbis I floor 1 inverse dB table: 256 linear amplitudes in steps of
// about 0.547 dB, from about -139.45 dB (index 0) up to 1.0 (index 255).
#ifndef MELOD_DECODE_INVERSE_DB_H
#define MELOD_DECODE_INVERSE_DB_H

namespace melod {

extern const float kInverseDb[256];

}  // namespace melod

#endif
