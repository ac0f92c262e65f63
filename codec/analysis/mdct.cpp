// Forward and inverse MDCT of length n through a DCT-IV of length n/2, which
// is computed with an n/4-point complex FFT:
//   1. the DCT-IV input u is reordered into a real sequence s whose
//      half-bin-shifted DFT, rotated by exp(-i pi (k + 1/2) / n), gives the
//      output pairs (X[k], X[n/2 - 1 - k]);
//   2. s is packed as n/4 complex values, pre-rotated by the first trig table
//      and transformed by a radix-2 decimation-in-frequency FFT (whose output
//      is in bit-reversed order, found through `bitrev`);
//   3. the even and odd halves are separated pairwise (bins k and n/4-1-k)
//      with the 0.5-scaled third table and recombined;
//   4. the output rotation uses the second table.
#include <cmath>
#include <vector>

#include "codec/analysis/transforms.h"

namespace melod {

namespace {

const double kPi = 3.14159265358979323846;

// Radix-2 decimation-in-frequency FFT of `count` complex values (interleaved
// in x), exp(-2 pi i jk / count). The twiddles of span L are entries
// j * (2 count / L) of the first trig table.
void fft_dif(float *x, int count, const float *twiddle) {
    int stride = 2;  // table entries per twiddle step at the first span
    for (int span = count; span > 4; span >>= 1, stride <<= 1) {
        const int half = span >> 1;
        for (int g = 0; g < count; g += span) {
            float *lo = x + 2 * g;
            float *hi = lo + 2 * half;
            for (int j = 0; j < half; ++j) {
                const float ar = lo[2 * j], ai = lo[2 * j + 1];
                const float br = hi[2 * j], bi = hi[2 * j + 1];
                const float wr = twiddle[2 * j * stride], wi = twiddle[2 * j * stride + 1];
                lo[2 * j] = ar + br;
                lo[2 * j + 1] = ai + bi;
                const float dr = ar - br, di = ai - bi;
                hi[2 * j] = dr * wr - di * wi;
                hi[2 * j + 1] = dr * wi + di * wr;
            }
        }
    }
    // The last two spans (4 and 2) have the trivial twiddles 1 and -i.
    for (int g = 0; g < count; g += 4) {
        float *p = x + 2 * g;
        const float s0r = p[0] + p[4], s0i = p[1] + p[5];
        const float s1r = p[2] + p[6], s1i = p[3] + p[7];
        const float d0r = p[0] - p[4], d0i = p[1] - p[5];
        // (p1 - p3) * -i
        const float d1r = p[3] - p[7], d1i = p[6] - p[2];
        p[0] = s0r + s1r;
        p[1] = s0i + s1i;
        p[2] = s0r - s1r;
        p[3] = s0i - s1i;
        p[4] = d0r + d1r;
        p[5] = d0i + d1i;
        p[6] = d0r - d1r;
        p[7] = d0i - d1i;
    }
}

// Unnormalised DCT-IV of length m = n/2:
//   out[k] = scale * sum_j u[j] cos(pi/m (j + 1/2)(k + 1/2)).
// work holds m floats; out may be the same buffer as u.
void dct4(const mdct_tables *t, const float *u, float *work, float *out, float scale) {
    const int n = t->n;
    const int m = n >> 1;
    const int count = n >> 2;  // complex FFT length
    const float *rot_in = t->trig;
    const float *rot_out = t->trig + m;
    const float *split = t->trig + n;

    // s[j] = u[2j] for j < m/2 and s[m-1-p] = -u[2p+1]; pairs of s become the
    // complex FFT input, rotated by exp(-2 pi i q / m).
    const int quarter = m >> 2;
    for (int q = 0; q < quarter; ++q) {
        const float re = u[4 * q], im = u[4 * q + 2];
        const float wr = rot_in[2 * q], wi = rot_in[2 * q + 1];
        work[2 * q] = re * wr - im * wi;
        work[2 * q + 1] = re * wi + im * wr;
    }
    for (int q = quarter; q < count; ++q) {
        const float re = -u[2 * m - 4 * q - 1], im = -u[2 * m - 4 * q - 3];
        const float wr = rot_in[2 * q], wi = rot_in[2 * q + 1];
        work[2 * q] = re * wr - im * wi;
        work[2 * q + 1] = re * wi + im * wr;
    }

    fft_dif(work, count, rot_in);

    for (int k = 0; k < count / 2; ++k) {
        const int k2 = count - 1 - k;
        const float *a = work + t->bitrev[2 * k + 1];
        const float *b = work + t->bitrev[2 * k];
        const float sr = 0.5f * (a[0] + b[0]), si = 0.5f * (a[1] - b[1]);
        const float dr = a[0] - b[0], di = a[1] + b[1];
        const float c0 = split[2 * k], c1 = split[2 * k + 1];
        const float tr = c0 * di + c1 * dr, ti = c1 * di - c0 * dr;

        // Z[k] = S + T, Z[count-1-k] = conj(S - T)
        const float zr = sr + tr, zi = si + ti;
        const float yr = sr - tr, yi = ti - si;

        const float t0 = rot_out[2 * k], t1 = rot_out[2 * k + 1];
        const float u0 = rot_out[2 * k2], u1 = rot_out[2 * k2 + 1];
        out[k] = (zr * t0 + zi * t1) * scale;
        out[m - 1 - k] = (zr * t1 - zi * t0) * scale;
        out[k2] = (yr * u0 + yi * u1) * scale;
        out[m - 1 - k2] = (yr * u1 - yi * u0) * scale;
    }
}

}  // namespace

void mdct_setup(mdct_tables *t, int n) {
    t->n = n;
    t->log2n = static_cast<int32_t>(std::floor(std::log(static_cast<double>(n)) / std::log(2.0) + 0.5));
    t->scale = 4.f / n;
    t->trig = new float[n + n / 4];
    t->bitrev = new int32_t[n / 4];

    float *a = t->trig;
    float *b = t->trig + n / 2;
    float *c = t->trig + n;
    for (int i = 0; i < n / 4; ++i) {
        a[2 * i] = static_cast<float>(std::cos(4.0 * i * kPi / n));
        a[2 * i + 1] = static_cast<float>(-std::sin(4.0 * i * kPi / n));
        b[2 * i] = static_cast<float>(std::cos((2.0 * i + 1) * kPi / (2.0 * n)));
        b[2 * i + 1] = static_cast<float>(std::sin((2.0 * i + 1) * kPi / (2.0 * n)));
    }
    for (int i = 0; i < n / 8; ++i) {
        c[2 * i] = static_cast<float>(0.5 * std::cos((4.0 * i + 2) * kPi / n));
        c[2 * i + 1] = static_cast<float>(-0.5 * std::sin((4.0 * i + 2) * kPi / n));
    }

    // Entry 2i + 1: twice the bit-reversed index of bin i of the n/4-point
    // FFT; entry 2i: the same for bin n/4 - 1 - i (the complemented bits).
    const int msb = 1 << (t->log2n - 2);
    const int mask = (1 << (t->log2n - 1)) - 1;
    for (int i = 0; i < n / 8; ++i) {
        int acc = 0;
        for (int j = 0; msb >> j; ++j)
            if ((msb >> j) & i) acc |= 1 << j;
        t->bitrev[2 * i] = ((~acc) & mask) - 1;
        t->bitrev[2 * i + 1] = acc;
    }
}

void mdct_release(mdct_tables *t) {
    if (!t) return;
    delete[] t->trig;
    delete[] t->bitrev;
    *t = mdct_tables{};
}

namespace {

// The transforms work in two buffers of n/2 floats each, taken from the stack
// for every block size up to 8192.
constexpr int kStackHalf = 4096;

void forward(const mdct_tables *t, const float *in, float *out, float *u, float *work) {
    const int h = t->n >> 2;
    // Fold the four quarters a, b, c, d into the DCT-IV input (-c_r - d, a - b_r).
    for (int j = 0; j < h; ++j) u[j] = -in[3 * h - 1 - j] - in[3 * h + j];
    for (int j = 0; j < h; ++j) u[h + j] = in[j] - in[2 * h - 1 - j];
    dct4(t, u, work, out, t->scale);
}

void backward(const mdct_tables *t, const float *in, float *out, float *v, float *work) {
    const int m = t->n >> 1;
    const int h = t->n >> 2;
    for (int j = 0; j < m; ++j) v[j] = in[j];
    dct4(t, v, work, v, 1.f);
    // Unfold: y = (v[h..m), -v reversed, -v[0..h)).
    for (int i = 0; i < h; ++i) out[i] = v[h + i];
    for (int i = 0; i < m; ++i) out[h + i] = -v[m - 1 - i];
    for (int i = 0; i < h; ++i) out[3 * h + i] = -v[i];
}

}  // namespace

void mdct_transform(const mdct_tables *t, const float *in, float *out) {
    const int m = t->n >> 1;
    if (m <= kStackHalf) {
        float u[kStackHalf], work[kStackHalf];
        forward(t, in, out, u, work);
    } else {
        std::vector<float> u(m), work(m);
        forward(t, in, out, u.data(), work.data());
    }
}

void mdct_backward(const mdct_tables *t, const float *in, float *out) {
    const int m = t->n >> 1;
    if (m <= kStackHalf) {
        float v[kStackHalf], work[kStackHalf];
        backward(t, in, out, v, work);
    } else {
        std::vector<float> v(m), work(m);
        backward(t, in, out, v.data(), work.data());
    }
}

}  // namespace melod
