// Transient detector and block-size decision.
#ifndef MELOD_ANALYSIS_ENVELOPE_H
#define MELOD_ANALYSIS_ENVELOPE_H

#include <cstdint>

#include "codec/analysis/transforms.h"
#include "melod/codec.h"

namespace melod {

struct envelope_band {
    int32_t begin;
    int32_t length;
    float *window;
    float norm;
};

struct band_filter {
    float amp_history[17];
    int32_t amp_pos;
    float near_dc[15];
    // Holds the last 15 energies between calls; the new one makes the 16 that are averaged.
    float near_dc_sum;
    float near_dc_partial;
    int32_t near_dc_pos;
};

struct envelope_state {
    int32_t channels;
    int32_t window_length;  // 128
    int32_t search_step;    // 64
    float min_energy;
    mdct_tables mdct;
    float *analysis_window;
    envelope_band bands[7];
    band_filter *filters;   // channels * 7
    // Windows since the last attack, capped at 24; half of it, at least 2, sets how much history
    // is compared.
    int32_t stretch;
    int32_t *marks;
    int32_t mark_capacity;
    int32_t current;
    int32_t last_mark;
    int32_t cursor;
};

void envelope_setup(envelope_state *state, const vorbis_info *info);
void envelope_release(envelope_state *state);
// Returns 1 if the next block may be long, 0 if it must be short, -1 if still undecided.
int envelope_search(vorbis_dsp *dsp);
int envelope_mark(vorbis_dsp *dsp);
// Marks move by whole steps, so only a multiple of 64 keeps them aligned with the positions.
void envelope_shift(envelope_state *state, int shift);

}  // namespace melod

#endif
