// vorbis_encode_setup_init: expands the high-level settings and the chosen
// template into the complete codec configuration, then locks it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/core/alloc_zeroed.h"
#include "codec/core/codec_setup.h"
#include "codec/setup/templates.h"
#include "melod/encode.h"

namespace melod {
namespace {

// Mode m is copied from entry m. A template with equal block sizes uses entry 0 only.
constexpr mode_setting kModeTemplates[2] = {
    {0, 0, 0, 0},
    {1, 0, 0, 1},
};

// Every psychoacoustic record starts from this one before the template's
// values are filled in.
constexpr psy_setting kDefaultPsy = {
    0,                                    // long_block
    -100.0f, -140.0f,                     // ath_track_db, ath_min_db
    {0.0f, 0.0f, 0.0f}, 0.0f, 0.0f,       // tone master, centre boost and decay
    -40.0f,                               // tone_peak_limit_db
    {},                                   // tone_band_db
    1,                                    // noise_mask_on
    -30.0f,                               // noise_ceiling_db
    0.5f, 0.5f,                           // noise window in bark below and above
    3, 3, 15,                             // noise window minimum below/above, fixed width
    {},                                   // noise_band_db
    {},                                   // noise_compand_db
    95.0f,                                // tone_curve_max_db
    0, 0, -1, -1, 0.0,                    // noise normalisation off
};

// Integer part of a float, with out-of-range values held at the int32 limits.
int32_t trunc_to_int(double v) {
    // NaN is the one value unequal to itself. It must be caught here because it would pass both
    // range tests and reach the cast, which is undefined for it.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// A fractional row number split the way the compander and threshold rows
// are blended: an exact row r > 0 blends row r - 1 with weight 0.
struct row_blend {
    // The weight belongs to row + 1 and row itself gets 1 - weight, so callers read both rows even
    // when one of them counts for nothing.
    int row;
    double weight;
};
constexpr int kNoRowLimit = 1 << 30;  // tables whose maps stay inside their rows
// For x = 2.25 the result is row 2 with weight 0.25. For x = 2.0 it is row 1 with weight 1.0,
// which still yields row 2 exactly but avoids touching row 3. Zero, negative and NaN input give
// row 0 with weight 0.
row_blend split_row(double x, int rows) {
    int r = x > 0.0 ? static_cast<int>(x) : 0;
    double f = x > 0.0 ? x - r : 0.0;
    if (f == 0.0 && r > 0) {
        r -= 1;
        f = 1.0;
    }
    // With 5 rows the highest usable start is row 3, since row 4 is read as its neighbour. An x of
    // 4.5 therefore becomes row 3 with weight 1, which is row 4 alone.
    if (r > rows - 2) {  // never read past the last row
        r = std::max(rows - 2, 0);
        f = rows > 1 ? 1.0 : 0.0;
    }
    return {r, f};
}

// Number of a book in the stream's list, appended when it is not there yet.
int book_number(codec_setup *ci, const static_codebook *book) {
    // Books are compared by address, so two tables with equal contents still get separate numbers.
    for (int i = 0; i < ci->book_count; ++i)
        if (ci->books[i] == book) return i;
    if (ci->book_count >= 256) return 0;
    ci->books[ci->book_count] = book;
    return ci->book_count++;
}

// Copies the floor row for this level and turns its local book numbers, which count from 0 within
// the row's book set, into numbers in the stream's list. Each call appends its set without looking
// for duplicates, unlike book_number.
void floor_setup(codec_setup *ci, const setup_template *t, double setting, const int32_t *map) {
    const int row = map[split_position(t, setting).level];
    floor1_setting *f = alloc_zeroed<floor1_setting>();
    *f = t->floor_rows[row];

    // Stays -1 when there are no partitions, and the class loops below then do nothing.
    int maxclass = -1;
    for (int p = 0; p < f->partitions; ++p) maxclass = std::max(maxclass, f->partition_class[p]);
    int maxbook = -1;
    // Finds the highest local book number in use, so that only the needed front part of the book
    // set is appended.
    for (int c = 0; c <= maxclass; ++c) {
        maxbook = std::max(maxbook, f->class_book[c]);
        for (int k = 0; k < (1 << f->class_subs[c]); ++k)
            maxbook = std::max(maxbook, f->class_subbooks[c][k]);
    }
    // Must be taken before the books are appended: local book i lands at base + i. With 12 books
    // already listed, local book 3 becomes 15.
    const int base = ci->book_count;
    for (int c = 0; c <= maxclass; ++c) {
        // The class book number is always shifted, whereas negative subbook entries mean that
        // there is no book and must stay negative.
        f->class_book[c] += base;
        for (int k = 0; k < (1 << f->class_subs[c]); ++k)
            if (f->class_subbooks[c][k] >= 0) f->class_subbooks[c][k] += base;
    }
    const floor_book_set &set = t->floor_book_sets[row];
    for (int i = 0; i <= maxbook && i < set.count && ci->book_count < 256; ++i)
        ci->books[ci->book_count++] = set.books[i];

    ci->floor_types[ci->floor_count] = 1;
    ci->floors[ci->floor_count] = f;
    ci->floor_count++;
}

// Replaces the whole psy_global record, so it must run before stereo_setup, which fills other
// fields of the same record.
void trigger_setup(codec_setup *ci, const setup_template *t, double setting,
                   double amplitude_track) {
    const template_position p = split_position(t, setting);
    const double x = interpolate(t->global_map, p);
    // Fields that are not blended below come from the row of the lower level, with the fraction of
    // its map value dropped.
    ci->psy_global = t->global_rows[trunc_to_int(t->global_map[p.level])];
    // Two interpolations follow each other: the position gives a fractional row number, and that
    // number blends two rows. Map values 1.0 and 2.0 at fraction 0.5 give x = 1.5, an equal mix of
    // rows 1 and 2.
    const row_blend rb = split_row(x, 5);
    const psy_global_setting &lo = t->global_rows[rb.row];
    const psy_global_setting &hi = t->global_rows[rb.row + 1];
    for (int b = 0; b < 4; ++b) {
        ci->psy_global.attack_threshold_db[b] = static_cast<float>(
            lo.attack_threshold_db[b] * (1.0 - rb.weight) + hi.attack_threshold_db[b] * rb.weight);
        ci->psy_global.release_threshold_db[b] = static_cast<float>(
            lo.release_threshold_db[b] * (1.0 - rb.weight) + hi.release_threshold_db[b] * rb.weight);
    }
    ci->psy_global.peak_decay_db_per_sec = static_cast<float>(amplitude_track);
}

// A block has block_size / 2 coefficients up to half the sample rate, so the halves cancel. For a
// block of 2048 at 44100 Hz, 10 kHz gives 464.4 and so bin 464.
int32_t bins_for(int32_t block_size, double khz, int32_t rate) {
    return trunc_to_int(block_size * (1000.0 * khz / rate));
}

// Needs the block sizes to be set, and must run before residue_setup, which reads
// stereo_point_khz.
void stereo_setup(codec_setup *ci, const setup_template *t, const highlevel_setup *hi,
                  int32_t rate) {
    psy_global_setting *g = &ci->psy_global;
    // Without stereo rows the lowpass is put at the full block size, beyond the block_size / 2
    // coefficients, so it cuts nothing.
    if (!t->stereo_rows) {
        for (int i = 0; i < kBitrateLevels; ++i) {
            g->lowpass_bins[0][i] = ci->block_sizes[0];
            g->lowpass_bins[1][i] = ci->block_sizes[1];
        }
        return;
    }
    const template_position p = split_position(t, hi->stereo_point_setting);
    const stereo_row &lo = t->stereo_rows[p.level];
    const stereo_row &up = t->stereo_rows[p.level + 1];
    // The amplitude rows are taken whole from the lower level; only the frequencies below are
    // interpolated.
    std::memcpy(g->stereo_pre_point_amp, lo.pre_point_amp, sizeof(g->stereo_pre_point_amp));
    std::memcpy(g->stereo_post_point_amp, lo.post_point_amp, sizeof(g->stereo_post_point_amp));
    for (int i = 0; i < kBitrateLevels; ++i) {
        // An unmanaged stream has one operating point, so every level gets the values of the
        // middle column, 7.
        const int src = hi->managed ? i : 7;
        const double k = lo.point_khz[src] * (1.0 - p.fraction) + up.point_khz[src] * p.fraction;
        const double l = lo.lowpass_khz[src] * (1.0 - p.fraction) + up.lowpass_khz[src] * p.fraction;
        g->stereo_point_limit[0][i] = bins_for(ci->block_sizes[0], k, rate);
        g->stereo_point_limit[1][i] = bins_for(ci->block_sizes[1], k, rate);
        // Keeps whole kHz only, and residue_setup computes its end from this value: 5.7 is stored
        // as 5 and used as 5000 Hz.
        g->stereo_point_khz[i] = trunc_to_int(k);
        g->lowpass_bins[0][i] = bins_for(ci->block_sizes[0], l, rate);
        g->lowpass_bins[1][i] = bins_for(ci->block_sizes[1], l, rate);
    }
}

// Reuses a record that already exists, so a type never gets a second allocation. psy_count becomes
// the highest type set up plus one.
psy_setting *psy_record(codec_setup *ci, int type) {
    if (!ci->psy[type]) ci->psy[type] = alloc_zeroed<psy_setting>();
    ci->psy_count = std::max(ci->psy_count, type + 1);
    return ci->psy[type];
}

// Builds one complete record from the defaults. Each group of values uses its own position, so
// tone masks, peak limit, noise bias and compander can sit at different levels.
void psy_setup_type(codec_setup *ci, const setup_template *t, const highlevel_setup *hi, int type) {
    const int i0 = hi->impulse_block ? 0 : 1;
    const int side = type / 2;  // 0 short, 1 long
    psy_setting *ps = psy_record(ci, type);
    *ps = kDefaultPsy;
    ps->long_block = side;

    // Noise normalisation, from the block size's own position.
    const int nlevel = split_position(t, side ? hi->long_setting : hi->short_setting).level;
    if (hi->noise_normalize) {
        ps->normalize_on = 1;
        ps->normalize_point_on = 1;
        ps->normalize_start = t->normalize_starts[side][nlevel];
        ps->normalize_partition = t->normalize_partitions[side][nlevel];
        ps->normalize_threshold = t->normalize_thresholds[nlevel];
    }

    // Only type 0 is redirected by impulse_block; the other types always read their own entry.
    const per_block_setting &own = hi->block[type == 0 ? i0 : type];

    // Tone masks.
    static constexpr int kToneTable[4] = {0, 2, 2, 1};  // transient, other, other, long
    const tone_band_point *tone_bands[3] = {t->tone_bands_transient, t->tone_bands_long,
                                            t->tone_bands_other};
    // Types 1 and 2 share one table even though they belong to different block sizes.
    const tone_band_point *tb = tone_bands[kToneTable[type]];
    const template_position tp = split_position(t, own.tone_mask_setting);
    const tone_master_point &m0 = t->tone_master[tp.level];
    const tone_master_point &m1 = t->tone_master[tp.level + 1];
    const double tf = tp.fraction;
    for (int c = 0; c < 3; ++c)
        ps->tone_master_db[c] =
            static_cast<float>(m0.attenuation[c] * (1.0 - tf) + m1.attenuation[c] * tf);
    ps->tone_centre_boost_db = static_cast<float>(m0.centre_boost * (1.0 - tf) + m1.centre_boost * tf);
    ps->tone_centre_decay_db = static_cast<float>(m0.centre_decay * (1.0 - tf) + m1.centre_decay * tf);
    ps->tone_curve_max_db = static_cast<float>(interpolate(t->tone_curve_max, tp));
    for (int b = 0; b < 17; ++b)
        ps->tone_band_db[b] = static_cast<float>(tb[tp.level].bands[b] * (1.0 - tf) +
                                                 tb[tp.level + 1].bands[b] * tf);

    // Noise compander.
    const double *cmap = side ? t->compand_long_map : t->compand_short_map;
    // The map yields a fractional row number in compand_rows, not a compander value.
    const double x = interpolate(cmap, split_position(t, own.noise_compand_setting));
    // No row limit is applied here, so the maps must stay inside compand_rows. Even x = 0 reads
    // row 1, so at least two rows are needed.
    const row_blend rb = split_row(x, kNoRowLimit);
    for (int k = 0; k < 40; ++k)
        ps->noise_compand_db[k] = static_cast<float>(
            t->compand_rows[rb.row].values[k] * (1.0 - rb.weight) +
            t->compand_rows[rb.row + 1].values[k] * rb.weight);

    // Peak limit.
    ps->tone_peak_limit_db =
        static_cast<float>(interpolate(t->tone_peak_limit, split_position(t, own.tone_peaklimit_setting)));

    // Noise bias.
    const noise_band_point *noise_bands[4] = {t->noise_bands_transient, t->noise_bands_plain,
                                              t->noise_bands_transition, t->noise_bands_steady};
    const noise_band_point *nb = noise_bands[type];
    const template_position np = split_position(t, own.noise_bias_setting);
    ps->noise_ceiling_db = static_cast<float>(interpolate(t->noise_ceiling, np));
    ps->noise_window_low_min = t->noise_windows[type].low_min;
    ps->noise_window_high_min = t->noise_windows[type].high_min;
    ps->noise_window_fixed = t->noise_windows[type].fixed;
    // The extra bias applies to type 0 only, and only while impulse_block is on.
    const double bias = (type == 0 && i0 == 0) ? hi->impulse_noisetune : 0.0;
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < 17; ++b)
            ps->noise_band_db[c][b] = static_cast<float>(nb[np.level].curves[c][b] * (1.0 - np.fraction) +
                                                         nb[np.level + 1].curves[c][b] * np.fraction);
        // Must be computed before the loop below, which changes band 0. If band 0 interpolates to
        // -30, the limit is -24 for the whole curve: with a bias of -5, band 0 drops to -35 and is
        // then raised to -24.
        const float floor_db = ps->noise_band_db[c][0] + 6.0f;
        for (int b = 0; b < 17; ++b) {
            ps->noise_band_db[c][b] += static_cast<float>(bias);
            if (ps->noise_band_db[c][b] < floor_db) ps->noise_band_db[c][b] = floor_db;
        }
    }

