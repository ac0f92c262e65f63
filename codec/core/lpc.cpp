// Autocorrelation, Levinson-Durbin recursion and the free-running all-pole
// predictor. The reference build keeps the recursion in double precision; the
// tuned build keeps its values in single precision (sums still accumulated in
// double) and divides by multiplying with the reciprocal of the error.
//
// Each autocorrelation sum and each prediction is one chain of additions in
// a fixed order. The SSE2 paths run several such chains side by side (eight
// lags, eight predictions), each in its own order, so their results are the
// portable code's bit for bit.
#include "codec/core/lpc.h"

#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/core/profile.h"

namespace melod {

namespace {

// aut[j] for j = 0 .. m: sum over i = j .. n-1 of data[i] * data[i - j], in
// double, i ascending.
void autocorrelation_portable(const float *data, double *aut, int n, int m) {
    for (int j = m; j >= 0; --j) {
        double d = 0;
        for (int i = j; i < n; ++i) d += static_cast<double>(data[i]) * data[i - j];
        aut[j] = d;
    }
}

#if defined(__SSE2__)
// Sixteen lags j0 .. j0 + 15 at once, lag j0 + 15 - 2r - l in lane l of
// register r, so that each register reads two neighbouring samples of the
// signal widened to double once. Every lane first takes its terms below
// i = j0 + 15 one by one, then all go on together.
void autocorrelation_sse2(const float *data, double *aut, int n, int m) {
    constexpr int kLags = 16;
    int j0 = 0;
    if (m + 1 >= kLags && n > kLags) {
        std::vector<double> wide(data, data + n);
        const double *x = wide.data();
        for (; j0 + kLags - 1 <= m && j0 + kLags - 1 < n; j0 += kLags) {
            const int top = j0 + kLags - 1;
            alignas(16) double start[kLags];
            for (int lane = 0; lane < kLags; lane++) {
                const int lag = top - lane;
                double d = 0;
                for (int i = lag; i < top; ++i) d += x[i] * x[i - lag];
                start[lane] = d;
            }
            __m128d acc[kLags / 2];
            for (int r = 0; r < kLags / 2; r++) acc[r] = _mm_load_pd(start + 2 * r);
            for (int i = top; i < n; ++i) {
                const __m128d xi = _mm_set1_pd(x[i]);
                // x[i - lag] for lags top - 2r and top - 2r - 1.
                const double *p = x + i - top;
                for (int r = 0; r < kLags / 2; r++)
                    acc[r] = _mm_add_pd(acc[r], _mm_mul_pd(xi, _mm_loadu_pd(p + 2 * r)));
            }
            alignas(16) double sums[kLags];
            for (int r = 0; r < kLags / 2; r++) _mm_store_pd(sums + 2 * r, acc[r]);
            for (int lane = 0; lane < kLags; lane++) aut[top - lane] = sums[lane];
        }
    }
    for (int j = j0; j <= m; ++j) {
        double d = 0;
        for (int i = j; i < n; ++i) d += static_cast<double>(data[i]) * data[i - j];
        aut[j] = d;
    }
}
#endif

// Real = double: reference; Real = float: tuned.
template <typename Real, bool kFast>
float estimate(const float *data, float *coeff, int n, int m) {
    std::vector<double> sums(static_cast<std::size_t>(m) + 1);
#if defined(__SSE2__)
    if (kFast)
        autocorrelation_sse2(data, sums.data(), n, m);
    else
#endif
        autocorrelation_portable(data, sums.data(), n, m);
    std::vector<Real> aut(static_cast<std::size_t>(m) + 1), lpc(static_cast<std::size_t>(m));
    for (int j = 0; j <= m; ++j) aut[j] = static_cast<Real>(sums[j]);

    Real error = aut[0];
    for (int i = 0; i < m; ++i) {
        if (error == 0) {
            for (int j = 0; j < m; ++j) coeff[j] = 0.f;
            return 0.f;
        }
        double acc = -static_cast<double>(aut[i + 1]);
        for (int j = 0; j < i; ++j) acc -= static_cast<double>(lpc[j]) * aut[i - j];
        Real r;
        if constexpr (sizeof(Real) == sizeof(double))
            r = static_cast<Real>(acc) / error;
        else
            r = static_cast<Real>(acc) * (Real(1) / error);

        lpc[i] = r;
        for (int j = 0; j < i / 2; ++j) {
            const Real t = lpc[j];
            lpc[j] += r * lpc[i - 1 - j];
            lpc[i - 1 - j] += r * t;
        }
        if (i & 1) lpc[i / 2] += lpc[i / 2] * r;
        error *= Real(1) - r * r;
    }
    for (int j = 0; j < m; ++j) coeff[j] = static_cast<float>(lpc[j]);
    return static_cast<float>(error);
}

// work[0 .. m) primed; work[m + i] = out[i] = -sum over j of work[i + j] *
// coeff[m - 1 - j], j ascending, in single precision.
void predict_portable(const float *coeff, float *work, int m, float *out, int count) {
    for (int i = 0; i < count; ++i) {
        float y = 0.f;
        for (int j = 0; j < m; ++j) y -= work[i + j] * coeff[m - 1 - j];
        work[i + m] = y;
        out[i] = y;
    }
}

#if defined(__SSE2__)
// Eight predictions at a time: their first m - 7 terms lie in samples known
// before the batch, so they run side by side; each then takes its last terms
// from the predictions just made, one after the other.
void predict_sse2(const float *coeff, float *work, int m, float *out, int count) {
    constexpr int kBatch = 8;
    int i = 0;
    if (m >= kBatch) {
        for (; i + kBatch <= count; i += kBatch) {
            __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
            for (int j = 0; j <= m - kBatch; ++j) {
                const __m128 c = _mm_set1_ps(coeff[m - 1 - j]);
                lo = _mm_sub_ps(lo, _mm_mul_ps(_mm_loadu_ps(work + i + j), c));
                hi = _mm_sub_ps(hi, _mm_mul_ps(_mm_loadu_ps(work + i + j + 4), c));
            }
            alignas(16) float y[kBatch];
            _mm_store_ps(y, lo);
            _mm_store_ps(y + 4, hi);
            for (int b = 0; b < kBatch; ++b) {
                float v = y[b];
                for (int j = m - kBatch + 1; j < m; ++j) v -= work[i + b + j] * coeff[m - 1 - j];
                work[i + b + m] = v;
                out[i + b] = v;
            }
        }
    }
    predict_portable(coeff, work + i, m, out + i, count - i);
}
#endif

template <bool kFast>
void extend(const float *coeff, const float *prime, int m, float *out, int count) {
    std::vector<float> work(static_cast<std::size_t>(m) + static_cast<std::size_t>(count > 0 ? count : 0));
    if (prime)
        for (int i = 0; i < m; ++i) work[i] = prime[i];
#if defined(__SSE2__)
    if (kFast) {
        predict_sse2(coeff, work.data(), m, out, count);
        return;
    }
#endif
    predict_portable(coeff, work.data(), m, out, count);
}

}  // namespace

void lpc_continue(const float *coeff, float *data, int m, int count) {
    if (count <= 0) return;
#if defined(__SSE2__)
    predict_sse2(coeff, data - m, m, data, count);
#else
    predict_portable(coeff, data - m, m, data, count);
#endif
}

float lpc_estimate(const float *data, float *coeff, int n, int m) {
    if (kTunedBuild) return estimate<float, true>(data, coeff, n, m);
    return estimate<double, true>(data, coeff, n, m);
}

void lpc_extend(const float *coeff, const float *prime, int m, float *out, int count) {
    extend<true>(coeff, prime, m, out, count);
}

float lpc_estimate_portable(const float *data, float *coeff, int n, int m) {
    if (kTunedBuild) return estimate<float, false>(data, coeff, n, m);
    return estimate<double, false>(data, coeff, n, m);
}

void lpc_extend_portable(const float *coeff, const float *prime, int m, float *out, int count) {
    extend<false>(coeff, prime, m, out, count);
}

}  // namespace melod
