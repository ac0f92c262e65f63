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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/analysis/transforms.h"

namespace melod {

namespace {

const double kPi = 3.14159265358979323846;

// One butterfly pass of the radix-2 decimation-in-frequency FFT: spans of
// `span` complex values, twiddles every `stride` table entries.
void fft_pass(float *x, int count, int span, int stride, const float *twiddle) {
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

#if defined(__SSE2__)
// The same pass two butterflies at a time (half is even); every value sees
// the same operations with the same operands in the same order.
void fft_pass_sse2(float *x, int count, int span, int stride, const float *twiddle) {
    const int half = span >> 1;
    const __m128 even = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    for (int g = 0; g < count; g += span) {
        float *lo = x + 2 * g;
        float *hi = lo + 2 * half;
        for (int j = 0; j < half; j += 2) {
            __m128 w = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(twiddle + 2 * j * stride));
            w = _mm_loadh_pi(w, reinterpret_cast<const __m64 *>(twiddle + 2 * (j + 1) * stride));
            const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
            const __m128 a = _mm_loadu_ps(lo + 2 * j), b = _mm_loadu_ps(hi + 2 * j);
            _mm_storeu_ps(lo + 2 * j, _mm_add_ps(a, b));
            const __m128 d = _mm_sub_ps(a, b);                                      // dr di
            const __m128 p = _mm_mul_ps(d, wr);                                     // dr wr, di wr
            const __m128 q = _mm_mul_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)), wi);  // di wi, dr wi
            const __m128 re = _mm_sub_ps(p, q), im = _mm_add_ps(q, p);
            _mm_storeu_ps(hi + 2 * j, _mm_or_ps(_mm_and_ps(even, re), _mm_andnot_ps(even, im)));
        }
    }
}
#endif

// Radix-2 decimation-in-frequency FFT of `count` complex values (interleaved
// in x), exp(-2 pi i jk / count). The twiddles of span L are entries
// j * (2 count / L) of the first trig table.
template <bool kFast>
void fft_dif(float *x, int count, const float *twiddle) {
    int stride = 2;  // table entries per twiddle step at the first span
    for (int span = count; span > 4; span >>= 1, stride <<= 1) {
#if defined(__SSE2__)
        if (kFast) {
            fft_pass_sse2(x, count, span, stride, twiddle);
            continue;
        }
#endif
        fft_pass(x, count, span, stride, twiddle);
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

#if defined(__SSE2__)
inline __m128 load_pairs(const float *first, const float *second) {
    const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(first));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64 *>(second));
}
inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The even/odd split and output rotation of dct4 for bins k .. k + 3 at a
// time (the same operations per bin); returns the first bin left over.
int split_rotate_sse2(const mdct_tables *t, const float *work, float *out, float scale) {
    const int count = t->n >> 2;
    const int m = t->n >> 1;
    const float *rot_out = t->trig + m;
    const float *split = t->trig + t->n;
    const int32_t *bitrev = t->bitrev;
    const __m128 half = _mm_set1_ps(0.5f), gain = _mm_set1_ps(scale);
    int k = 0;
    for (; k + 4 <= count / 2; k += 4) {
        const __m128 a01 = load_pairs(work + bitrev[2 * k + 1], work + bitrev[2 * k + 3]);
        const __m128 a23 = load_pairs(work + bitrev[2 * k + 5], work + bitrev[2 * k + 7]);
        const __m128 b01 = load_pairs(work + bitrev[2 * k], work + bitrev[2 * k + 2]);
        const __m128 b23 = load_pairs(work + bitrev[2 * k + 4], work + bitrev[2 * k + 6]);
        const __m128 ar = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 ai = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 br = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 bi = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 sr = _mm_mul_ps(half, _mm_add_ps(ar, br)), si = _mm_mul_ps(half, _mm_sub_ps(ai, bi));
        const __m128 dr = _mm_sub_ps(ar, br), di = _mm_add_ps(ai, bi);

        const __m128 s01 = _mm_loadu_ps(split + 2 * k), s23 = _mm_loadu_ps(split + 2 * k + 4);
        const __m128 c0 = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 c1 = _mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 tr = _mm_add_ps(_mm_mul_ps(c0, di), _mm_mul_ps(c1, dr));
        const __m128 ti = _mm_sub_ps(_mm_mul_ps(c1, di), _mm_mul_ps(c0, dr));

        const __m128 zr = _mm_add_ps(sr, tr), zi = _mm_add_ps(si, ti);
        const __m128 yr = _mm_sub_ps(sr, tr), yi = _mm_sub_ps(ti, si);

        const __m128 r01 = _mm_loadu_ps(rot_out + 2 * k), r23 = _mm_loadu_ps(rot_out + 2 * k + 4);
        const __m128 t0 = _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 t1 = _mm_shuffle_ps(r01, r23, _MM_SHUFFLE(3, 1, 3, 1));
        // rotations of bins count - 1 - k .. count - 4 - k, highest first
        const __m128 q0 = _mm_loadu_ps(rot_out + 2 * (count - 4 - k)), q1 = _mm_loadu_ps(rot_out + 2 * (count - 2 - k));
        const __m128 u0 = _mm_shuffle_ps(q1, q0, _MM_SHUFFLE(0, 2, 0, 2));
        const __m128 u1 = _mm_shuffle_ps(q1, q0, _MM_SHUFFLE(1, 3, 1, 3));

        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(zr, t0), _mm_mul_ps(zi, t1)), gain));
        _mm_storeu_ps(out + m - 4 - k,
                      reversed(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(zr, t1), _mm_mul_ps(zi, t0)), gain)));
        _mm_storeu_ps(out + count - 4 - k,
                      reversed(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(yr, u0), _mm_mul_ps(yi, u1)), gain)));
        _mm_storeu_ps(out + count + k, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(yr, u1), _mm_mul_ps(yi, u0)), gain));
    }
    return k;
}
#endif