    // Absolute threshold.
    ps->ath_track_db = static_cast<float>(hi->ath_floating_db);
    ps->ath_min_db = static_cast<float>(hi->ath_absolute_db);
}

// Sets up residue n for the block size of mode m. Block sizes, books, lowpass and the stereo point
// must be in place, since the books and the end are derived from them.
void residue_setup(vorbis_info *vi, codec_setup *ci, int n, int m, const residue_template *rt) {
    const bool managed = ci->highlevel.managed != 0;
    // The template's setting is constant data shared between streams, so changes go to a copy that
    // the codec setup owns.
    residue_setting *r = alloc_zeroed<residue_setting>();
    *r = *rt->setting;
    std::free(ci->residues[n]);  // a residue number set up twice keeps the last one
    ci->residues[n] = r;
    ci->residue_count = std::max(ci->residue_count, n + 1);
    ci->residue_types[n] = rt->type;

    const int32_t block = ci->block_sizes[m];
    // Partitions are 16 wide for the three small block sizes and 32 otherwise. The end computed
    // below is a multiple of this width.
    r->partition_size = (block == 64 || block == 128 || block == 256) ? 16 : 32;
    r->end = block / 2 * (rt->type == 2 ? vi->channels : 1);

    const static_codebook *class_book = managed ? rt->class_book_managed : rt->class_book;
    const stage_book_set *stages = managed ? rt->stage_books_managed : rt->stage_books;
    // Bit s records that the class has a book for stage s: books in stages 0 and 2 add 1 + 4 = 5.
    // These bits must match the packed list below.
    for (int c = 0; c < r->class_count; ++c)
        for (int s = 0; s < 3; ++s)
            if (stages[c].stages[s]) r->cascade[c] |= 1 << s;
    r->class_book = book_number(ci, class_book);
    // Runs on across classes, so the numbers are packed without gaps in class order, then stage
    // order. The cascade bits are what tells which class and stage a number belongs to.
    int k = 0;
    for (int c = 0; c < r->class_count; ++c)
        for (int s = 0; s < 3; ++s)
            if (stages[c].stages[s]) r->stage_books[k++] = book_number(ci, stages[c].stages[s]);

    const double nyquist = vi->rate / 2.0;
    // The cut-off may not pass half the sample rate, or the residue would end beyond the
    // coefficients.
    double freq = std::min(ci->highlevel.lowpass_khz * 1000.0, nyquist);
    // This replaces the lowpass rather than combining with it. Managed streams use the last level,
    // 14, and unmanaged ones 7.
    if (rt->limit_by_point)
        freq = std::min(ci->psy_global.stereo_point_khz[managed ? 14 : 7] * 1000.0, nyquist);
    // Adding 0.9 before truncation rounds up nearly every started partition. At 44100 Hz with
    // block 2048, type 2, width 32 and a cut-off of 11025 Hz, this is 0.5 * 1024 * 2 / 32 + 0.9 =
    // 32.9, so 32 partitions and an end of 1024. A value of 32.5 would give 33.
    const double parts =
        freq / nyquist * (block / 2.0) * (rt->type == 2 ? 2 : 1) / r->partition_size + 0.9;
    // A negative cut-off gives an empty residue instead of a negative end.
    r->end = std::max(trunc_to_int(parts), 0) * r->partition_size;
}

}  // namespace
}  // namespace melod

