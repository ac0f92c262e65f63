// Psychoacoustic lookups: the per-block-type look (absolute threshold, octave
// positions, noise windows and offsets, tone curves), the stream's running
// peak and the release operations.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_scales.h"
#include "codec/analysis/psy_tables.h"
#include "codec/core/codec_setup.h"

namespace melod {

namespace {

// rint as the model uses it: floor(x + 0.5).
double round_half_up(double x) { return std::floor(x + 0.5); }

// The absolute threshold per bin, interpolated linearly between the
// eighth-octave points of the table and stored 100 dB up.
void ath_setup(psy_look *p, int n, int rate) {
    // The cursor j runs on through all table steps, so each bin is written once. With n = 1024 at
    // 44100 Hz the first step ends at about 17.0 Hz, or 0.79 bins, rounded to 1: bin 0 gets -51 +
    // 100 = 49. The second also ends at bin 1 and writes nothing.
    int j = 0;
    for (int i = 0; i < kAthCount - 1; i++) {
        const int endpos = trunc_i32(round_half_up(from_oct((i + 1) * .125 - 2.) * 2 * n / rate));
        float base = kAth[i];
        // Low steps can be narrower than a bin; skipping them also keeps the division below from a
        // zero width.
        if (j < endpos) {
            const float delta = (kAth[i + 1] - base) / static_cast<float>(endpos - j);
            // The slope uses the unclipped endpos, so a step that crosses the last bin keeps its
            // true gradient while j < n stops the writes.
            for (; j < endpos && j < n; j++) {
                p->ath[j] = base + 100.f;
                base += delta;
            }
        }
    }
    // At rates where the table ends before the last bin, its last value holds.
    for (; j < n; j++) p->ath[j] = kAth[kAthCount - 1] + 100.f;
}

void noise_offsets_setup(psy_look *p, const psy_setting *s, int n, int rate) {
    for (int c = 0; c < 3; c++) p->noise_offset[c] = static_cast<float *>(std::malloc(sizeof(float) * n));
    for (int i = 0; i < n; i++) {
        // Doubling the octave gives half-octave bands: 1000 Hz lies at octave 4, so h = 8 and
        // band[8] applies almost alone. The limit of 16 is octave 8, 16 kHz, where band[k + 1]
        // would run past the last entry used.
        float h = static_cast<float>(to_oct((i + .5) * rate / (2. * n)) * 2.);
        if (!(h >= 0)) h = 0;  // also NaN
        if (h > 16) h = 16;
        const int k = static_cast<int>(h);
        const float d = h - static_cast<float>(k);
        for (int c = 0; c < 3; c++) {
            const float *band = s->noise_band_db[c];
            p->noise_offset[c][i] =
                k < 16 ? static_cast<float>(band[k] * (1. - d) + band[k + 1] * static_cast<double>(d))
                       : band[16];
        }
    }
}

}  // namespace

namespace {

// Bit for bit: the curves and windows are made from exactly these values.
bool same_tone_shaping(const psy_setting *a, const psy_setting *b) {
    return std::memcmp(a->tone_band_db, b->tone_band_db, sizeof a->tone_band_db) == 0 &&
           std::memcmp(&a->tone_centre_boost_db, &b->tone_centre_boost_db, sizeof(float)) == 0 &&
           std::memcmp(&a->tone_centre_decay_db, &b->tone_centre_decay_db, sizeof(float)) == 0;
}

// These are the only setting fields bark_windows reads; the bin count and rate it also needs are
// matched in psy_setup before a twin is accepted.
bool same_noise_windows(const psy_setting *a, const psy_setting *b) {
    return std::memcmp(&a->noise_window_low_bark, &b->noise_window_low_bark, sizeof(float)) == 0 &&
           std::memcmp(&a->noise_window_high_bark, &b->noise_window_high_bark, sizeof(float)) == 0 &&
           a->noise_window_low_min == b->noise_window_low_min && a->noise_window_high_min == b->noise_window_high_min;
}

}  // namespace

// A look built with a twin borrows the twin's arrays, so the twin must outlive its use. The
// scratch in work is shared too, so masks for the two must not be computed at the same time. The
// setting is kept by pointer.
void psy_setup(psy_look *p, const psy_setting *s, const psy_global_setting *g, int n, int rate,
               const psy_look *twin) {
    // Whatever p pointed to before is forgotten here, not freed.
    std::memset(p, 0, sizeof *p);
    p->setting = s;
    p->n = n;
    p->rate = rate;

    const int lines = g->lines_per_eighth_octave;
    p->lines_per_eighth_octave = lines;
    // With 8 lines per eighth octave, log2(64) - 1 = 5: shifting an octave line right by 5 gives
    // its half-octave band, and per_octave is 64.
    p->octave_shift = static_cast<int32_t>(round_half_up(std::log(8. * lines) / std::log(2.))) - 1;
    const int per_octave = 1 << (p->octave_shift + 1);
    // Starts an eighth octave below bin 0, leaving room for curves seeded under it. For n = 1024,
    // 44100 Hz and 8 lines, the range runs from about -234 to 542, some 777 lines.
    p->first_octave_line = trunc_i32(to_oct(.25f * rate * .5 / n) * per_octave - lines);
    const int maxoc = trunc_i32(to_oct((n + .25f) * rate * .5 / n) * per_octave + .5f);
    p->total_octave_lines = maxoc - p->first_octave_line + 1;
    // These three values fix the scales and the scratch size. A released look has a null ath and
    // is refused; clearing twin also rules out the sharing tests further down.
    if (twin && !(twin->n == n && twin->rate == rate && twin->lines_per_eighth_octave == lines && twin->ath))
        twin = nullptr;

    if (twin) {
        p->ath = twin->ath;
        p->octave = twin->octave;
        p->work = twin->work;
        p->work_lines = twin->work_lines;
        p->shared_parts |= kSharesScales;
    } else {
        p->ath = static_cast<float *>(std::malloc(sizeof(float) * n));
        p->octave = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * n));
        ath_setup(p, n, rate);
        // The quarter-bin offset keeps bin 0 above 0 Hz, where the logarithm would have no finite
        // value.
        for (int i = 0; i < n; i++)
            p->octave[i] = trunc_i32(to_oct((i + .25f) * .5 * rate / n) * per_octave + .5f);
        p->work = static_cast<float *>(
            std::malloc(sizeof(float) * psy_work_floats(n, p->total_octave_lines, lines)));
        p->work_lines =
            static_cast<int32_t *>(std::malloc(sizeof(int32_t) * psy_work_lines(p->total_octave_lines)));
    }

    if (twin && same_noise_windows(twin->setting, s)) {
        p->bark = twin->bark;
        p->shared_parts |= kSharesNoiseWindows;
    } else {
        p->bark = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * n));
        noise_windows_setup(p, s);
    }

    if (twin && same_tone_shaping(twin->setting, s)) {
        p->tone_curves = twin->tone_curves;
        p->shared_parts |= kSharesToneCurves;
    } else {
        p->tone_curves = tone_curves_setup(n, static_cast<float>(.5 * rate / n), s->tone_band_db,
                                           s->tone_centre_boost_db, s->tone_centre_decay_db);
    }

    // Offsets depend on the setting's noise bands, which no test compares, so every look owns its
    // own.
    p->noise_offset = static_cast<float **>(std::malloc(sizeof(float *) * 3));
    noise_offsets_setup(p, s, n, rate);
}