// Unnormalised DCT-IV of length m = n/2:
//   out[k] = scale * sum_j u[j] cos(pi/m (j + 1/2)(k + 1/2)).
// work holds m floats; out may be the same buffer as u.
template <bool kFast>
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

    fft_dif<kFast>(work, count, rot_in);

    int k = 0;
#if defined(__SSE2__)
    if (kFast) k = split_rotate_sse2(t, work, out, scale);
#endif
    for (; k < count / 2; ++k) {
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

template <bool kFast>
void forward(const mdct_tables *t, const float *in, float *out, float *u, float *work) {
    const int h = t->n >> 2;
    // Fold the four quarters a, b, c, d into the DCT-IV input (-c_r - d, a - b_r).
    for (int j = 0; j < h; ++j) u[j] = -in[3 * h - 1 - j] - in[3 * h + j];
    for (int j = 0; j < h; ++j) u[h + j] = in[j] - in[2 * h - 1 - j];
    dct4<kFast>(t, u, work, out, t->scale);
}

template <bool kFast>
void backward(const mdct_tables *t, const float *in, float *out, float *v, float *work) {
    const int m = t->n >> 1;
    const int h = t->n >> 2;
    for (int j = 0; j < m; ++j) v[j] = in[j];
    dct4<kFast>(t, v, work, v, 1.f);
    // Unfold: y = (v[h..m), -v reversed, -v[0..h)).
    for (int i = 0; i < h; ++i) out[i] = v[h + i];
    for (int i = 0; i < m; ++i) out[h + i] = -v[m - 1 - i];
    for (int i = 0; i < h; ++i) out[3 * h + i] = -v[i];
}

template <bool kFast>
void transform(const mdct_tables *t, const float *in, float *out) {
    const int m = t->n >> 1;
    if (m <= kStackHalf) {
        float u[kStackHalf], work[kStackHalf];
        forward<kFast>(t, in, out, u, work);
    } else {
        std::vector<float> u(m), work(m);
        forward<kFast>(t, in, out, u.data(), work.data());
    }
}

template <bool kFast>
void inverse(const mdct_tables *t, const float *in, float *out) {
    const int m = t->n >> 1;
    if (m <= kStackHalf) {
        float v[kStackHalf], work[kStackHalf];
        backward<kFast>(t, in, out, v, work);
    } else {
        std::vector<float> v(m), work(m);
        backward<kFast>(t, in, out, v.data(), work.data());
    }
}

}  // namespace

void mdct_transform(const mdct_tables *t, const float *in, float *out) { transform<true>(t, in, out); }
void mdct_backward(const mdct_tables *t, const float *in, float *out) { inverse<true>(t, in, out); }
void mdct_transform_portable(const mdct_tables *t, const float *in, float *out) { transform<false>(t, in, out); }
void mdct_backward_portable(const mdct_tables *t, const float *in, float *out) { inverse<false>(t, in, out); }

}  // namespace melod
