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

// The seeds are gathered phase-major: line q lives in row q % L at q / L, so
// that the eighth-octave steps of one curve land on consecutive floats.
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

int power_of_two_shift(int v) {
    int shift = 0;
    while ((1 << shift) < v && shift < 30) shift++;
    return (1 << shift) == v ? shift : -1;
}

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

}  // namespace

void tone_mask(const psy_look *p, const float *log_fft, float *tone, float global_peak_db,
               float local_peak_db) {
    const int n = p->n;
    const int total = p->total_octave_lines;
    const psy_setting *s = p->setting;
    const int lines = p->lines_per_eighth_octave;
    float *seeds = p->work + 6 * (n + 1);
    float *amp_stack = seeds + total;
    const phase_seeds phases{amp_stack + total, lines, (total + lines - 1) / lines,
                             power_of_two_shift(lines)};
    int32_t *pos_stack = p->work_lines;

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
