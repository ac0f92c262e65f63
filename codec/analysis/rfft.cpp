// Real forward FFT in the classic half-complex order (DC, then Re/Im pairs,
// then the Nyquist term for even lengths), by mixed radix stages.
//
// The length is factored as n = f_1 f_2 ... f_K. Stage k (run from k = K
// down to 1) has l1 = f_1 ... f_(k-1) and ido = f_(k+1) ... f_K: for every
// residue c < l1 it merges the f_k half-complex DFTs of length ido of the
// subsequences x[c + l1 j + l1 f_k t] (j < f_k) into the half-complex DFT of
// length L = f_k ido of x[c + l1 t]:
//   X[k0 + ido p] = sum_j w_L^(j k0) Y_j[k0] w_f^(j p)
// Bins k0 and ido - k0 of the inputs give 2 f bins of the output at once.
// Input blocks sit at ido (c + l1 j), output blocks at L c; the stages
// alternate between the data and the work buffer.
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "codec/analysis/transforms.h"

namespace melod {

namespace {

const float kSqrtHalf = 0.70710678118654752f;

// Complex value of bin k0 of a half-complex block of length ido (0 < 2 k0 < ido).
inline void load_bin(const float *block, int k0, float *re, float *im) {
    *re = block[2 * k0 - 1];
    *im = block[2 * k0];
}

// Stores bin k of a half-complex block of length len (imaginary part dropped
// for the real bins 0 and len/2).
inline void store_bin(float *block, int len, int k, float re, float im) {
    if (k == 0) {
        block[0] = re;
    } else if (2 * k < len) {
        block[2 * k - 1] = re;
        block[2 * k] = im;
    } else if (2 * k == len) {
        block[len - 1] = re;
    }
}

#if defined(__SSE2__)

// Helpers of the SSE2 stages. Bins are complex pairs (re, im); two bins k0
// and k0 + 1 fill one register. Every value sees the operations of the
// portable stages with the same operands in the same order.
// The real parts of re and the imaginary parts of im.
inline __m128 re_im(__m128 re, __m128 im) {
    const __m128 re_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    return _mm_or_ps(_mm_and_ps(re_lanes, re), _mm_andnot_ps(re_lanes, im));
}
inline __m128 swap_pairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }
inline __m128 swap_re_im(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// (br c + bi s, bi c - br s) for bins y and twiddles (c, s).
inline __m128 rotate_back(__m128 y, __m128 w) {
    const __m128 p = _mm_mul_ps(y, _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)));
    const __m128 q = _mm_mul_ps(swap_re_im(y), _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)));
    return re_im(_mm_add_ps(p, q), _mm_sub_ps(p, q));
}

// The bin pairs of one radix-2 block, two bins at a time; returns the first
// bin left for the portable loop.
int stage2_pairs_sse2(int ido, const float *y0, const float *y1, float *o, const float *tw) {
    const __m128 sign_im = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    int k0 = 1;
    for (; 2 * (k0 + 1) < ido; k0 += 2) {
        const __m128 w = _mm_xor_ps(_mm_loadu_ps(tw + 2 * k0 - 2), sign_im);  // (wr, wi) = (c, -s)
        const __m128 a = _mm_loadu_ps(y0 + 2 * k0 - 1), b = _mm_loadu_ps(y1 + 2 * k0 - 1);
        // zr = br wr - bi wi, zi = br wi + bi wr
        const __m128 p = _mm_mul_ps(b, _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)));
        const __m128 q = _mm_mul_ps(swap_re_im(b), _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)));
        const __m128 z = re_im(_mm_sub_ps(p, q), _mm_add_ps(q, p));
        _mm_storeu_ps(o + 2 * k0 - 1, _mm_add_ps(a, z));
        // bins ido - k0 - 1 and ido - k0: conj(Y0 - Z1)
        _mm_storeu_ps(o + 2 * (ido - k0 - 1) - 1, swap_pairs(re_im(_mm_sub_ps(a, z), _mm_sub_ps(z, a))));
    }
    return k0;
}

