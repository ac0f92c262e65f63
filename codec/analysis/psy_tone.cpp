// Tone masking: the absolute threshold placed at the block's peak, spectral
// peaks seeding their masking curves on the fine octave scale, the chase that
// turns the seeds into a falling staircase, and the spreading back onto bins.
// Also the mixing of the tone and noise masks.
#include <algorithm>

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_tables.h"

namespace melod {

namespace {

void seed_curve(const psy_look *p, float *seeds, int band, float amp, int pos, float offset) {
    const int level = trunc_clamped((amp + offset - 30.f) * .1f, 0, kToneCurveLevels - 1);
    const float *c = p->tone_curves[band][level];
    const int lines = p->lines_per_eighth_octave;
    const int total = p->total_octave_lines;
    const int first = static_cast<int>(c[0]);
    const int last = static_cast<int>(c[1]);
    int q = trunc_i32(static_cast<float>(pos - (lines >> 1)) + (c[0] - 16.f) * static_cast<float>(lines));
    for (int j = first; j < last && q < total; j++, q += lines) {
        const float v = amp + c[j + 2];
        if (q > 0 && seeds[q] < v) seeds[q] = v;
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

// Spreads the seeds back onto the bins: each bin takes the least seed over
// the lines between it and its neighbours, limited to the peak limit.
void seeds_to_bins(const psy_look *p, const float *seeds, float *tone) {
    const int n = p->n;
    const int first_line = p->first_octave_line;
    const int total = p->total_octave_lines;
    const float limit = p->setting->tone_peak_limit_db;
    int pos = std::clamp(p->octave[0] - first_line - (p->lines_per_eighth_octave >> 1), 0, total - 1);
    int b = 0;
    while (b + 1 < n) {
        float m = std::min(seeds[pos], limit);
        const int end = ((p->octave[b] + p->octave[b + 1]) >> 1) - first_line;
        while (pos + 1 <= end && pos + 1 < total) {
            pos++;
            if ((seeds[pos] > kNegInf && seeds[pos] < m) || m == kNegInf) m = seeds[pos];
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

}  // namespace

void tone_mask(const psy_look *p, const float *log_fft, float *tone, float global_peak_db,
               float local_peak_db) {
    const int n = p->n;
    const int total = p->total_octave_lines;
    const psy_setting *s = p->setting;
    float *seeds = p->work + 6 * (n + 1);
    float *amp_stack = seeds + total;
    int32_t *pos_stack = p->work_lines;

    for (int i = 0; i < total; i++) seeds[i] = kNegInf;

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
            seed_curve(p, seeds, band, max, oc - p->first_octave_line, offset);
        }
    }

    seed_chase(p, seeds, amp_stack, pos_stack);
    seeds_to_bins(p, seeds, tone);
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
