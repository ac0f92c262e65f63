// The per-bin work of channel coupling: the coupled magnitudes of a channel
// pair; for each bin of a span, point stereo (the coupled magnitude scaled by
// the two floors, angle 0) where both channels are quiet, else the lossless
// square-polar mapping of the rounded values; and the energy of the
// point-stereo values that round to zero, which drives point normalisation.
// One portable version of each and a four-bin SSE2 version with the same
// operations per bin.
#ifndef MELOD_ANALYSIS_COUPLING_BINS_H
#define MELOD_ANALYSIS_COUPLING_BINS_H

namespace melod {

// One channel pair at one bitrate level.
struct coupling_pair {
    const float *residue_mag;    // unquantised residues of the two channels
    const float *residue_ang;
    float *quant_mag;            // rounded values, coupled in place
    float *quant_ang;
    const int *floor_mag;        // floor indexes 0..255
    const int *floor_ang;
    const float *magnitude;      // coupled magnitudes of the unquantised spectra
    float pre;                   // point stereo below this amplitude in every bin ...
    float post;                  // ... and below this one from bin `limit` on
    int limit;
};

// Coupled magnitudes out[j] of the spectra m (magnitude channel) and a (angle
// channel) for bins [begin, end): with `dipole` the difference of the squares
// where the channels have opposite signs, else always the sum; the sign
// follows the larger channel.
void pair_magnitudes(const float *m, const float *a, float *out, int begin, int end, bool dipole);
void pair_magnitudes_portable(const float *m, const float *a, float *out, int begin, int end, bool dipole);

// Couples bins [begin, end) and returns `energy` plus, added in bin order, the
// squares of the point-stereo values that round to zero.
float couple_bins(const coupling_pair &pair, int begin, int end, float energy);
float couple_bins_portable(const coupling_pair &pair, int begin, int end, float energy);

}  // namespace melod

#endif