// The bin pairs of one radix-4 block, two bins at a time.
int stage4_pairs_sse2(int ido, const float *y0, const float *y1, const float *y2, const float *y3, float *o,
                      const float *tw1, const float *tw2, const float *tw3) {
    int k0 = 1;
    for (; 2 * (k0 + 1) < ido; k0 += 2) {
        const int t = 2 * k0 - 2, at = 2 * k0 - 1;
        const __m128 z0 = _mm_loadu_ps(y0 + at);
        const __m128 z1 = rotate_back(_mm_loadu_ps(y1 + at), _mm_loadu_ps(tw1 + t));
        const __m128 z2 = rotate_back(_mm_loadu_ps(y2 + at), _mm_loadu_ps(tw2 + t));
        const __m128 z3 = rotate_back(_mm_loadu_ps(y3 + at), _mm_loadu_ps(tw3 + t));
        const __m128 s02 = _mm_add_ps(z0, z2), d02 = _mm_sub_ps(z0, z2);
        const __m128 s13 = _mm_add_ps(z1, z3);
        // -i (Z1 - Z3): (z1i - z3i, z3r - z1r)
        const __m128 e13 = re_im(swap_re_im(_mm_sub_ps(z1, z3)), swap_re_im(_mm_sub_ps(z3, z1)));
        _mm_storeu_ps(o + at, _mm_add_ps(s02, s13));
        _mm_storeu_ps(o + 2 * (k0 + ido) - 1, _mm_add_ps(d02, e13));
        _mm_storeu_ps(o + 2 * (ido - k0 - 1) - 1, swap_pairs(re_im(_mm_sub_ps(d02, e13), _mm_sub_ps(e13, d02))));
        _mm_storeu_ps(o + 2 * (2 * ido - k0 - 1) - 1, swap_pairs(re_im(_mm_sub_ps(s02, s13), _mm_sub_ps(s13, s02))));
    }
    return k0;
}

// A radix-4 stage on blocks of one value (ido = 1), four blocks at a time;
// returns the first block left for the portable loop.
int stage4_single_sse2(int l1, const float *in, float *out) {
    int c = 0;
    for (; c + 4 <= l1; c += 4) {
        const __m128 a = _mm_loadu_ps(in + c), b = _mm_loadu_ps(in + c + l1);
        const __m128 cc = _mm_loadu_ps(in + c + 2 * l1), d = _mm_loadu_ps(in + c + 3 * l1);
        __m128 r0 = _mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), cc), d);
        __m128 r1 = _mm_sub_ps(a, cc);
        __m128 r2 = _mm_sub_ps(d, b);
        __m128 r3 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(a, b), cc), d);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(out + 4 * c, r0);
        _mm_storeu_ps(out + 4 * c + 4, r1);
        _mm_storeu_ps(out + 4 * c + 8, r2);
        _mm_storeu_ps(out + 4 * c + 12, r3);
    }
    return c;
}

#endif

template <bool kFast>
void stage2(int ido, int l1, const float *in, float *out, const float *tw) {
    const int len = 2 * ido;
    for (int c = 0; c < l1; ++c) {
        const float *y0 = in + ido * c;
        const float *y1 = in + ido * (c + l1);
        float *o = out + len * c;
        o[0] = y0[0] + y1[0];
        o[len - 1] = y0[0] - y1[0];
        int k0 = 1;
#if defined(__SSE2__)
        if (kFast) k0 = stage2_pairs_sse2(ido, y0, y1, o, tw);
#endif
        for (; 2 * k0 < ido; ++k0) {
            const float wr = tw[2 * k0 - 2], wi = -tw[2 * k0 - 1];
            float ar, ai, br, bi;
            load_bin(y0, k0, &ar, &ai);
            load_bin(y1, k0, &br, &bi);
            const float zr = br * wr - bi * wi, zi = br * wi + bi * wr;
            o[2 * k0 - 1] = ar + zr;
            o[2 * k0] = ai + zi;
            const int k1 = ido - k0;  // conj(Y0 - Z1)
            o[2 * k1 - 1] = ar - zr;
            o[2 * k1] = zi - ai;
        }
        if ((ido & 1) == 0) {
            o[ido - 1] = y0[ido - 1];
            o[ido] = -y1[ido - 1];
        }
    }
}

