/*
 * Turns a filter kind, corner, Q and gain into the coefficients that Biquad::run uses. The switch
 * fills raw numerator and denominator terms, which are then scaled so that run needs no a0.
 */
#include "tools/corpus/biquad.h"

#include <cmath>

namespace corpus {

Biquad Biquad::design(BiquadKind kind, double rate, double f0, double q, double gain_db) {
    // Capped at 0.49 of the rate, just below Nyquist: at 8000 Hz a 9000 Hz corner becomes 3920 Hz.
    const double w = 2 * M_PI * std::min(f0, rate * 0.49) / rate, cw = std::cos(w), sw = std::sin(w);
    // q must not be zero. A is the square root of the linear gain, so +6 dB gives 1.41 here and
    // 2.0 at a peak's centre; low-pass and high-pass ignore it.
    const double alpha = sw / (2 * q), A = std::pow(10.0, gain_db / 40);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
        case BiquadKind::LowPass:
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::HighPass:
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BiquadKind::Peak:
            b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
            break;
        case BiquadKind::LowShelf: {
            const double s = 2 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1) - (A - 1) * cw + s);
            b1 = 2 * A * ((A - 1) - (A + 1) * cw);
            b2 = A * ((A + 1) - (A - 1) * cw - s);
            a0 = (A + 1) + (A - 1) * cw + s;
            a1 = -2 * ((A - 1) + (A + 1) * cw);
            a2 = (A + 1) + (A - 1) * cw - s;
            break;
        }
        case BiquadKind::HighShelf: {
            const double s = 2 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1) + (A - 1) * cw + s);
            b1 = -2 * A * ((A - 1) + (A + 1) * cw);
            b2 = A * ((A + 1) + (A - 1) * cw - s);
            a0 = (A + 1) - (A - 1) * cw + s;
            a1 = 2 * ((A - 1) - (A + 1) * cw);
            a2 = (A + 1) - (A - 1) * cw - s;
            break;
        }
    }
    Biquad f;
    // The new filter starts with z1 and z2 at zero.
    f.b0 = b0 / a0, f.b1 = b1 / a0, f.b2 = b2 / a0, f.a1 = a1 / a0, f.a2 = a2 / a0;
    return f;
}

}  // namespace corpus
