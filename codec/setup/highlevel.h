// High-level encoder settings and the built-in setup template record.
#ifndef MELOD_SETUP_HIGHLEVEL_H
#define MELOD_SETUP_HIGHLEVEL_H

#include <cstdint>

#include "codec/analysis/mapping.h"
#include "codec/analysis/psy.h"
#include "codec/coding/floor1.h"
#include "codec/coding/residue.h"
#include "codec/core/codebook.h"

namespace melod {

// Four positions on the template's level scale, not decibel values. Each goes through
// split_position, so 3.25 reads a quarter of the way from point 3 to point 4 of its table.
struct per_block_setting {
    double tone_mask_setting;
    double tone_peaklimit_setting;
    double noise_bias_setting;
    double noise_compand_setting;
};

struct setup_template;

// Filled by setting_setup from the template that was found, then expanded by
// vorbis_encode_setup_init. Values changed between those two calls take effect; after the second
// call the codec setup has its own derived copies.
struct highlevel_setup {
    const setup_template *template_;  // the `template` field
    // Set to 1 by vorbis_encode_setup_init once it has a template. From then on the setup calls
    // return MELOD_EINVAL.
    int32_t locked;
    double base_setting;
    double long_setting;
    double short_setting;
    double impulse_noisetune;
    // Nonzero selects the managed class and stage books, and gives each bitrate level its own
    // stereo column instead of column 7 for all.
    int32_t managed;
    int32_t bitrate_hard_min;
    int32_t bitrate_average_low;
    int32_t bitrate_average_high;
    int32_t bitrate_hard_max;
    double bitrate_hard_window;
    double bitrate_average_window;
    double bitrate_average_window_center;
    // Nonzero makes psychoacoustic type 0 read block[0] and add impulse_noisetune. Zero makes it
    // read block[1] with no added bias.
    int32_t impulse_block;
    int32_t noise_normalize;
    double stereo_point_setting;
    double lowpass_khz;
    double ath_floating_db;
    double ath_absolute_db;
    double amplitude_track_db_per_sec;
    double trigger_setting;
    // Indexed by psychoacoustic type: 0 and 1 serve the short block size, 2 and 3 the long one.
    per_block_setting block[4];
};

// Template building blocks (constant data).
struct tone_master_point {
    int32_t attenuation[3];
    float centre_boost;
    float centre_decay;
};

struct noise_window_setting {
    int32_t low_min;
    int32_t high_min;
    int32_t fixed;
};

struct stereo_row {
    int32_t pre_point_amp[15];
    int32_t post_point_amp[15];
    float point_khz[15];
    float lowpass_khz[15];
};

struct compand_row {
    int32_t values[40];
};

struct noise_band_point {
    int32_t curves[3][17];
};

struct tone_band_point {
    int32_t bands[17];
};

// Per partition class: the books of the three cascade stages (or null).
struct stage_book_set {
    const static_codebook *stages[3];
};

struct residue_template {
    int32_t type;
    // Nonzero ends the residue at the stereo point frequency, zero at the lowpass.
    int32_t limit_by_point;
    const residue_setting *setting;
    const static_codebook *class_book;
    const static_codebook *class_book_managed;
    // One entry per residue class, so the array must cover setting->class_count.
    const stage_book_set *stage_books;
    const stage_book_set *stage_books_managed;
};

struct mapping_level {
    const mapping_setting *mappings;        // two: one per mode
    const residue_template *residues;       // indexed by residue number
};

struct floor_book_set {
    const static_codebook *const *books;
    int32_t count;
};

// Tables that are interpolated need levels + 1 points, because the top position reads
// points[levels]. Tables marked "levels" are read at the lower level only.
struct setup_template {
    int32_t levels;
    const double *rate_points;              // levels + 1
    const double *quality_points;           // levels + 1
    int32_t channel_rule;                   // 2 coupled pair, -1 any
    int32_t rate_min;
    int32_t rate_max;
    const int32_t *short_block_sizes;       // levels
    const int32_t *long_block_sizes;        // levels
    const tone_master_point *tone_master;   // levels + 1
    const int32_t *tone_curve_max;
    const int32_t *tone_peak_limit;
    const tone_band_point *tone_bands_transient;
    const tone_band_point *tone_bands_long;
    const tone_band_point *tone_bands_other;
    const noise_window_setting *noise_windows;  // four, per block type
    const noise_band_point *noise_bands_transient;
    const noise_band_point *noise_bands_plain;
    const noise_band_point *noise_bands_transition;
    const noise_band_point *noise_bands_steady;
    const int32_t *noise_ceiling;
    const compand_row *compand_rows;
    const double *compand_short_map;
    const double *compand_long_map;         // null for a single block size
    const int32_t *normalize_starts[2];     // short, long; levels
    const int32_t *normalize_partitions[2];
    const double *normalize_thresholds;     // levels
    const int32_t *ath_floating;
    const int32_t *ath_absolute;
    const double *lowpass;
    const psy_global_setting *global_rows;
    // Values are fractional row numbers into global_rows, not thresholds.
    const double *global_map;
    const stereo_row *stereo_rows;          // levels + 1, or null
    // Shares its row number with floor_rows, so both tables must keep the same order.
    const floor_book_set *floor_book_sets;
    const floor1_setting *floor_rows;
    const int32_t *floor_short_map;         // levels
    const int32_t *floor_long_map;          // levels
    const mapping_level *mapping_levels;    // levels
};

}  // namespace melod

#endif