template <bool kFast>
void stage4(int ido, int l1, const float *in, float *out, const float *tw) {
    const int len = 4 * ido;
    const int pairs = (ido - 1) / 2;
    const float *tw1 = tw;
    const float *tw2 = tw + 2 * pairs;
    const float *tw3 = tw + 4 * pairs;
    int c = 0;
#if defined(__SSE2__)
    if (kFast && ido == 1) c = stage4_single_sse2(l1, in, out);
#endif
    for (; c < l1; ++c) {
        const float *y0 = in + ido * c;
        const float *y1 = in + ido * (c + l1);
        const float *y2 = in + ido * (c + 2 * l1);
        const float *y3 = in + ido * (c + 3 * l1);
        float *o = out + len * c;
        {
            const float a = y0[0], b = y1[0], cc = y2[0], d = y3[0];
            o[0] = a + b + cc + d;
            o[2 * ido - 1] = a - cc;
            o[2 * ido] = d - b;
            o[len - 1] = a - b + cc - d;
        }
        int k0 = 1;
#if defined(__SSE2__)
        if (kFast) k0 = stage4_pairs_sse2(ido, y0, y1, y2, y3, o, tw1, tw2, tw3);
#endif
        for (; 2 * k0 < ido; ++k0) {
            const int t = 2 * k0 - 2;
            float z0r, z0i, br, bi;
            load_bin(y0, k0, &z0r, &z0i);
            load_bin(y1, k0, &br, &bi);
            const float z1r = br * tw1[t] + bi * tw1[t + 1], z1i = bi * tw1[t] - br * tw1[t + 1];
            load_bin(y2, k0, &br, &bi);
            const float z2r = br * tw2[t] + bi * tw2[t + 1], z2i = bi * tw2[t] - br * tw2[t + 1];
            load_bin(y3, k0, &br, &bi);
            const float z3r = br * tw3[t] + bi * tw3[t + 1], z3i = bi * tw3[t] - br * tw3[t + 1];

            const float s02r = z0r + z2r, s02i = z0i + z2i;
            const float d02r = z0r - z2r, d02i = z0i - z2i;
            const float s13r = z1r + z3r, s13i = z1i + z3i;
            // -i (Z1 - Z3)
            const float e13r = z1i - z3i, e13i = z3r - z1r;

            // D0 = s02 + s13, D2 = s02 - s13, D1 = d02 + e13, D3 = d02 - e13
            const int k1 = k0 + ido, k2 = ido - k0, k3 = 2 * ido - k0;
            o[2 * k0 - 1] = s02r + s13r;
            o[2 * k0] = s02i + s13i;
            o[2 * k1 - 1] = d02r + e13r;
            o[2 * k1] = d02i + e13i;
            o[2 * k2 - 1] = d02r - e13r;
            o[2 * k2] = e13i - d02i;
            o[2 * k3 - 1] = s02r - s13r;
            o[2 * k3] = s13i - s02i;
        }
        if ((ido & 1) == 0) {
            const float a = y0[ido - 1], b = y1[ido - 1], cc = y2[ido - 1], d = y3[ido - 1];
            const float p = (b - d) * kSqrtHalf, q = (b + d) * kSqrtHalf;
            const int k0 = ido / 2, k1 = ido / 2 + ido;
            o[2 * k0 - 1] = a + p;
            o[2 * k0] = -q - cc;
            o[2 * k1 - 1] = a - p;
            o[2 * k1] = cc - q;
        }
    }
}

// Any factor, by direct f-point sums in double precision.
void stage_general(int f, int ido, int l1, const float *in, float *out, const float *tw) {
    const int len = f * ido;
    const int pairs = (ido - 1) / 2;
    const double two_pi = 6.28318530717958647692;
    for (int c = 0; c < l1; ++c) {
        float *o = out + len * c;
        auto block = [&](int j) { return in + ido * (c + l1 * j); };

        for (int p = 0; 2 * p <= f; ++p) {
            double re = 0, im = 0;
            for (int j = 0; j < f; ++j) {
                const double a = -two_pi * ((static_cast<long long>(j) * p) % f) / f;
                re += block(j)[0] * std::cos(a);
                im += block(j)[0] * std::sin(a);
            }
            store_bin(o, len, ido * p, static_cast<float>(re), static_cast<float>(im));
        }

        for (int k0 = 1; 2 * k0 < ido; ++k0) {
            for (int p = 0; p < f; ++p) {
                const double sr = std::cos(two_pi * p / f), si = -std::sin(two_pi * p / f);
                double wr = 1, wi = 0;  // w_f^(j p)
                double re = 0, im = 0;
                for (int j = 0; j < f; ++j) {
                    float yr, yi;
                    load_bin(block(j), k0, &yr, &yi);
                    double zr = yr, zi = yi;
                    if (j > 0) {
                        const float *t = tw + 2 * pairs * (j - 1) + 2 * k0 - 2;
                        zr = static_cast<double>(yr) * t[0] + static_cast<double>(yi) * t[1];
                        zi = static_cast<double>(yi) * t[0] - static_cast<double>(yr) * t[1];
                    }
                    re += zr * wr - zi * wi;
                    im += zr * wi + zi * wr;
                    const double nr = wr * sr - wi * si;
                    wi = wr * si + wi * sr;
                    wr = nr;
                }
                const int direct = k0 + ido * p;
                if (2 * direct < len) store_bin(o, len, direct, static_cast<float>(re), static_cast<float>(im));
                const int mirrored = ido * (f - p) - k0;
                if (2 * mirrored < len)
                    store_bin(o, len, mirrored, static_cast<float>(re), static_cast<float>(-im));
            }
        }

        if ((ido & 1) == 0) {
            for (int p = 0; 2 * (ido / 2 + ido * p) <= len; ++p) {
                double re = 0, im = 0;
                for (int j = 0; j < f; ++j) {
                    const double a = -two_pi * 0.5 * ((static_cast<long long>(j) * (2 * p + 1)) % (2 * f)) / f;
                    re += block(j)[ido - 1] * std::cos(a);
                    im += block(j)[ido - 1] * std::sin(a);
                }
                store_bin(o, len, ido / 2 + ido * p, static_cast<float>(re), static_cast<float>(im));
            }
        }
    }
}

}  // namespace

