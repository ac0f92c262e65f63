// The tone mask built step by step as first written: seeds gathered per
// peak, the chase with its stacks in memory, the fill one line at a time.
// Kept beside the faster construction of psy_tone.cpp, which must give the
// same values bit for bit; the tests compare the two.
#include <algorithm>

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_tables.h"

namespace melod {

namespace {

void seed_curve(const psy_look *p, const phase_seeds &seeds, int band, float amp, int pos,
                float offset) {
    const int level = trunc_clamped((amp + offset - 30.f) * .1f, 0, kToneCurveLevels - 1);
    const float *c = p->tone_curves[band][level];
    const int lines = p->lines_per_eighth_octave;
    const int total = p->total_octave_lines;
    int j = static_cast<int>(c[0]);
    const int last = static_cast<int>(c[1]);
    int q = trunc_i32(static_cast<float>(pos - (lines >> 1)) + (c[0] - 16.f) * static_cast<float>(lines));
    // Lines at or below 0 are never seeded: skip to the first one above.
    if (q <= 0) {
        const int skip = seeds.per_line(lines - q);
        j += skip;
        q += skip * lines;
    }
    if (j >= last || q >= total) return;
    // Curve positions j .. last - 1 go to lines q, q + L, ... below total.
    const int count = std::min(last - j, seeds.per_line(total - q + lines - 1));
    const float *__restrict curve = c + 2 + j;
    float *__restrict dst = seeds.line(q);
    for (int k = 0; k < count; k++) {
        const float v = amp + curve[k];
        dst[k] = dst[k] < v ? v : dst[k];
    }
}

// Keeps, left to right, the seeds that are not hidden under a louder one
// within an eighth octave, then fills each kept seed's value up to the next
// louder one (or one eighth octave on).
void seed_chase(const psy_look *p, float *seeds, float *amp_stack, int32_t *pos_stack) {
    const int lines = p->lines_per_eighth_octave;
    const int total = p->total_octave_lines;
    int stack = 0;
    for (int i = 0; i < total; i++) {
        if (stack < 2) {
            pos_stack[stack] = i;
            amp_stack[stack++] = seeds[i];
            continue;
        }
        while (!(seeds[i] < amp_stack[stack - 1]) && i < pos_stack[stack - 1] + lines &&
               stack > 1 && amp_stack[stack - 1] <= amp_stack[stack - 2] &&
               i < pos_stack[stack - 2] + lines)
            stack--;
        pos_stack[stack] = i;
        amp_stack[stack++] = seeds[i];
    }

    int pos = 0;
    for (int k = 0; k < stack; k++) {
        int end;
        if (k < stack - 1 && amp_stack[k + 1] > amp_stack[k])
            end = pos_stack[k + 1];
        else
            end = pos_stack[k] + lines + 1;
        if (end > total) end = total;
        for (; pos < end; pos++) seeds[pos] = amp_stack[k];
    }
}

}  // namespace

void tone_mask_plain(const psy_look *p, const float *log_fft, float *tone, float global_peak_db,
               float local_peak_db) {
    const int n = p->n;
    const int total = p->total_octave_lines;
    const psy_setting *s = p->setting;
    const int lines = p->lines_per_eighth_octave;
    const tone_work work = tone_work_of(p);
    float *seeds = work.seeds;
    float *amp_stack = work.amp;
    int32_t *pos_stack = work.pos;
    const phase_seeds phases{work.rows, lines, (total + lines - 1) / lines, power_of_two_shift(lines)};

    std::fill(phases.rows, phases.rows + static_cast<size_t>(lines) * phases.stride, kNegInf);

    const float att = std::max(local_peak_db + s->ath_track_db, s->ath_min_db);
    for (int i = 0; i < n; i++) tone[i] = p->ath[i] + att;

    const float offset = s->tone_curve_max_db - global_peak_db;
    for (int i = 0; i < n; i++) {
        float max = log_fft[i];
        const int oc = p->octave[i];
        while (i + 1 < n && p->octave[i + 1] == oc) {
            i++;
            if (log_fft[i] > max) max = log_fft[i];
        }
        if (max + 6.f > tone[i]) {
            const int band = std::clamp(oc >> p->octave_shift, 0, kToneBands - 1);
            seed_curve(p, phases, band, max, oc - p->first_octave_line, offset);
        }
    }
    for (int r = 0; r < lines; r++) {
        const float *row = phases.row(r);
        for (int q = r, k = 0; q < total; q += lines, k++) seeds[q] = row[k];
    }

    seed_chase(p, seeds, amp_stack, pos_stack);
    tone_seeds_to_bins(p, seeds, tone);
}

}  // namespace melod
