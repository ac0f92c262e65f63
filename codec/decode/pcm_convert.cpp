// Float samples to interleaved integers, portable and, for 16-bit mono and
// stereo, eight samples at a time with SSE2.
#include "codec/decode/pcm_convert.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace melod {

namespace {

// Rounds to the nearest integer (halves to even) within [low, high].
inline int32_t quantise(float sample, float scale, float low, float high) {
    float v = sample * scale;
    if (!(v >= low)) v = v != v ? 0.0f : low;  // also NaN
    if (v > high) v = high;
    return static_cast<int32_t>(std::nearbyint(v));
}

#if defined(__SSE2__)
// Eight 16-bit samples of one channel: scaled, NaN to 0, limited, rounded by
// the conversion instruction (the current rounding mode, as nearbyint).
inline __m128i words_of(const float *x) {
    const __m128 scale = _mm_set1_ps(32768.0f), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    __m128 a = _mm_mul_ps(_mm_loadu_ps(x), scale), b = _mm_mul_ps(_mm_loadu_ps(x + 4), scale);
    a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
    b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
    a = _mm_min_ps(_mm_max_ps(a, low), high);
    b = _mm_min_ps(_mm_max_ps(b, low), high);
    return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

// Unsigned samples (offset 32768) and byte order of eight words.
inline __m128i finish_words(__m128i w, bool sgned, bool big) {
    if (!sgned) w = _mm_xor_si128(w, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    if (big) w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
    return w;
}

// The frames of 16-bit mono or stereo it converts; returns how many.
long words_sse2(float *const *pcm, int channels, long frames, bool sgned, bool big, unsigned char *out) {
    long i = 0;
    if (channels == 1) {
        for (; i + 8 <= frames; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), finish_words(words_of(pcm[0] + i), sgned, big));
    } else if (channels == 2) {
        for (; i + 8 <= frames; i += 8) {
            const __m128i l = words_of(pcm[0] + i), r = words_of(pcm[1] + i);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i),
                             finish_words(_mm_unpacklo_epi16(l, r), sgned, big));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * i + 16),
                             finish_words(_mm_unpackhi_epi16(l, r), sgned, big));
        }
    }
    return i;
}
#endif

void convert_frames(float *const *pcm, int channels, long first, long frames, int word, bool sgned, bool big,
                    unsigned char *out) {
    out += first * word * channels;
    if (word == 1) {
        const int offset = sgned ? 0 : 128;
        for (long i = first; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                *out++ = static_cast<unsigned char>(quantise(pcm[c][i], 128.0f, -128.0f, 127.0f) + offset);
        return;
    }
    const int offset = sgned ? 0 : 32768;
    // Written byte by byte in the requested order, which is also the host's
    // own order whenever the request matches it.
    for (long i = first; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<uint16_t>(quantise(pcm[c][i], 32768.0f, -32768.0f, 32767.0f) + offset);
            if (big) {
                *out++ = static_cast<unsigned char>(v >> 8);
                *out++ = static_cast<unsigned char>(v & 0xff);
            } else {
                *out++ = static_cast<unsigned char>(v & 0xff);
                *out++ = static_cast<unsigned char>(v >> 8);
            }
        }
    }
}

}  // namespace

void pcm_to_integers_portable(float *const *pcm, int channels, long frames, int word, bool sgned, bool big,
                              unsigned char *out) {
    convert_frames(pcm, channels, 0, frames, word, sgned, big, out);
}

void pcm_to_integers(float *const *pcm, int channels, long frames, int word, bool sgned, bool big,
                     unsigned char *out) {
    long first = 0;
#if defined(__SSE2__)
    if (word == 2) first = words_sse2(pcm, channels, frames, sgned, big, out);
#endif
    convert_frames(pcm, channels, first, frames, word, sgned, big, out);
}

}  // namespace melod
