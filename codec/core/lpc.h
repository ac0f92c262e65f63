// Linear prediction used to extend the signal smoothly past the stream's
// start and end.
#ifndef MELOD_CORE_LPC_H
#define MELOD_CORE_LPC_H

namespace melod {

// Prediction order used at the stream edges.
inline constexpr int kLpcOrder = 32;

// m prediction coefficients from data[0 .. n-1] (autocorrelation and
// Levinson-Durbin); returns the final prediction error.
float lpc_estimate(const float *data, float *coeff, int n, int m);

// Writes count predicted samples to out, each minus the coefficient-weighted
// sum of the m samples before it (coefficient 0 weights the most recent);
// primed with prime[0 .. m-1], or zeros when prime is null.
void lpc_extend(const float *coeff, const float *prime, int m, float *out, int count);

// lpc_extend continued in place: predicts data[0 .. count) from the m
// samples before data, the same values lpc_extend gives when primed with
// those samples.
void lpc_continue(const float *coeff, float *data, int m, int count);

// The same two without the SSE2 paths (the same results bit for bit; kept
// for the tests that compare the two).
float lpc_estimate_portable(const float *data, float *coeff, int n, int m);
void lpc_extend_portable(const float *coeff, const float *prime, int m, float *out, int count);

}  // namespace melod

#endif
