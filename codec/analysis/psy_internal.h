// Internal pieces of the psychoacoustic model shared by its files.
#ifndef MELOD_ANALYSIS_PSY_INTERNAL_H
#define MELOD_ANALYSIS_PSY_INTERNAL_H

#include <cstdint>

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

// The values of all curves of a set lie together, band after band and level
// after level within a band, kToneCurveLength floats each.
inline const float *tone_curve_values(float ***curves) { return curves[0][0]; }

// The tone mask's own share of a look's working storage, after the smoother's
// 6 * (n + 1) floats: the seeds (with room for the chase's whole-width fill
// past the last line), the chase's stack of levels and lines (each with a
// guard entry at index -1) and the phase-major seed rows.
inline constexpr int kChaseFillWidth = 12;
struct tone_work {
    float *seeds;
    float *amp;
    int32_t *pos;
    float *rows;
};

// Size of a look's working storage in floats and in line numbers.
inline int psy_work_floats(int n, int lines, int lines_per_eighth) {
    return 6 * (n + 1) + (lines + kChaseFillWidth) + (lines + 1) + lines + lines_per_eighth;
}
inline int psy_work_lines(int lines) { return lines + 1; }

inline tone_work tone_work_of(const psy_look *p) {
    float *seeds = p->work + 6 * (p->n + 1);
    float *amp = seeds + p->total_octave_lines + kChaseFillWidth + 1;
    return {seeds, amp, p->work_lines + 1, amp + p->total_octave_lines};
}

// The tone mask's seeds are gathered phase-major: line q lives in row q % L
// at q / L, so that the eighth-octave steps of one curve land on consecutive
// floats. Both constructions of the mask share this layout and the spreading
// of the seeds back onto the bins (psy_tone.cpp).
struct phase_seeds {
    float *rows;  // L rows of `stride` floats
    int lines;    // L
    int stride;
    int shift;    // log2(L) when L is a power of two (it always is), else -1
    float *row(int phase) const { return rows + static_cast<size_t>(phase) * stride; }
    // v / L for v >= 0.
    int per_line(int v) const { return shift >= 0 ? v >> shift : v / lines; }
    float *line(int q) const {
        return shift >= 0 ? row(q & (lines - 1)) + (q >> shift) : row(q % lines) + q / lines;
    }
};

inline int power_of_two_shift(int v) {
    int shift = 0;
    while ((1 << shift) < v && shift < 30) shift++;
    return (1 << shift) == v ? shift : -1;
}

void tone_seeds_to_bins(const psy_look *p, const float *seeds, float *tone);

// The tone mask as first written (psy_tone_plain.cpp): the same values bit
// for bit, kept for the tests that compare the two.
void tone_mask_plain(const psy_look *look, const float *log_fft, float *tone, float global_peak_db,
                     float local_peak_db);

}  // namespace melod

#endif
