// Tone curve setup: shapes the tone masking table for one block size and
// composites, per half-octave band and level, the curves of all bands that
// share the band's lowest bin into one curve at eighth-octave steps.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_scales.h"
#include "codec/analysis/psy_tables.h"

namespace melod {

namespace {

constexpr int kP = kTonePositions;
using Curves = float[kToneBands][kToneCurveLevels][kP];

// The table rows of band i with centre shaping, band attenuation and the
// level limits.
void shape_band(float curves[kToneCurveLevels][kP], int i, const float tone_band_db[17], float boost,
                float decay) {
    float ath56[kP];
    float limits[kToneCurveLevels][kP];
    for (int j = 0; j < kP; j++) {
        float m = 999.f;
        for (int k = 0; k < 4; k++) {
            const int a = std::min(j + k + 4 * i, kAthCount - 1);
            m = std::min(m, kAth[a]);
        }
        ath56[j] = m;
    }
    for (int l = 0; l < kToneCurveLevels; l++) {
        const int row = l < 2 ? 0 : l - 2;
        for (int j = 0; j < kP; j++) curves[l][j] = tone_masking_table[i][row][j];
    }
    for (int l = 0; l < kToneCurveLevels; l++)
        for (int j = 0; j < kP; j++) {
            float adj = boost + static_cast<float>(std::abs(16 - j)) * decay;
            if ((adj < 0 && boost > 0) || (adj > 0 && boost < 0)) adj = 0;
            curves[l][j] += adj;
        }
    for (int l = 0; l < kToneCurveLevels; l++)
        for (int j = 0; j < kP; j++) {
            curves[l][j] += tone_band_db[i] + 70.f - 10.f * static_cast<float>(std::max(l, 2));
            limits[l][j] = ath56[j] + 70.f - 10.f * static_cast<float>(l);
            limits[l][j] = std::max(limits[l][j], curves[l][j]);
        }
    for (int l = 1; l < kToneCurveLevels; l++)
        for (int j = 0; j < kP; j++) {
            limits[l][j] = std::min(limits[l][j], limits[l - 1][j]);
            curves[l][j] = std::min(curves[l][j], limits[l][j]);
        }
}

int bin_of(double hz_over_width, int n) { return trunc_clamped(hz_over_width, 0, n); }

// The frequencies the construction needs, at eighth-octave steps t = j + 4k
// (position j of band k): from_oct(j * .125 + k * .5 + offset) for the
// offsets -2.0625 (lower edge), -1.9375 (upper edge) and -2 (the sampled
// position). j * .125 + k * .5 is exactly t * .125, so these are the values
// the plain construction computes.
constexpr int kSteps = kP + 4 * (kToneBands - 1);
struct octave_steps {
    double lower[kSteps], upper[kSteps], centre[kSteps];
    octave_steps() {
        for (int t = 0; t < kSteps; t++) {
            lower[t] = from_oct(t * .125 - 2.0625);
            upper[t] = from_oct(t * .125 - 1.9375);
            centre[t] = from_oct(t * .125 - 2.);
        }
    }
};

// Where the curve of band k lands on the bins: position j covers bins
// start[j] .. end[j] - 1, and every bin from `tail` on takes the last
// position. Both ends normally rise with j (`rising`).
struct curve_span {
    int32_t start[kP];
    int32_t end[kP];
    int32_t tail;
    bool rising;
};

void span_of_band(const octave_steps &hz, int n, double width, int k, curve_span *span) {
    int l = 0;
    for (int j = 0; j < kP; j++) {
        const int lb = bin_of(hz.lower[j + 4 * k] * (1. / width), n);
        const int hb = bin_of(hz.upper[j + 4 * k] * (1. / width) + 1, n);
        l = std::min(l, lb);
        span->start[j] = l;
        span->end[j] = std::min(hb, n);
        l = std::max(l, span->end[j]);
    }
    span->tail = l;
    span->rising = true;
    for (int j = 1; j < kP; j++)
        if (span->start[j] < span->start[j - 1] || span->end[j] < span->end[j - 1]) span->rising = false;
}

// The positions covering bins of one span, bit j for position j, asked for
// bins in rising order. With rising ends they form one run: from the first
// position ending beyond the bin up to the first starting beyond it, both
// found by walking on from the previous bin's.
struct covering_walk {
    const curve_span *span;
    int first = 0, stop = 0, last = -1;
    uint64_t at(int x) {
        if (x < last) first = stop = 0;  // not rising after all: walk again from the start
        last = x;
        if (span->rising) {
            while (first < kP && span->end[first] <= x) first++;
            while (stop < kP && span->start[stop] <= x) stop++;
            if (first >= stop) return 0;
            const uint64_t below_stop = stop >= 64 ? ~uint64_t{0} : (uint64_t{1} << stop) - 1;
            return below_stop & ~((uint64_t{1} << first) - 1);
        }
        uint64_t bits = 0;
        for (int q = 0; q < kP; q++)
            if (span->start[q] <= x && x < span->end[q]) bits |= uint64_t{1} << q;
        return bits;
    }
};

// The curves laid for band i, in order: those of the bands that share the
// band's lowest bin (each at its own positions), then the next band's curve
// at the positions of band i.
struct band_layers {
    int count = 0;
    int span[kToneBands + 1];
    int curve[kToneBands + 1];
};

band_layers layers_of_band(int i, double w) {
    const double bin = std::floor(from_oct(i * .5) / w);
    int lo = trunc_i32(std::ceil(to_oct(bin * w + 1) * 2));
    int hi = trunc_i32(std::floor(to_oct((bin + 1) * w) * 2));
    lo = std::max(0, std::min(lo, i));
    hi = std::min(hi, 16);
    band_layers layers;
    for (int k = lo; k <= hi; k++) {
        layers.span[layers.count] = k;
        layers.curve[layers.count++] = k;
    }
    if (i < 16) {
        layers.span[layers.count] = i;
        layers.curve[layers.count++] = i + 1;
    }
    return layers;
}

// The bin that position j of band i's composite curve samples (outside 0 ..
// n - 1 when it falls off the spectrum).
int sample_bin(int i, int j, double w) { return trunc_i32(from_oct(j * .125 + i * .5 - 2.) / w); }

// Value c[0] (first used position) and c[1] (last) of a composite curve.
void mark_used_positions(float *c) {
    int first = 0;
    while (first < 16 && !(c[first + 2] > -200.f)) first++;
    int last = 55;
    while (last >= 18 && !(c[last + 2] > -200.f)) last--;
    if (last < 18) last = 17;
    c[0] = static_cast<float>(first);
    c[1] = static_cast<float>(last);
}

// The running minimum of the eight levels: v[m] = std::min(v[m], c[m]),
// four levels at a time with SSE2 (the minimum instruction takes its second
// operand on equality, as std::min does).
struct levels_minimum {
    static_assert(kToneCurveLevels == 8);
#if defined(__SSE2__)
    __m128 low = _mm_set1_ps(999.f), high = _mm_set1_ps(999.f);
    void take(const float *c) {
        low = _mm_min_ps(_mm_loadu_ps(c), low);
        high = _mm_min_ps(_mm_loadu_ps(c + 4), high);
    }
    void store(float *v) const {
        _mm_storeu_ps(v, low);
        _mm_storeu_ps(v + 4, high);
    }
#else
    float v[kToneCurveLevels] = {999.f, 999.f, 999.f, 999.f, 999.f, 999.f, 999.f, 999.f};
    void take(const float *c) {
        for (int m = 0; m < kToneCurveLevels; m++) v[m] = std::min(v[m], c[m]);
    }
    void store(float *out) const { std::copy(v, v + kToneCurveLevels, out); }
#endif
};

// One allocation holding the band and level pointers and the curves.
float ***allocate_curves() {
    const size_t bands = sizeof(float **) * kToneBands;
    const size_t levels = sizeof(float *) * kToneBands * kToneCurveLevels;
    const size_t values = sizeof(float) * kToneBands * kToneCurveLevels * kToneCurveLength;
    auto *block = static_cast<unsigned char *>(std::malloc(bands + levels + values));
    auto ***out = reinterpret_cast<float ***>(block);
    auto **level_rows = reinterpret_cast<float **>(block + bands);
    auto *data = reinterpret_cast<float *>(block + bands + levels);
    for (int i = 0; i < kToneBands; i++) {
        out[i] = level_rows + i * kToneCurveLevels;
        for (int m = 0; m < kToneCurveLevels; m++)
            out[i][m] = data + (i * kToneCurveLevels + m) * kToneCurveLength;
    }
    return out;
}

// Lays `curve` at the positions of band `k` over the bins, keeping the least
// masking per bin.
void lay_curve(float *scratch, int n, double width, int k, const float *curve) {
    int l = 0;
    for (int j = 0; j < kP; j++) {
        const int lb = bin_of(from_oct(j * .125 + k * .5 - 2.0625) * (1. / width), n);
        const int hb = bin_of(from_oct(j * .125 + k * .5 - 1.9375) * (1. / width) + 1, n);
        l = std::min(l, lb);
        for (; l < hb && l < n; l++) scratch[l] = std::min(scratch[l], curve[j]);
    }
    for (; l < n; l++) scratch[l] = std::min(scratch[l], curve[kP - 1]);
}

}  // namespace

// Only the bins that the composite curves sample matter: each takes the same
// minima, in the same order, as when every curve is laid over all bins. The
// minima of one band are listed once (which curve, which position) and taken
// for all levels at a time.
float ***tone_curves_setup(int n, float bin_hz, const float tone_band_db[17], float boost,
                           float decay) {
    // The levels of a band and position side by side.
    float by_position[kToneBands][kP][kToneCurveLevels];
    for (int k = 0; k < kToneBands; k++) {
        float band[kToneCurveLevels][kP];
        shape_band(band, k, tone_band_db, boost, decay);
        for (int j = 0; j < kP; j++)
            for (int m = 0; m < kToneCurveLevels; m++) by_position[k][j][m] = band[m][j];
    }

    const double w = bin_hz;
    const octave_steps hz;
    curve_span spans[kToneBands];
    for (int k = 0; k < kToneBands; k++) span_of_band(hz, n, w, k, &spans[k]);

    float ***out = allocate_curves();
    for (int i = 0; i < kToneBands; i++) {
        const band_layers layers = layers_of_band(i, w);
        covering_walk walks[kToneBands + 1];
        for (int l = 0; l < layers.count; l++) walks[l].span = &spans[layers.span[l]];
        int previous_bin = -1;
        for (int j = 0; j < kP; j++) {
            const int b = trunc_i32(hz.centre[j + 4 * i] / w);
            float v[kToneCurveLevels];
            if (b < 0 || b >= n) {
                for (float &x : v) x = -999.f;
                previous_bin = -1;
            } else if (b == previous_bin) {  // low bands: several positions per bin
                for (int m = 0; m < kToneCurveLevels; m++) v[m] = out[i][m][j + 1];
            } else {
                previous_bin = b;
                levels_minimum minimum;
                for (int l = 0; l < layers.count; l++) {
                    const float(*curve)[kToneCurveLevels] = by_position[layers.curve[l]];
                    uint64_t bits = walks[l].at(b);
                    if (b >= walks[l].span->tail) bits |= uint64_t{1} << 63;  // the last position, once more
                    for (; bits; bits &= bits - 1) minimum.take(curve[std::min(std::countr_zero(bits), kP - 1)]);
                }
                minimum.store(v);
            }
            for (int m = 0; m < kToneCurveLevels; m++) out[i][m][j + 2] = v[m];
        }
        for (int m = 0; m < kToneCurveLevels; m++) mark_used_positions(out[i][m]);
    }
    return out;
}

float ***tone_curves_setup_plain(int n, float bin_hz, const float tone_band_db[17], float boost,
                                 float decay) {
    auto *curves = static_cast<Curves *>(std::malloc(sizeof(Curves)));
    for (int k = 0; k < kToneBands; k++) shape_band((*curves)[k], k, tone_band_db, boost, decay);

    float ***out = allocate_curves();
    std::vector<float> scratch(static_cast<size_t>(n));
    const double w = bin_hz;
    for (int i = 0; i < kToneBands; i++) {
        const band_layers layers = layers_of_band(i, w);
        for (int m = 0; m < kToneCurveLevels; m++) {
            std::fill(scratch.begin(), scratch.end(), 999.f);
            for (int l = 0; l < layers.count; l++)
                lay_curve(scratch.data(), n, w, layers.span[l], (*curves)[layers.curve[l]][m]);
            float *c = out[i][m];
            for (int j = 0; j < kP; j++) {
                const int b = sample_bin(i, j, w);
                c[j + 2] = (b >= 0 && b < n) ? scratch[static_cast<size_t>(b)] : -999.f;
            }
            mark_used_positions(c);
        }
    }
    std::free(curves);
    return out;
}

void tone_curves_release(float ***curves) { std::free(curves); }

}  // namespace melod