using namespace melod;

// Order matters throughout: block sizes come first because nearly every later step uses them, then
// floors, global and stereo values, psychoacoustic records, and last the modes with their
// residues.
int vorbis_encode_setup_init(vorbis_info *vi) {
    codec_setup *ci = setup_of(vi);
    if (!ci) return MELOD_EINVAL;
    highlevel_setup *hi = &ci->highlevel;
    // A second run would append the floors and books again.
    if (hi->locked) return MELOD_EINVAL;

    // The negated test also catches NaN, which becomes -200. The result lies between -200 and -80.
    if (!(hi->ath_floating_db >= -200.0)) hi->ath_floating_db = -200.0;
    if (hi->ath_floating_db > -80.0) hi->ath_floating_db = -80.0;
    // Same pattern: NaN and very low values become -99999, and positive ones become 0.
    if (!(hi->amplitude_track_db_per_sec >= -99999.0)) hi->amplitude_track_db_per_sec = -99999.0;
    if (hi->amplitude_track_db_per_sec > 0.0) hi->amplitude_track_db_per_sec = 0.0;

    const setup_template *t = hi->template_;
    // Checked before locking, so a call made without a template leaves the setup open for choosing
    // one.
    if (!t) return MELOD_EINVAL;
    hi->locked = 1;

    const template_position base = split_position(t, hi->base_setting);
    ci->block_sizes[0] = t->short_block_sizes[base.level];
    ci->block_sizes[1] = t->long_block_sizes[base.level];
    // Equal block sizes mean one floor, one mode and psychoacoustic types 0 and 1 only. The
    // long-block tables, which may be null, are then not read.
    const bool single = ci->block_sizes[0] == ci->block_sizes[1];

    floor_setup(ci, t, hi->short_setting, t->floor_short_map);
    if (!single) floor_setup(ci, t, hi->long_setting, t->floor_long_map);

    // trigger_setup must come first because it overwrites the record that stereo_setup completes.
    trigger_setup(ci, t, hi->trigger_setting, hi->amplitude_track_db_per_sec);
    stereo_setup(ci, t, hi, vi->rate);

    const int psy_types = single ? 2 : 4;
    for (int type = 0; type < psy_types; ++type) psy_setup_type(ci, t, hi, type);

    const mapping_level &ml = t->mapping_levels[base.level];
    const int modes = single ? 1 : 2;
    for (int m = 0; m < modes; ++m) {
        // Mode, mapping and residue records are separate allocations held by the codec setup, so
        // the template's constants stay unchanged.
        mode_setting *mode = alloc_zeroed<mode_setting>();
        *mode = kModeTemplates[m];
        ci->modes[m] = mode;
        ci->mode_count = std::max(ci->mode_count, m + 1);
        mapping_setting *map = alloc_zeroed<mapping_setting>();
        *map = ml.mappings[m];
        ci->mapping_types[m] = 0;
        ci->mappings[m] = map;
        ci->mapping_count = std::max(ci->mapping_count, m + 1);
        // Residues are reached through the submaps. If both modes name the same number, the long
        // block's version is the one kept.
        for (int j = 0; j < map->submaps; ++j) {
            const int n = map->residue_of_submap[j];
            residue_setup(vi, ci, n, m, &ml.residues[n]);
        }
    }

    // Derived from the template's per-channel rate points, not copied from the request, so quality
    // requests get a nominal bitrate too.
    vi->bitrate_nominal = trunc_to_int(vi->channels * interpolate(t->rate_points, base));
    vi->bitrate_lower = hi->bitrate_hard_min;
    vi->bitrate_upper = hi->bitrate_hard_max;
    vi->bitrate_window = trunc_to_int(hi->bitrate_hard_window);

    // Unmanaged streams leave the bitrate record as it was.
    if (hi->managed) {
        bitrate_setting *bs = &ci->bitrate;
        bs->avg_window_sec = hi->bitrate_average_window;
        bs->avg_window_centre = hi->bitrate_average_window_center;
        bs->limit_window_sec = hi->bitrate_hard_window;
        bs->hard_min = hi->bitrate_hard_min;
        bs->hard_max = hi->bitrate_hard_max;
        bs->avg_min = hi->bitrate_average_low;
        bs->avg_max = hi->bitrate_average_high;
        bs->avg_slew_down_max = -999999.0;
        bs->avg_slew_up_max = 999999.0;
    }
    return 0;
}
