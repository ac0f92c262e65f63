// Transient detector. The buffered input of every channel is scanned in
// 128-sample windows that overlap by half. Each window's MDCT is reduced to a
// 32-value smoothed spectrum in dB, floored by a slope that starts at the
// near-DC level, and to seven band levels; a band level that rises or falls
// sharply against the recent history marks the window as a transient.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/analysis/envelope.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/fast_db.h"

namespace melod {

namespace {

constexpr int kWindow = 128;
constexpr int kStep = 64;
constexpr int kBands = 7;
constexpr int kRing = 17;
constexpr int kNearDc = 15;
constexpr int kStretchCap = 24;

const int kBandLayout[kBands][2] = {{2, 4}, {4, 5}, {6, 6}, {9, 8}, {13, 8}, {17, 8}, {22, 8}};

enum { kAttack = 1, kRelease = 2, kResetStretch = 4 };

// Flags of one channel's window (data: its 128 samples; filters: the
// channel's seven band records).
int envelope_level(const envelope_state *e, const psy_global_setting *g, band_filter *filters,
                   const float *data) {
    const int stretch = e->stretch / 2 > 2 ? e->stretch / 2 : 2;
    float penalty = g->stretch_bias - static_cast<float>(e->stretch / 2 - 2);
    if (penalty < 0.f) penalty = 0.f;
    if (penalty > g->stretch_bias) penalty = g->stretch_bias;

    float windowed[kWindow];
    float v[kWindow / 2];
    for (int i = 0; i < kWindow; ++i) windowed[i] = data[i] * e->analysis_window[i];
    mdct_transform(&e->mdct, windowed, v);

    // Near-DC energy over the last 16 windows; the running sum is rebuilt from
    // the partial sum every 15 windows so that rounding errors do not pile up.
    band_filter *dc = &filters[0];
    const float t = v[0] * v[0] + 0.7f * v[1] * v[1] + 0.2f * v[2] * v[2];
    const int p = dc->near_dc_pos;
    float sum;
    if (p == 0) {
        sum = dc->near_dc_partial + t;
        dc->near_dc_partial = t;
    } else {
        sum = dc->near_dc_sum + t;
        dc->near_dc_partial += t;
    }
    dc->near_dc_sum = sum - dc->near_dc[p];
    dc->near_dc[p] = t;
    dc->near_dc_pos = p + 1 == kNearDc ? 0 : p + 1;
    float decay = fast_db(sum * 0.0625f) * 0.5f - 15.f;

    float smooth[32];
    for (int i = 0; i < kWindow / 2; i += 2) {
        float val = fast_db(v[i] * v[i] + v[i + 1] * v[i + 1]) * 0.5f;
        if (val < decay) val = decay;
        if (val < e->min_energy) val = e->min_energy;
        smooth[i >> 1] = val;
        decay -= 8.f;
    }

    int flags = 0;
    for (int b = 0; b < kBands; ++b) {
        const envelope_band &band = e->bands[b];
        float acc = 0.f;
        for (int i = 0; i < band.length; ++i) acc += smooth[band.begin + i] * band.window[i];
        acc *= band.norm;

        band_filter &f = filters[b];
        const int self = f.amp_pos;
        int q = self == 0 ? kRing - 1 : self - 1;
        float postmax = acc > f.amp_history[q] ? acc : f.amp_history[q];
        float postmin = acc < f.amp_history[q] ? acc : f.amp_history[q];
        float premax = -99999.f, premin = 99999.f;
        for (int k = 0; k < stretch; ++k) {
            q = q == 0 ? kRing - 1 : q - 1;
            if (f.amp_history[q] > premax) premax = f.amp_history[q];
            if (f.amp_history[q] < premin) premin = f.amp_history[q];
        }
        const float valmax = postmax - premax;
        const float valmin = postmin - premin;
        f.amp_history[self] = acc;
        f.amp_pos = self + 1 == kRing ? 0 : self + 1;

        if (valmax > g->attack_threshold_db[b] + penalty) flags |= kAttack | kResetStretch;
        if (valmin < g->release_threshold_db[b] - penalty) flags |= kRelease;
    }
    return flags;
}

}  // namespace

void envelope_setup(envelope_state *e, const vorbis_info *vi) {
    const codec_setup *ci = setup_of(vi);
    std::memset(e, 0, sizeof *e);
    e->channels = vi->channels;
    e->window_length = kWindow;
    e->search_step = kStep;
    e->min_energy = ci->psy_global.attack_min_energy_db;
    mdct_setup(&e->mdct, kWindow);

    e->analysis_window = static_cast<float *>(std::malloc(sizeof(float) * kWindow));
    for (int i = 0; i < kWindow; ++i) {
        const double s = std::sin(i * (1.0 / (kWindow - 1)) * 3.14159265358979323846);
        e->analysis_window[i] = static_cast<float>(s * s);
    }

    for (int b = 0; b < kBands; ++b) {
        envelope_band &band = e->bands[b];
        band.begin = kBandLayout[b][0];
        band.length = kBandLayout[b][1];
        band.window = static_cast<float *>(std::malloc(sizeof(float) * band.length));
        float total = 0.f;
        for (int i = 0; i < band.length; ++i) {
            band.window[i] = static_cast<float>(std::sin((i + 0.5) / band.length * 3.14159265358979323846));
            total += band.window[i];
        }
        band.norm = 1.f / total;
    }

    e->filters = static_cast<band_filter *>(std::calloc(static_cast<size_t>(e->channels) * kBands, sizeof(band_filter)));
    e->mark_capacity = 128;
    e->marks = static_cast<int32_t *>(std::calloc(static_cast<size_t>(e->mark_capacity), sizeof(int32_t)));
    e->stretch = 0;
    e->current = 0;
    e->last_mark = 0;
    e->cursor = ci->block_sizes[1] / 2;
}

void envelope_release(envelope_state *e) {
    if (!e) return;
    mdct_release(&e->mdct);
    for (envelope_band &band : e->bands) std::free(band.window);
    std::free(e->analysis_window);
    std::free(e->filters);
    std::free(e->marks);
    std::memset(e, 0, sizeof *e);
}

int envelope_search(vorbis_dsp *v) {
    const codec_backend *b = backend_of(v);
    const codec_setup *ci = setup_of(v->info);
    envelope_state *e = b->envelope;
    const psy_global_setting *g = &ci->psy_global;

    int first = e->current / kStep;
    if (first < 0) first = 0;
    // The decision below reads the marks up to `test` (the first step at or
    // past it ends the walk); the windows past that wait for a later call.
    // Each window depends only on those before it, so scanning them later
    // gives the same marks, and the walk still ends where a scan of all the
    // buffered windows would let it: the end of the stream adds three long
    // blocks of which the last blocks read about one.
    const int centre = v->centre;
    const int test = centre + ci->block_sizes[v->cur_w] / 4 + ci->block_sizes[1] / 2 + ci->block_sizes[0] / 4;
    int last = v->pcm_fill / kStep - 4;
    if (last > test / kStep + 3) last = test / kStep + 3;
    if (last > first) dsp_predict_until(v, kStep * last + kWindow - kStep);
    if (last + 6 > e->mark_capacity) {
        const int capacity = last + 6;
        e->marks = static_cast<int32_t *>(std::realloc(e->marks, sizeof(int32_t) * static_cast<size_t>(capacity)));
        for (int i = e->mark_capacity; i < capacity; ++i) e->marks[i] = 0;
        e->mark_capacity = capacity;
    }

    for (int j = first; j < last; ++j) {
        if (++e->stretch > kStretchCap) e->stretch = kStretchCap;
        int flags = 0;
        for (int c = 0; c < e->channels; ++c)
            flags |= envelope_level(e, g, e->filters + kBands * c, v->pcm[c] + kStep * j);
        e->marks[j + 2] = 0;
        if (flags & kAttack) e->marks[j] = e->marks[j + 1] = 1;
        if (flags & kRelease) {
            e->marks[j] = 1;
            if (j > 0) e->marks[j - 1] = 1;
        }
        if (flags & kResetStretch) e->stretch = -1;
    }
    e->current = last * kStep;

    for (int k = e->cursor; k < e->current - kStep; k += kStep) {
        if (k >= test) return 1;  // no transient close enough: the next block may be long
        e->cursor = k;
        const int idx = k / kStep;
        if (k > centre && idx >= 0 && idx < e->mark_capacity && e->marks[idx]) {
            e->last_mark = k;
            return 0;  // a transient lies ahead: the next block must be short
        }
    }
    return -1;
}

int envelope_mark(vorbis_dsp *v) {
    const codec_setup *ci = setup_of(v->info);
    const envelope_state *e = backend_of(v)->envelope;
    const int32_t *sizes = ci->block_sizes;
    const int centre = v->centre;
    const int h = sizes[v->cur_w] / 4;
    int begin, end;
    if (v->cur_w) {
        begin = centre - h - sizes[v->prev_w] / 4;
        end = centre + h + sizes[v->next_w] / 4;
    } else {
        begin = centre - h - sizes[0] / 4;
        end = centre + h + sizes[0] / 4;
    }
    if (e->last_mark >= begin && e->last_mark < end) return 1;
    int from = begin / kStep, to = end / kStep;
    if (from < 0) from = 0;
    if (to > e->mark_capacity) to = e->mark_capacity;
    for (int i = from; i < to; ++i)
        if (e->marks[i]) return 1;
    return 0;
}

void envelope_shift(envelope_state *e, int shift) {
    const int steps = shift / kStep;
    int count = e->current / kStep + 2 - steps;
    if (count > e->mark_capacity - steps) count = e->mark_capacity - steps;
    if (steps > 0 && count > 0)
        std::memmove(e->marks, e->marks + steps, sizeof(int32_t) * static_cast<size_t>(count));
    e->current -= shift;
    if (e->last_mark >= 0) e->last_mark -= shift;
    e->cursor -= shift;
}

}  // namespace melod
