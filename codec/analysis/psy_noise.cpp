// Noise masking: the bark-wide smoothing window of every bin, the
// least-squares line smoother over those windows, and the noise mask built
// from two smoothing passes and the compander.
//
// The two builds differ in the window convention and the weighting of the
// smoother; each has its own setup and smoother below, chosen by the build
// profile.
#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_scales.h"
#include "codec/core/profile.h"

namespace melod {

namespace {

// Running weighted sums of a smoother; entry k holds the sums up to some x.
struct prefix_sums {
    float *n, *x, *xx, *y, *xy;
};

prefix_sums split_sums(float *storage, int n) {
    const size_t len = static_cast<size_t>(n) + 1;
    return {storage, storage + len, storage + 2 * len, storage + 3 * len, storage + 4 * len};
}

// One weighted straight-line fit, evaluated at x.
struct line_fit {
    float a = 0, b = 0, d = 0;
    void fit(float tn, float tx, float txx, float ty, float txy) {
        a = ty * txx - tx * txy;
        b = tn * txy - tx * ty;
        d = tn * txx - tx * tx;
    }
    float at(float x) const { return (a + x * b) / d; }
};

int clamp_index(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

// Fits the plain (unreflected) windows of bins [begin, end): the packed
// window's two halves index the prefix sums directly. The fitted value is
// limited at 0, then offset by -o.
void fit_plain_windows(const prefix_sums &s, const int32_t *bark, int begin, int end, float o,
                       float *out) {
    line_fit line;
    for (int i = begin; i < end; i++) {
        const int lo = bark[i] >> 16, hi = bark[i] & 0xffff;
        line.fit(s.n[hi] - s.n[lo], s.x[hi] - s.x[lo], s.xx[hi] - s.xx[lo], s.y[hi] - s.y[lo],
                 s.xy[hi] - s.xy[lo]);
        out[i] = std::max(line.at(static_cast<float>(i)), 0.f) - o;
    }
}

// The fit of the plain window of bin i.
line_fit plain_window_line(const prefix_sums &s, const int32_t *bark, int i) {
    line_fit line;
    const int lo = bark[i] >> 16, hi = bark[i] & 0xffff;
    line.fit(s.n[hi] - s.n[lo], s.x[hi] - s.x[lo], s.xx[hi] - s.xx[lo], s.y[hi] - s.y[lo],
             s.xy[hi] - s.xy[lo]);
    return line;
}

}  // namespace

void noise_smooth_reference(const psy_look *p, const float *f, float *out, float o, int fixed,
                      float *storage) {
    const int n = p->n;
    const prefix_sums s = split_sums(storage, n);
    float tn = 0, tx = 0, txx = 0, ty = 0, txy = 0;

    float v = f[0] + o;
    if (v < 1.f) v = 1.f;
    float w = v * v * .5f;
    tn += w;
    tx += w;
    ty += w * v;
    s.n[0] = tn, s.x[0] = tx, s.xx[0] = txx, s.y[0] = ty, s.xy[0] = txy;
    float x = 1.f;
    for (int i = 1; i < n; i++, x += 1.f) {
        v = f[i] + o;
        v = at_least_one(v);
        w = v * v;
        tn += w;
        tx += w * x;
        txx += w * x * x;
        ty += w * v;
        txy += w * x * v;
        s.n[i] = tn, s.x[i] = tx, s.xx[i] = txx, s.y[i] = ty, s.xy[i] = txy;
    }

    line_fit line;
    int i = 0;
    x = 0.f;
    // Windows that reach below bin 0 are reflected there.
    for (; i < n; i++, x += 1.f) {
        const int lo = p->bark[i] >> 16;
        if (lo >= 0) break;
        const int hi = clamp_index(p->bark[i] & 0xffff, n), m = clamp_index(-lo, n);
        line.fit(s.n[hi] + s.n[m], s.x[hi] - s.x[m], s.xx[hi] + s.xx[m], s.y[hi] + s.y[m],
                 s.xy[hi] - s.xy[m]);
        const float r = std::max(line.at(x), 0.f);
        out[i] = r - o;
    }
    // Then the plain windows while they end inside the spectrum. Window ends
    // never decrease with the bin (bark_windows only moves them up), so the
    // first window reaching the end is found by bisection.
    int window_end = i, beyond = n;
    while (window_end < beyond) {
        const int mid = window_end + (beyond - window_end) / 2;
        if ((p->bark[mid] & 0xffff) < n)
            window_end = mid + 1;
        else
            beyond = mid;
    }
    fit_plain_windows(s, p->bark, i, window_end, o, out);
    if (window_end > i) {
        line = plain_window_line(s, p->bark, window_end - 1);
        i = window_end;
    }
    for (; i < n; i++) out[i] = std::max(line.at(static_cast<float>(i)), 0.f) - o;

    if (fixed <= 0) return;

    // Fixed windows of bins i - fixed/2 + 1 .. i + fixed/2 lower the result.
    i = 0;
    x = 0.f;
    for (; i < n; i++, x += 1.f) {
        const int hi = i + fixed / 2;
        const int lo = hi - fixed;
        if (lo >= 0 || hi >= n) break;
        const int m = clamp_index(-lo, n);
        line.fit(s.n[hi] + s.n[m], s.x[hi] - s.x[m], s.xx[hi] + s.xx[m], s.y[hi] + s.y[m],
                 s.xy[hi] - s.xy[m]);
        const float r = line.at(x);
        if (r - o < out[i]) out[i] = r - o;
    }
    // Plain windows while they end inside the spectrum: a counted loop over
    // contiguous sums, which vectorises.
    const int half = fixed / 2;
    const int plain_end = std::max(i, n - half);
    for (int k = i; k < plain_end; k++) {
        const int hi = k + half, lo = hi - fixed;
        const float tn = s.n[hi] - s.n[lo], tx = s.x[hi] - s.x[lo], txx = s.xx[hi] - s.xx[lo];
        const float ty = s.y[hi] - s.y[lo], txy = s.xy[hi] - s.xy[lo];
        const float a = ty * txx - tx * txy;
        const float b = tn * txy - tx * ty;
        const float d = tn * txx - tx * tx;
        const float v = (a + static_cast<float>(k) * b) / d - o;
        out[k] = v < out[k] ? v : out[k];
    }
    if (plain_end > i) {
        const int hi = plain_end - 1 + half, lo = hi - fixed;
        line.fit(s.n[hi] - s.n[lo], s.x[hi] - s.x[lo], s.xx[hi] - s.xx[lo], s.y[hi] - s.y[lo],
                 s.xy[hi] - s.xy[lo]);
        i = plain_end;
    }
    for (; i < n; i++) {
        const float r = line.at(static_cast<float>(i));
        if (r - o < out[i]) out[i] = r - o;
    }
}

namespace {

// The noise smoothing window of every bin: from the bin reaching down
// `noise_window_low_bark` (at least `noise_window_low_min` bins) and up
// `noise_window_high_bark` (at least `noise_window_high_min` bins). The window
// of bin i covers bins lo .. hi - 1. The reference build stores it as
// ((lo - 1) << 16) + (hi - 1), for inclusive prefix sums at the two stored
// ends; the tuned build as (lo << 16) + hi with hi never past n, for
// exclusive ones.
void bark_windows(psy_look *p, const psy_setting *s, bool tuned) {
    const int n = p->n;
    const int64_t step = p->rate / (2 * n);
    const int64_t hi_limit = tuned ? n - 1 : n;
    constexpr int64_t kFirst = -99;
    // The bark of every bin a window edge can reach, computed once.
    std::vector<double> bark_of(static_cast<size_t>(n + 2 - kFirst));
    for (int64_t k = kFirst; k <= n + 1; k++) bark_of[static_cast<size_t>(k - kFirst)] = to_bark(k * step);
    auto bark = [&](int64_t k) { return bark_of[static_cast<size_t>(k - kFirst)]; };
    int64_t lo = kFirst, hi = tuned ? 0 : 1;
    for (int i = 0; i < n; i++) {
        const float b = static_cast<float>(bark(i));
        while (lo + s->noise_window_low_min < i && bark(lo) < b - s->noise_window_low_bark) lo++;
        while (hi <= hi_limit && (hi < i + s->noise_window_high_min || bark(hi) < b + s->noise_window_high_bark))
            hi++;
        p->bark[i] = static_cast<int32_t>(tuned ? lo * 65536 + hi : (lo - 1) * 65536 + (hi - 1));
    }
}

}  // namespace

void noise_windows_reference(psy_look *p, const psy_setting *s) { bark_windows(p, s, false); }
void noise_windows_tuned(psy_look *p, const psy_setting *s) { bark_windows(p, s, true); }

void noise_smooth_tuned(const psy_look *p, const float *f, float *out, float o, int fixed,
                  float *storage) {
    const int n = p->n;
    const prefix_sums s = split_sums(storage, n);
    float tn = 0, tx = 0, txx = 0, ty = 0, txy = 0;
    s.n[0] = s.x[0] = s.xx[0] = s.y[0] = s.xy[0] = 0.f;
    float x = 0.f;
    for (int i = 0; i < n; i++, x += 1.f) {
        float v = f[i] + o;
        v = at_least_one(v);
        const float w = v * v;
        tn += w;
        tx += w * x;
        txx += w * x * x;
        ty += w * v;
        txy += w * x * v;
        s.n[i + 1] = tn, s.x[i + 1] = tx, s.xx[i + 1] = txx, s.y[i + 1] = ty, s.xy[i + 1] = txy;
    }
    auto clamp_sum = [n](int k) { return k < 0 ? 0 : k > n ? n : k; };

    line_fit line;
    int i = 0;
    x = 0.f;
    bool reached_end = false;
    for (; i < n; i++, x += 1.f) {
        const int lo = p->bark[i] >> 16;
        if (lo >= 0) break;
        const int hi = clamp_sum(p->bark[i] & 0xffff), m = clamp_sum(-lo);
        line.fit(s.n[hi] + s.n[m], s.x[hi] - s.x[m], s.xx[hi] + s.xx[m], s.y[hi] + s.y[m],
                 s.xy[hi] - s.xy[m]);
        out[i] = std::max(line.at(x), 0.f) - o;
        reached_end = hi >= n;
    }
    if (!reached_end) {
        // Plain windows up to and including the first that reaches the end.
        int window_end = i;
        while (window_end < n && (p->bark[window_end] & 0xffff) < n) window_end++;
        if (window_end < n) window_end++;
        fit_plain_windows(s, p->bark, i, window_end, o, out);
        if (window_end > i) {
            line = plain_window_line(s, p->bark, window_end - 1);
            i = window_end;
        }
    }
    for (; i < n; i++) out[i] = std::max(line.at(static_cast<float>(i)), 0.f) - o;

    if (fixed <= 0) return;

    // Fixed windows of bins i - fixed/2 .. i + fixed/2 - 1 lower the result
    // where the fitted line is positive.
    auto lower = [&](int k, float r) {
        if (r > 0.f && r - o < out[k]) out[k] = r - o;
    };
    i = 0;
    x = 0.f;
    reached_end = false;
    for (; i < (fixed + 1) / 2 && i < n; i++, x += 1.f) {
        const int hi = clamp_sum(i + fixed / 2);
        const int m = clamp_sum(-(i + fixed / 2 - fixed));
        line.fit(s.n[hi] + s.n[m], s.x[hi] - s.x[m], s.xx[hi] + s.xx[m], s.y[hi] + s.y[m],
                 s.xy[hi] - s.xy[m]);
        lower(i, line.at(x));
        if (i + fixed / 2 >= n) {
            reached_end = true;
            i++, x += 1.f;
            break;
        }
    }
    if (!reached_end) {
        // Plain windows up to the first one that reaches the end: a counted
        // loop over contiguous sums, which vectorises.
        const int half = fixed / 2;
        const int start = std::max(i, fixed - half);
        const int plain_end = std::min(n, std::max(start, n - half + 1));
        for (; i < start; i++) lower(i, line.at(static_cast<float>(i)));
        for (int k = start; k < plain_end; k++) {
            const int hi = k + half, lo = hi - fixed;
            const float tn = s.n[hi] - s.n[lo], tx = s.x[hi] - s.x[lo], txx = s.xx[hi] - s.xx[lo];
            const float ty = s.y[hi] - s.y[lo], txy = s.xy[hi] - s.xy[lo];
            const float a = ty * txx - tx * txy;
            const float b = tn * txy - tx * ty;
            const float d = tn * txx - tx * tx;
            const float r = (a + static_cast<float>(k) * b) / d;
            out[k] = (r > 0.f && r - o < out[k]) ? r - o : out[k];
        }
        if (plain_end > start) {
            const int hi = plain_end - 1 + half, lo = hi - fixed;
            line.fit(s.n[hi] - s.n[lo], s.x[hi] - s.x[lo], s.xx[hi] - s.xx[lo], s.y[hi] - s.y[lo],
                     s.xy[hi] - s.xy[lo]);
            i = plain_end;
        }
    }
    for (; i < n; i++) lower(i, line.at(static_cast<float>(i)));
}

void noise_windows_setup(psy_look *p, const psy_setting *s) {
    if constexpr (kTunedBuild)
        noise_windows_tuned(p, s);
    else
        noise_windows_reference(p, s);
}

void noise_smooth(const psy_look *p, const float *y, float *out, float o, int fixed, float *sums) {
    if constexpr (kTunedBuild)
        noise_smooth_tuned(p, y, out, o, fixed, sums);
    else
        noise_smooth_reference(p, y, out, o, fixed, sums);
}

void noise_mask(const psy_look *p, const float *log_mdct, float *noise) {
    const int n = p->n;
    float *sums = p->work;
    float *work = p->work + 5 * (n + 1);

    noise_smooth(p, log_mdct, noise, 140.f, -1, sums);
    for (int i = 0; i < n; i++) work[i] = log_mdct[i] - noise[i];
    noise_smooth(p, work, noise, 0.f, p->setting->noise_window_fixed, sums);

    const float *compand = p->setting->noise_compand_db;
    int i = 0;
#if defined(__SSE2__)
    // Four bins at a time: the compander index as trunc_clamped computes it
    // (in double, NaN and out-of-range values first becoming INT32_MIN, which
    // is what the conversion instruction gives), then clamped to 0 .. 39.
    const __m128d half = _mm_set1_pd(.5);
    const __m128i top = _mm_set1_epi32(39), none = _mm_set1_epi32(-1);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(noise + i);
        const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
        const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
        __m128i level = _mm_unpacklo_epi64(low, high);
        level = _mm_and_si128(level, _mm_cmpgt_epi32(level, none));  // below 0: 0
        const __m128i above = _mm_cmpgt_epi32(level, top);
        level = _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, level));
        alignas(16) int32_t k[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(k), level);
        const __m128 gain = _mm_set_ps(compand[k[3]], compand[k[2]], compand[k[1]], compand[k[0]]);
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(log_mdct + i), _mm_loadu_ps(work + i));
        _mm_storeu_ps(noise + i, _mm_add_ps(d, gain));
    }
#endif
    for (; i < n; i++) {
        const int level = trunc_clamped(static_cast<double>(noise[i]) + .5, 0, 39);
        noise[i] = (log_mdct[i] - work[i]) + compand[level];
    }
}

}  // namespace melod
