// Tone masking: the absolute threshold placed at the block's peak, spectral
// peaks seeding their masking curves on the fine octave scale, the chase that
// turns the seeds into a falling staircase, and the spreading back onto bins.
// Also the mixing of the tone and noise masks.
#include <algorithm>
#include <cstdint>

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_tables.h"

namespace melod {

namespace {

// Seeds the masking curve of every group of bins on one octave line whose
// peak comes within 6 dB of the placed threshold.
void seed_peaks(const psy_look *p, const float *log_fft, const float *tone, const phase_seeds &seeds,
                float offset) {
    const int n = p->n;
    const int lines = p->lines_per_eighth_octave;
    const int total = p->total_octave_lines;
    const int first_line = p->first_octave_line;
    const int32_t *octave = p->octave;
    const float *curves = tone_curve_values(p->tone_curves);
    for (int i = 0; i < n; i++) {
        float amp = log_fft[i];
        const int oc = octave[i];
        while (i + 1 < n && octave[i + 1] == oc) {
            i++;
            if (log_fft[i] > amp) amp = log_fft[i];
        }
        if (!(amp + 6.f > tone[i])) continue;
        const int band = std::clamp(oc >> p->octave_shift, 0, kToneBands - 1);
        const int level = trunc_clamped((amp + offset - 30.f) * .1f, 0, kToneCurveLevels - 1);
        const float *c = curves + (band * kToneCurveLevels + level) * kToneCurveLength;
        int j = static_cast<int>(c[0]);
        const int last = static_cast<int>(c[1]);
        // c[0] holds a whole number of at most 16, so this is exact.
        int q = oc - first_line - (lines >> 1) + (j - 16) * lines;
        // Lines at or below 0 are never seeded: skip to the first one above.
        if (q <= 0) {
            const int skip = seeds.per_line(lines - q);
            j += skip;
            q += skip * lines;
        }
        if (j >= last || q >= total) continue;
        // Curve positions j .. last - 1 go to lines q, q + L, ... below total.
        const int count = std::min(last - j, seeds.per_line(total - q + lines - 1));
        const float *__restrict curve = c + 2 + j;
        float *__restrict dst = seeds.line(q);
        for (int k = 0; k < count; k++) {
            const float v = amp + curve[k];
            dst[k] = dst[k] < v ? v : dst[k];
        }
    }
}

// The chase, first half: keeps, left to right, the seeds that are not hidden
// under a louder one within an eighth octave. The stack (amp, pos) has a
// guard entry at index -1 that no line can take away; the two top entries
// stay in registers. Returns the index of the top entry.
int chase_stack(const float *seeds, int total, int lines, float *amp, int32_t *pos) {
    amp[-1] = 0.f;
    pos[-1] = INT32_MIN / 2;  // i < pos + lines never holds
    amp[0] = seeds[0];
    pos[0] = 0;
    if (total < 2) return 0;
    amp[1] = seeds[1];
    pos[1] = 1;
    int top = 1;
    float a_top = seeds[1], a_below = seeds[0];
    int p_top = 1, p_below = 0;
    for (int i = 2; i < total; i++) {
        const float v = seeds[i];
        // The top goes when this line is not below it, it is not above the
        // entry under it, and that entry lies within an eighth octave (and so
        // does the top, which lies above it).
        while (!(v < a_top) && a_top <= a_below && i < p_below + lines) {
            top--;
            a_top = a_below;
            p_top = p_below;
            a_below = amp[top - 1];
            p_below = pos[top - 1];
        }
        top++;
        amp[top] = v;
        pos[top] = i;
        a_below = a_top;
        p_below = p_top;
        a_top = v;
        p_top = i;
    }
    return top;
}

// The chase, second half: each kept seed's value fills the lines up to the
// next louder one, or one eighth octave and a line on. Consecutive kept
// entries lie less than an eighth octave apart, so an entry fills at most
// lines + 1 lines from where the previous one stopped; every entry writes
// kChaseFillWidth lines from there, and the entries after it overwrite what
// lies beyond its own end. `seeds` has kChaseFillWidth lines of room past
// `total`.
void chase_fill(float *seeds, int total, int lines, const float *amp, const int32_t *pos, int top) {
    int at = 0;
    if (lines + 1 <= kChaseFillWidth) {
        for (int k = 0; k < top; k++) {
            const float a = amp[k];
            const int end = amp[k + 1] > a ? pos[k + 1] : std::min(pos[k] + lines + 1, total);
            for (int x = 0; x < kChaseFillWidth; x++) seeds[at + x] = a;
            at = std::max(at, end);
        }
    } else {
        for (int k = 0; k < top; k++) {
            const int end = amp[k + 1] > amp[k] ? pos[k + 1] : std::min(pos[k] + lines + 1, total);
            for (; at < end; at++) seeds[at] = amp[k];
        }
    }
    for (; at < total; at++) seeds[at] = amp[top];
}

}  // namespace

// Spreads the seeds back onto the bins: each bin takes the least seed over
// the lines between it and its neighbours, limited to the peak limit.
void tone_seeds_to_bins(const psy_look *p, const float *seeds, float *tone) {
    const int n = p->n;
    const int first_line = p->first_octave_line;
    const int total = p->total_octave_lines;
    const float limit = p->setting->tone_peak_limit_db;
    int pos = std::clamp(p->octave[0] - first_line - (p->lines_per_eighth_octave >> 1), 0, total - 1);
    int b = 0;
    while (b + 1 < n) {
        float m = std::min(seeds[pos], limit);
        const int end = ((p->octave[b] + p->octave[b + 1]) >> 1) - first_line;
        const int stop = std::min(end, total - 1);
        for (; pos < stop; pos++) {
            const float v = seeds[pos + 1];
            const bool take = ((v > kNegInf) & (v < m)) | (m == kNegInf);
            m = take ? v : m;
        }
        const int start = b;
        for (; b < n && p->octave[b] <= pos + first_line; b++) tone[b] = std::max(tone[b], m);
        if (b == start) {  // cannot happen with rising octave positions; never stall
            tone[b] = std::max(tone[b], m);
            b++;
        }
    }
    const float tail = seeds[total - 1];
    for (; b < n; b++) tone[b] = std::max(tone[b], tail);
}

void tone_mask(const psy_look *p, const float *log_fft, float *tone, float global_peak_db,
               float local_peak_db) {
    const int n = p->n;
    const int total = p->total_octave_lines;
    const psy_setting *s = p->setting;
    const int lines = p->lines_per_eighth_octave;
    const tone_work work = tone_work_of(p);
    const phase_seeds phases{work.rows, lines, (total + lines - 1) / lines, power_of_two_shift(lines)};

    std::fill(phases.rows, phases.rows + static_cast<size_t>(lines) * phases.stride, kNegInf);

    const float att = std::max(local_peak_db + s->ath_track_db, s->ath_min_db);
    for (int i = 0; i < n; i++) tone[i] = p->ath[i] + att;

    seed_peaks(p, log_fft, tone, phases, s->tone_curve_max_db - global_peak_db);
    for (int r = 0; r < lines; r++) {
        const float *row = phases.row(r);
        for (int q = r, k = 0; q < total; q += lines, k++) work.seeds[q] = row[k];
    }

    const int top = chase_stack(work.seeds, total, lines, work.amp, work.pos);
    chase_fill(work.seeds, total, lines, work.amp, work.pos, top);
    tone_seeds_to_bins(p, work.seeds, tone);
}

void mix_masks(const psy_look *p, const float *noise, const float *tone, int curve, float *mask) {
    const float *offset = p->noise_offset[curve];
    const float ceiling = p->setting->noise_ceiling_db;
    const float master = p->setting->tone_master_db[curve];
    for (int i = 0; i < p->n; i++) {
        const float v = std::min(noise[i] + offset[i], ceiling);
        mask[i] = std::max(v, tone[i] + master);
    }
}

}  // namespace melod
