// Tone curve setup: shapes the tone masking table for one block size and
// composites, per half-octave band and level, the curves of all bands that
// share the band's lowest bin into one curve at eighth-octave steps.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/analysis/float_index.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_scales.h"
#include "codec/analysis/psy_tables.h"

namespace melod {

namespace {

constexpr int kP = kTonePositions;
using Curves = float[kToneBands][kToneCurveLevels][kP];

// Table rows with centre shaping, band attenuation and the level limits.
void shape_curves(Curves &curves, const float tone_band_db[17], float boost, float decay) {
    float ath56[kP];
    float limits[kToneCurveLevels][kP];
    for (int i = 0; i < kToneBands; i++) {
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
            for (int j = 0; j < kP; j++) curves[i][l][j] = tone_masking_table[i][row][j];
        }
        for (int l = 0; l < kToneCurveLevels; l++)
            for (int j = 0; j < kP; j++) {
                float adj = boost + static_cast<float>(std::abs(16 - j)) * decay;
                if ((adj < 0 && boost > 0) || (adj > 0 && boost < 0)) adj = 0;
                curves[i][l][j] += adj;
            }
        for (int l = 0; l < kToneCurveLevels; l++)
            for (int j = 0; j < kP; j++) {
                curves[i][l][j] += tone_band_db[i] + 70.f - 10.f * static_cast<float>(std::max(l, 2));
                limits[l][j] = ath56[j] + 70.f - 10.f * static_cast<float>(l);
                limits[l][j] = std::max(limits[l][j], curves[i][l][j]);
            }
        for (int l = 1; l < kToneCurveLevels; l++)
            for (int j = 0; j < kP; j++) {
                limits[l][j] = std::min(limits[l][j], limits[l - 1][j]);
                curves[i][l][j] = std::min(curves[i][l][j], limits[l][j]);
            }
    }
}

int bin_of(double hz_over_width, int n) { return trunc_clamped(hz_over_width, 0, n); }

// Where the curve of band k lands on the bins: position j covers bins
// start[j] .. end[j] - 1, and every bin from `tail` on takes the last
// position.
struct curve_span {
    int32_t start[kP];
    int32_t end[kP];
    int32_t tail;
};

void span_of_band(int n, double width, int k, curve_span *span) {
    int l = 0;
    for (int j = 0; j < kP; j++) {
        const int lb = bin_of(from_oct(j * .125 + k * .5 - 2.0625) * (1. / width), n);
        const int hb = bin_of(from_oct(j * .125 + k * .5 - 1.9375) * (1. / width) + 1, n);
        l = std::min(l, lb);
        span->start[j] = l;
        span->end[j] = std::min(hb, n);
        l = std::max(l, span->end[j]);
    }
    span->tail = l;
}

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
// minima, in the same order, as when every curve is laid over all bins.
float ***tone_curves_setup(int n, float bin_hz, const float tone_band_db[17], float boost,
                           float decay) {
    auto *curves = static_cast<Curves *>(std::malloc(sizeof(Curves)));
    shape_curves(*curves, tone_band_db, boost, decay);
    const double w = bin_hz;
    curve_span spans[kToneBands];
    for (int k = 0; k < kToneBands; k++) span_of_band(n, w, k, &spans[k]);

    float ***out = allocate_curves();
    for (int i = 0; i < kToneBands; i++) {
        const band_layers layers = layers_of_band(i, w);
        // Per sampled position and layer: the curve positions covering the
        // bin (bit q for position q) and whether the bin lies in the tail.
        int bins[kP];
        uint64_t covering[kP][kToneBands + 1];
        bool in_tail[kP][kToneBands + 1];
        for (int j = 0; j < kP; j++) {
            bins[j] = sample_bin(i, j, w);
            if (bins[j] < 0 || bins[j] >= n) continue;
            for (int l = 0; l < layers.count; l++) {
                const curve_span &span = spans[layers.span[l]];
                uint64_t bits = 0;
                for (int q = 0; q < kP; q++)
                    if (span.start[q] <= bins[j] && bins[j] < span.end[q]) bits |= uint64_t{1} << q;
                covering[j][l] = bits;
                in_tail[j][l] = bins[j] >= span.tail;
            }
        }
        for (int m = 0; m < kToneCurveLevels; m++) {
            float *c = out[i][m];
            for (int j = 0; j < kP; j++) {
                if (bins[j] < 0 || bins[j] >= n) {
                    c[j + 2] = -999.f;
                    continue;
                }
                float v = 999.f;
                for (int l = 0; l < layers.count; l++) {
                    const float *curve = (*curves)[layers.curve[l]][m];
                    for (uint64_t bits = covering[j][l]; bits; bits &= bits - 1)
                        v = std::min(v, curve[std::countr_zero(bits)]);
                    if (in_tail[j][l]) v = std::min(v, curve[kP - 1]);
                }
                c[j + 2] = v;
            }
            mark_used_positions(c);
        }
    }
    std::free(curves);
    return out;
}

float ***tone_curves_setup_plain(int n, float bin_hz, const float tone_band_db[17], float boost,
                                 float decay) {
    auto *curves = static_cast<Curves *>(std::malloc(sizeof(Curves)));
    shape_curves(*curves, tone_band_db, boost, decay);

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
