// Autocorrelation, Levinson-Durbin recursion and the free-running all-pole
// predictor. The reference build keeps the recursion in double precision; the
// tuned build keeps its values in single precision (sums still accumulated in
// double) and divides by multiplying with the reciprocal of the error.
#include "codec/core/lpc.h"

#include <cstddef>
#include <vector>

#include "codec/core/profile.h"

namespace melod {

namespace {

// Real = double: reference; Real = float: tuned.
template <typename Real>
float estimate(const float *data, float *coeff, int n, int m) {
    std::vector<Real> aut(static_cast<std::size_t>(m) + 1), lpc(static_cast<std::size_t>(m));
    for (int j = m; j >= 0; --j) {
        double d = 0;
        for (int i = j; i < n; ++i) d += static_cast<double>(data[i]) * data[i - j];
        aut[j] = static_cast<Real>(d);
    }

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

}  // namespace

float lpc_estimate(const float *data, float *coeff, int n, int m) {
    if (kTunedBuild) return estimate<float>(data, coeff, n, m);
    return estimate<double>(data, coeff, n, m);
}

void lpc_extend(const float *coeff, const float *prime, int m, float *out, int count) {
    std::vector<float> work(static_cast<std::size_t>(m) + static_cast<std::size_t>(count > 0 ? count : 0));
    if (prime)
        for (int i = 0; i < m; ++i) work[i] = prime[i];
    for (int i = 0; i < count; ++i) {
        float y = 0.f;
        for (int j = 0; j < m; ++j) y -= work[i + j] * coeff[m - 1 - j];
        work[i + m] = y;
        out[i] = y;
    }
}

}  // namespace melod
