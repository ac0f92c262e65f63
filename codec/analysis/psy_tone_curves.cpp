// Tone curve setup: shapes the tone masking table for one block size and
// composites, per half-octave band and level, the curves of all bands that
// share the band's lowest bin into one curve at eighth-octave steps.
#include <algorithm>
#include <cmath>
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

// Lays `curve` (the curve of some band) at the positions of band `k` over the
// bins, keeping the least masking per bin.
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

float ***tone_curves_setup(int n, float bin_hz, const float tone_band_db[17], float boost,
                           float decay) {
    auto *curves = static_cast<Curves *>(std::malloc(sizeof(Curves)));
    shape_curves(*curves, tone_band_db, boost, decay);

    auto ***out = static_cast<float ***>(std::malloc(sizeof(float **) * kToneBands));
    std::vector<float> scratch(static_cast<size_t>(n));
    const double w = bin_hz;
    for (int i = 0; i < kToneBands; i++) {
        out[i] = static_cast<float **>(std::malloc(sizeof(float *) * kToneCurveLevels));

        // Bands whose curves share the lowest bin of band i.
        const double bin = std::floor(from_oct(i * .5) / w);
        int lo = trunc_i32(std::ceil(to_oct(bin * w + 1) * 2));
        int hi = trunc_i32(std::floor(to_oct((bin + 1) * w) * 2));
        lo = std::max(0, std::min(lo, i));
        hi = std::min(hi, 16);

        for (int m = 0; m < kToneCurveLevels; m++) {
            std::fill(scratch.begin(), scratch.end(), 999.f);
            for (int k = lo; k <= hi; k++) lay_curve(scratch.data(), n, w, k, (*curves)[k][m]);
            if (i < 16) lay_curve(scratch.data(), n, w, i, (*curves)[i + 1][m]);

            float *c = static_cast<float *>(std::malloc(sizeof(float) * kToneCurveLength));
            for (int j = 0; j < kP; j++) {
                const int b = trunc_i32(from_oct(j * .125 + i * .5 - 2.) / w);
                c[j + 2] = (b >= 0 && b < n) ? scratch[static_cast<size_t>(b)] : -999.f;
            }
            int first = 0;
            while (first < 16 && !(c[first + 2] > -200.f)) first++;
            int last = 55;
            while (last >= 18 && !(c[last + 2] > -200.f)) last--;
            if (last < 18) last = 17;
            c[0] = static_cast<float>(first);
            c[1] = static_cast<float>(last);
            out[i][m] = c;
        }
    }
    std::free(curves);
    return out;
}

void tone_curves_release(float ***curves) {
    if (!curves) return;
    for (int i = 0; i < kToneBands; i++) {
        for (int m = 0; m < kToneCurveLevels; m++) std::free(curves[i][m]);
        std::free(curves[i]);
    }
    std::free(curves);
}

}  // namespace melod
