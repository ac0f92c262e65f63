// Internal pieces of the psychoacoustic model shared by its files.
#ifndef MELOD_ANALYSIS_PSY_INTERNAL_H
#define MELOD_ANALYSIS_PSY_INTERNAL_H

#include "codec/analysis/psy.h"

namespace melod {

inline constexpr int kToneCurveLevels = 8;
inline constexpr int kToneCurveLength = 58;  // first and last used position, 56 values

// Renders the per-band, per-level tone masking curves of a look for bins of
// `bin_hz` Hz (psy_tone_curves.cpp). The result is owned by the look.
float ***tone_curves_setup(int n, float bin_hz, const float tone_band_db[17], float centre_boost_db,
                           float centre_decay_db);
// The same curves built the plain way, every curve laid over all n bins
// (bit for bit the same; kept for the tests that compare the two).
float ***tone_curves_setup_plain(int n, float bin_hz, const float tone_band_db[17],
                                 float centre_boost_db, float centre_decay_db);
void tone_curves_release(float ***curves);

// The noise smoothing windows of every bin (`bark` of the look) and the
// smoother over them (psy_noise.cpp). The window convention is the build's.
void noise_windows_setup(psy_look *look, const psy_setting *setting);
// Smooths n values with the look's windows at offset o; with fixed > 0 a
// second pass over windows of that many bins lowers the result. `sums` holds
// 5 * (n + 1) floats of working storage.
void noise_smooth(const psy_look *look, const float *y, float *out, float o, int fixed,
                  float *sums);

// The two conventions behind those: the reference build's windows
// ((lo - 1) << 16) + (hi - 1) over inclusive prefix sums, and the tuned
// build's (lo << 16) + hi over exclusive ones (with equal weight for bin 0
// and a fixed pass that only lowers where the fit is positive).
void noise_windows_reference(psy_look *look, const psy_setting *setting);
void noise_windows_tuned(psy_look *look, const psy_setting *setting);
void noise_smooth_reference(const psy_look *look, const float *y, float *out, float o, int fixed,
                            float *sums);
void noise_smooth_tuned(const psy_look *look, const float *y, float *out, float o, int fixed,
                        float *sums);

// Size of a look's working storage: smoother sums and work vector, then the
// seeds, the chase stack and the phase-major seed rows of the tone mask.
inline int psy_work_floats(int n, int lines, int lines_per_eighth) {
    return 6 * (n + 1) + 3 * lines + lines_per_eighth;
}

}  // namespace melod

#endif
