// Mapping type 0: settings record, header format and the forward pipeline.
#ifndef MELOD_ANALYSIS_MAPPING_H
#define MELOD_ANALYSIS_MAPPING_H

#include <cstdint>

#include "codec/analysis/magnitude_sort.h"
#include "melod/codec.h"

namespace melod {

struct mapping_setting {
    int32_t submaps;
    int32_t channel_submap[256];
    int32_t floor_of_submap[16];
    int32_t residue_of_submap[16];
    int32_t coupling_steps;
    int32_t coupling_mag[256];
    int32_t coupling_ang[256];
};

void mapping_pack(const vorbis_info *info, const mapping_setting *setting, oggpack *writer);
void mapping_setting_release(mapping_setting *setting);
int mapping_forward(vorbis_block *block);

// What coding one bitrate level of a block needs from the block's analysis:
// its shape, its MDCT spectra and its floor fits at the three mask curves
// (levels 0, 7 and 14; the levels between blend them).
inline constexpr int kFitCurves = 3;
struct block_analysis {
    int32_t pcm_len;
    int32_t prev_w, cur_w, next_w;
    int32_t block_type;
    float **mdct;  // per channel, pcm_len / 2 values
    int **fits;    // kFitCurves per channel: curves 0, 1, 2; null where a curve gave no floor
};

// What every level of one block shares: the coupling magnitudes, the bin
// orders of the noise normalisation and the working vectors, built in the
// scratch of the block that codes the levels (`coder`). The coder holds the
// analysed block's shape (pcm_len and the window flags), a writer and
// pcm_len floats per channel in `pcm` to work in; the analysed block itself
// is such a coder.
struct level_context {
    const block_analysis *analysis;
    float **magnitudes;
    bin_order *magnitude_orders;
    bin_order **orders;
    int **floor_index;
    int *nonzero;
};

void level_context_init(level_context *context, vorbis_block *coder, const block_analysis *analysis);

// Writes the packet of bitrate level `level` (0 .. 14) at the end of the
// coder's writer, byte-aligned; returns its length in bytes.
uint32_t mapping_write_level(vorbis_block *coder, const level_context *context, int level);

// Codes all fifteen levels of a block analysed for a managed stream (whose
// analysis its `internal` holds) one after the other into its own writer,
// with their end marks, and lets go of the analysis.
void mapping_write_all_levels(vorbis_block *block);

}  // namespace melod

#endif
