// Residue preparation between the floor and the residue coder: division by
// the coded floor, quantisation with noise normalisation, and the coupling of
// channel pairs (lossless square-polar on rounded values, or point stereo).
#ifndef MELOD_ANALYSIS_COUPLING_H
#define MELOD_ANALYSIS_COUPLING_H

#include <cstdint>

#include "codec/analysis/magnitude_sort.h"
#include "codec/analysis/mapping.h"
#include "codec/analysis/psy.h"
#include "melod/codec.h"

namespace melod {

// 1 / (floor 1 inverse-dB table), entry 0 = 0 (floor_inverse_table.cpp).
extern const float floor_inverse[256];

// residue[i] = mdct[i] / floor for i < min(lowpass, n), else 0.
void residue_from_floor(const psy_look *look, const float *mdct, const int *floor_index,
                        float *residue, int lowpass);

// Per normalisation partition from normalize_start, the bins by decreasing
// |mdct| (block scratch); null when noise normalisation is off.
bin_order *channel_order(vorbis_block *vb, const psy_look *look, const float *mdct);

// Rounds the residue into `quantised`, replacing quiet values by +-1 while a
// partition still holds enough energy.
void noise_normalize(const psy_look *look, const float *residue, float *quantised,
                     const bin_order *order);

// The coupled magnitude of every step's channel pair (block scratch).
float **coupling_magnitudes(vorbis_block *vb, const psy_global_setting *g, const psy_look *look,
                            const mapping_setting *map, float **mdct);

// Per step and normalisation partition from bin 0, the bins by decreasing
// coupled magnitude (one order per step, block scratch); null when point
// normalisation is off.
bin_order *magnitude_order(vorbis_block *vb, const psy_look *look, const mapping_setting *map,
                           float **magnitudes);

// Couples the quantised halves of the block buffers (pcm[c] + n) in place for
// bitrate level `level` and marks both channels of an active pair nonzero.
void couple_channels(int level, const psy_global_setting *g, const psy_look *look,
                     const mapping_setting *map, float **pcm, float **magnitudes,
                     const bin_order *orders, int **floor_index, int *nonzero, int lowpass);

}  // namespace melod

#endif
