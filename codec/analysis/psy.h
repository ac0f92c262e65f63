// Psychoacoustic model: settings, per-block-type lookups, masks, running peak.
#ifndef MELOD_ANALYSIS_PSY_H
#define MELOD_ANALYSIS_PSY_H

#include <cstdint>

#include "melod/codec.h"

namespace melod {

inline constexpr int kBitrateLevels = 15;
inline constexpr float kNegInf = -9999.0f;  // "no value"

struct psy_setting {
    int32_t long_block;
    float ath_track_db;
    float ath_min_db;
    float tone_master_db[3];
    float tone_centre_boost_db;
    float tone_centre_decay_db;
    float tone_peak_limit_db;
    float tone_band_db[17];
    int32_t noise_mask_on;
    float noise_ceiling_db;
    float noise_window_low_bark;
    float noise_window_high_bark;
    int32_t noise_window_low_min;
    int32_t noise_window_high_min;
    int32_t noise_window_fixed;
    float noise_band_db[3][17];
    float noise_compand_db[40];
    float tone_curve_max_db;
    int32_t normalize_on;
    int32_t normalize_point_on;
    int32_t normalize_start;
    int32_t normalize_partition;
    double normalize_threshold;
};

struct psy_global_setting {
    int32_t lines_per_eighth_octave;
    float attack_threshold_db[7];
    float release_threshold_db[7];
    float stretch_bias;
    float attack_min_energy_db;
    float peak_decay_db_per_sec;
    int32_t stereo_point_khz[kBitrateLevels];
    int32_t stereo_point_limit[2][kBitrateLevels];
    int32_t stereo_pre_point_amp[kBitrateLevels];
    int32_t stereo_post_point_amp[kBitrateLevels];
    int32_t lowpass_bins[2][kBitrateLevels];
};

struct psy_look {
    int32_t n;
    const psy_setting *setting;
    float ***tone_curves;  // [17][8][58]
    float **noise_offset;  // [3][n]
    float *ath;
    int32_t *octave;
    int32_t *bark;
    int32_t first_octave_line;
    int32_t octave_shift;
    int32_t lines_per_eighth_octave;
    int32_t total_octave_lines;
    int32_t rate;
    // Working storage of the per-block operations (smoother sums, seeds, the
    // chase stacks), owned; the masks of one stream run one at a time.
    float *work;
    int32_t *work_lines;
    // The parts that belong to another look of the stream (kShares... bits).
    int32_t shared_parts;
};

// Parts of a look that a look of the same block length can share.
inline constexpr int32_t kSharesScales = 1;       // ath, octave, the working storage
inline constexpr int32_t kSharesNoiseWindows = 2;  // bark
inline constexpr int32_t kSharesToneCurves = 4;    // tone_curves

struct psy_global_look {
    float amp_max;
    int32_t channels;
    const psy_global_setting *setting;
};

// With `twin`, a look of the same stream, block length and rate, the look
// shares what would come out the same instead of computing it again: the
// threshold and octave scales and the working storage always, the noise
// windows and the tone curves where the settings that make them are equal.
void psy_setup(psy_look *look, const psy_setting *setting, const psy_global_setting *global,
               int n, int rate, const psy_look *twin = nullptr);
void psy_release(psy_look *look);
psy_global_look *psy_global_setup(const vorbis_info *info);
void psy_global_release(psy_global_look *look);
void psy_setting_release(psy_setting *setting);
void noise_mask(const psy_look *look, const float *log_mdct, float *noise);
void tone_mask(const psy_look *look, const float *log_fft, float *tone, float global_peak_db,
               float local_peak_db);
void mix_masks(const psy_look *look, const float *noise, const float *tone, int curve, float *mask);
float peak_decay(float amp_max, const vorbis_dsp *dsp);

}  // namespace melod

#endif