void rfft_setup(rfft_tables *t, int n) {
    t->n = n;
    t->trig_cache = new float[3 * n]();
    t->split_cache = new int32_t[32]();
    int32_t *fac = t->split_cache;

    // Factors 4, 2, 3, 5, then every odd number; a 2 found after other
    // factors goes to the front of the list.
    static const int kFirstTrials[4] = {4, 2, 3, 5};
    int left = n, count = 0;
    for (int j = 0, trial = 0; left > 1 && count < 30; ++j) {
        trial = j < 4 ? kFirstTrials[j] : (j == 4 ? 7 : trial + 2);
        while (left % trial == 0 && count < 30) {
            left /= trial;
            fac[2 + count] = trial;
            ++count;
            if (trial == 2 && count > 1) {
                for (int i = count - 1; i > 0; --i) fac[2 + i] = fac[1 + i];
                fac[2] = 2;
            }
        }
    }
    fac[0] = n;
    fac[1] = count;

    // Twiddles of every stage but the last: for j = 1 .. f-1, the pairs
    // cos(m a), sin(m a) with a = j l1 2pi/n and 2m < ido.
    float *w = t->trig_cache + n;
    const float h = 6.2831855f / static_cast<float>(n);
    int l1 = 1;
    for (int k = 0; k + 1 < count; ++k) {
        const int f = fac[2 + k];
        const int l2 = l1 * f;
        const int ido = n / l2;
        for (int j = 1; j < f; ++j) {
            const float a = static_cast<float>(j * l1) * h;
            for (int m = 1; 2 * m < ido; ++m) {
                const float arg = static_cast<float>(m) * a;
                *w++ = static_cast<float>(std::cos(arg));
                *w++ = static_cast<float>(std::sin(arg));
            }
        }
        l1 = l2;
    }
}

void rfft_release(rfft_tables *t) {
    if (!t) return;
    delete[] t->trig_cache;
    delete[] t->split_cache;
    *t = rfft_tables{};
}

namespace {

template <bool kFast>
void transform(rfft_tables *t, float *data) {
    const int n = t->n;
    if (n <= 1) return;
    const int32_t *fac = t->split_cache;
    const int count = fac[1];
    float *work = t->trig_cache;
    const float *twiddles = t->trig_cache + n;

    // Offset of each stage's twiddles (the last stage has none).
    int offset[32];
    int l1 = 1, total = 0;
    for (int k = 0; k < count; ++k) {
        const int f = fac[2 + k];
        const int ido = n / (l1 * f);
        offset[k] = total;
        total += 2 * (f - 1) * ((ido - 1) / 2);
        l1 *= f;
    }

    float *src = data, *dst = work;
    int l2 = n;
    for (int k = count - 1; k >= 0; --k) {
        const int f = fac[2 + k];
        const int stage_l1 = l2 / f;
        const int ido = n / l2;
        const float *tw = twiddles + offset[k];
        if (f == 4)
            stage4<kFast>(ido, stage_l1, src, dst, tw);
        else if (f == 2)
            stage2<kFast>(ido, stage_l1, src, dst, tw);
        else
            stage_general(f, ido, stage_l1, src, dst, tw);
        float *tmp = src;
        src = dst;
        dst = tmp;
        l2 = stage_l1;
    }
    if (src != data) std::memcpy(data, src, sizeof(float) * n);
}

}  // namespace

void rfft_transform(rfft_tables *t, float *data) { transform<true>(t, data); }
void rfft_transform_portable(rfft_tables *t, float *data) { transform<false>(t, data); }

}  // namespace melod