// Frees only what this look allocated, going by shared_parts, and leaves the struct itself to the
// caller. The flags must be read before the final clearing.
void psy_release(psy_look *p) {
    if (!p) return;
    if (!(p->shared_parts & kSharesToneCurves)) tone_curves_release(p->tone_curves);
    if (p->noise_offset)
        for (int c = 0; c < 3; c++) std::free(p->noise_offset[c]);
    std::free(p->noise_offset);
    if (!(p->shared_parts & kSharesScales)) {
        std::free(p->ath);
        std::free(p->octave);
        std::free(p->work);
        std::free(p->work_lines);
    }
    if (!(p->shared_parts & kSharesNoiseWindows)) std::free(p->bark);
    std::memset(p, 0, sizeof *p);
}

// The peak starts at the floor that peak_decay also enforces. The setting points into the codec
// setup and stays owned by it.
psy_global_look *psy_global_setup(const vorbis_info *vi) {
    auto *g = static_cast<psy_global_look *>(std::calloc(1, sizeof(psy_global_look)));
    g->amp_max = kNegInf;
    g->channels = vi->channels;
    g->setting = &setup_of(vi)->psy_global;
    return g;
}

void psy_global_release(psy_global_look *g) {
    if (!g) return;
    std::memset(g, 0, sizeof *g);
    std::free(g);
}

void psy_setting_release(psy_setting *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    std::free(s);
}

// Advances by half the current block: 2048 samples at 44100 Hz give 1024 / 44100 = 0.0232 s, so a
// rate of -6 dB per second lowers the peak by 0.14 dB. The rate is added, so it must be negative
// to decay. The caller has to store the result.
float peak_decay(float amp_max, const vorbis_dsp *v) {
    const vorbis_info *vi = v->info;
    const codec_setup *ci = setup_of(vi);
    const float secs = static_cast<float>(ci->block_sizes[v->cur_w] / 2) / static_cast<float>(vi->rate);
    float value = amp_max + secs * ci->psy_global.peak_decay_db_per_sec;
    // Holds the peak at the floor through long silence instead of letting it sink without limit.
    if (value < kNegInf) value = kNegInf;
    return value;
}

}  // namespace melod
