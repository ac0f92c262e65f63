// Entry search of the residue coder: per dimension the interval of the value
// among the book's ascending thresholds (the number of thresholds at or below
// it), the lattice entry these intervals select, and an exhaustive search
// when that entry is empty.
//
// Books with evenly spaced thresholds (all built-in ones) estimate the
// interval from the distance to the first threshold and correct it with one
// comparison each way; entry_search_init accepts a book only when that
// correction is provably enough for every input, so both searches give the
// same intervals.
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/core/codebook.h"

namespace melod {

namespace {

// Interval of v among the ascending thresholds t[0 .. n-2] (n intervals).
int threshold_interval(const float *t, int n, float v) {
    if (n < 3) return n == 2 && v >= t[0] ? 1 : 0;
    int i = n / 2;
    if (v >= t[i]) {
        for (++i; i < n - 1 && t[i] <= v; ++i) {
        }
        return i;
    }
    if (v >= t[i - 1]) return i;
    for (--i; i > 0 && !(t[i - 1] <= v); --i) {
    }
    return i;
}

// First guess at the interval of v: 0 below the first threshold (and for
// NaN), else one more than the whole number of spacings above it, at most
// `last`. Non-decreasing in v.
inline int estimate_interval(float v, float origin, float scale, int last) {
    if (!(v >= origin)) return 0;
    const float x = (v - origin) * scale;
    if (!(x < static_cast<float>(last - 1))) return last;
    return static_cast<int>(x) + 1;
}

// Interval of v from the estimate: bounds[i] <= v < bounds[i + 1] afterwards
// whenever the estimate was at most one off.
inline int direct_interval(const codebook *book, int last, float v) {
    const float *bounds = book->search_bounds;
    int i = estimate_interval(v, book->search_origin, book->search_scale, last);
    i -= v < bounds[i];
    i += v >= bounds[i + 1];
    return i;
}

// Exhaustive search, taken only when the lattice point is an empty entry.
[[gnu::noinline]] int nearest_used_entry(const codebook *book, const float *vector) {
    const int dim = book->dim;
    const int32_t *lengths = book->template_->lengths;
    int best = -1;
    float best_error = 0.f;
    for (int32_t e = 0; e < book->entries; ++e) {
        if (lengths[e] <= 0) continue;
        float error = 0.f;
        for (int k = 0; k < dim; ++k) {
            const float d = codebook_entry_value(book, e, k) - vector[k];
            error += d * d;
        }
        if (best < 0 || error < best_error) {
            best = e;
            best_error = error;
        }
    }
    return best;
}

}  // namespace

void entry_search_init(codebook *book) {
    std::free(book->search_bounds);
    book->search_bounds = nullptr;
    const lattice_search *search = book->template_ ? book->template_->search : nullptr;
    if (!search || !(book->values || book->lattice_values) || search->threshold_count < 3) return;
    const int n = search->threshold_count;
    const float *t = search->thresholds;
    for (int q = 0; q < n - 1; ++q) {
        if (!(t[q] > -std::numeric_limits<float>::max() && t[q] < std::numeric_limits<float>::max())) return;
        if (q > 0 && !(t[q] > t[q - 1])) return;  // strictly ascending only
    }
    const float spacing = (t[n - 2] - t[0]) / static_cast<float>(n - 2);
    if (!(spacing > 0.f)) return;
    const float origin = t[0];
    const float scale = 1.f / spacing;
    if (!(scale < std::numeric_limits<float>::max())) return;
    // The estimate never decreases with v, so it is at most one off for every
    // v exactly when it is for every threshold: threshold q begins interval
    // q + 1 and ends interval q.
    for (int q = 0; q < n - 1; ++q) {
        const int e = estimate_interval(t[q], origin, scale, n - 1);
        if (e < q || e > q + 1) return;
    }
    float *bounds = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(n + 1)));
    if (!bounds) return;
    bounds[0] = -std::numeric_limits<float>::infinity();
    for (int q = 0; q < n - 1; ++q) bounds[q + 1] = t[q];
    // No value reaches the end of the last interval, not even +inf.
    bounds[n] = std::numeric_limits<float>::quiet_NaN();
    book->search_bounds = bounds;
    book->search_origin = origin;
    book->search_scale = scale;
    // Four-at-a-time searches compute the bounds instead of loading them;
    // they may when every threshold is exactly what that computation gives.
    book->search_spacing = spacing;
    for (int q = 0; q < n - 1; ++q)
        if (origin + static_cast<float>(q) * spacing != t[q]) book->search_spacing = 0.f;
}

namespace {

// The entry that the intervals of one vector select, or the nearest used
// entry when that one is empty; subtracts its values from the vector.
//
// The entry number sum(digit[k] * quant_count^k) is formed as a tree of
// independent products instead of one multiply after the other; where the
// entry is used and the book is a plain lattice, its values come from the
// small table of digit values rather than from the table of all entries.
template <int kDim>
inline int entry_of_intervals(const codebook *book, float *vector, const int *interval) {
    const lattice_search *search = book->template_->search;
    const int32_t *value_map = search->value_map;
    const int64_t q = search->quant_count;
    int64_t digit[kDim];
    for (int k = 0; k < kDim; ++k) digit[k] = value_map[interval[k]];
    int64_t best;
    if constexpr (kDim == 1) {
        best = digit[0];
    } else if constexpr (kDim == 2) {
        best = digit[0] + q * digit[1];
    } else if constexpr (kDim == 4) {
        best = (digit[0] + q * digit[1]) + q * q * (digit[2] + q * digit[3]);
    } else if constexpr (kDim == 8) {
        const int64_t q2 = q * q;
        best = ((digit[0] + q * digit[1]) + q2 * (digit[2] + q * digit[3])) +
               q2 * q2 * ((digit[4] + q * digit[5]) + q2 * (digit[6] + q * digit[7]));
    } else {
        best = 0;
        for (int k = kDim - 1; k >= 0; --k) best = best * q + digit[k];
    }
    if (best < 0 || best >= book->entries || book->template_->lengths[best] <= 0) {
        best = nearest_used_entry(book, vector);
        if (best < 0) return -1;
    } else if (book->lattice_values) {
        for (int k = 0; k < kDim; ++k) vector[k] -= book->lattice_values[digit[k]];
        return static_cast<int>(best);
    }
    for (int k = 0; k < kDim; ++k) vector[k] -= codebook_entry_value(book, best, k);
    return static_cast<int>(best);
}

// The search for a book with the direct interval estimate and a fixed
// dimension, written out so that no loop depends on the book's dimension.
template <int kDim>
int best_entry_direct(const codebook *book, float *vector) {
    const int last = book->template_->search->threshold_count - 1;
    int interval[kDim];
    for (int k = 0; k < kDim; ++k) interval[k] = direct_interval(book, last, vector[k]);
    return entry_of_intervals<kDim>(book, vector, interval);
}

#if defined(__SSE2__)

// direct_interval of four values at once, for books whose thresholds are
// exactly origin + q * spacing (the bounds are then computed, not loaded).
inline void direct_intervals4(const codebook *book, int last, const float *values, int *interval) {
    const __m128 v = _mm_loadu_ps(values);
    const __m128 origin = _mm_set1_ps(book->search_origin), spacing = _mm_set1_ps(book->search_spacing);
    const __m128i last_i = _mm_set1_epi32(last), one = _mm_set1_epi32(1);
    // The estimate: 0 below the first threshold and for NaN, else the whole
    // spacings above it plus one, at most `last`.
    const __m128 x = _mm_mul_ps(_mm_sub_ps(v, origin), _mm_set1_ps(book->search_scale));
    const __m128 inside = _mm_cmplt_ps(x, _mm_set1_ps(static_cast<float>(last - 1)));
    const __m128i whole = _mm_add_epi32(_mm_cvttps_epi32(_mm_and_ps(x, inside)), one);
    const __m128i capped = _mm_or_si128(_mm_and_si128(_mm_castps_si128(inside), whole),
                                        _mm_andnot_si128(_mm_castps_si128(inside), last_i));
    __m128i i = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(v, origin)), capped);
    // One step down when v lies below the interval's first threshold, one up
    // when it reaches the next; the outer intervals are open.
    const __m128 low = _mm_add_ps(origin, _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(i, one)), spacing));
    const __m128 high = _mm_add_ps(origin, _mm_mul_ps(_mm_cvtepi32_ps(i), spacing));
    const __m128i down = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(v, low)), _mm_cmpgt_epi32(i, _mm_setzero_si128()));
    const __m128i up = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(v, high)), _mm_cmplt_epi32(i, last_i));
    i = _mm_sub_epi32(_mm_add_epi32(i, down), up);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(interval), i);
}

// Vectors of one, two or four values four values at a time, vectors of eight
// in two halves; what is left over goes value by value.
template <int kDim>
void encode_direct(const codebook *book, float *vector, int count, oggpack *w) {
    const int last = book->template_->search->threshold_count - 1;
    int i = 0;
    if (book->search_spacing > 0.f) {
        constexpr int kGroup = kDim < 4 ? 4 / kDim : 1;
        constexpr int kValues = kGroup * kDim;
        int interval[kValues];
        for (; i + kGroup <= count; i += kGroup, vector += kValues) {
            for (int q = 0; q < kValues; q += 4) direct_intervals4(book, last, vector + q, interval + q);
            for (int g = 0; g < kGroup; ++g)
                codebook_write_entry(book, entry_of_intervals<kDim>(book, vector + g * kDim, interval + g * kDim), w);
        }
    }
    for (; i < count; ++i, vector += kDim) codebook_write_entry(book, best_entry_direct<kDim>(book, vector), w);
}

#else

template <int kDim>
void encode_direct(const codebook *book, float *vector, int count, oggpack *w) {
    for (int i = 0; i < count; ++i, vector += kDim) codebook_write_entry(book, best_entry_direct<kDim>(book, vector), w);
}

#endif

}  // namespace

void codebook_encode_vectors(const codebook *book, float *vector, int count, oggpack *w) {
    if (book->search_bounds) {
        switch (book->dim) {
            case 1: return encode_direct<1>(book, vector, count, w);
            case 2: return encode_direct<2>(book, vector, count, w);
            case 4: return encode_direct<4>(book, vector, count, w);
            case 8: return encode_direct<8>(book, vector, count, w);
            default: break;
        }
    }
    if (book->dim <= 0) return;
    for (int i = 0; i < count; ++i, vector += book->dim) codebook_write_entry(book, codebook_best_entry(book, vector), w);
}

int codebook_best_entry(const codebook *book, float *vector) {
    if (!book->values && !book->lattice_values) return -1;
    if (book->search_bounds) {
        switch (book->dim) {
            case 1: return best_entry_direct<1>(book, vector);
            case 2: return best_entry_direct<2>(book, vector);
            case 4: return best_entry_direct<4>(book, vector);
            case 8: return best_entry_direct<8>(book, vector);
            default: break;
        }
    }
    const static_codebook *source = book->template_;
    const lattice_search *search = source->search;
    const int dim = book->dim;

    int64_t best = -1;
    if (search && search->threshold_count > 0) {
        const int n = search->threshold_count;
        const int32_t *value_map = search->value_map;
        const int64_t quant_count = search->quant_count;
        best = 0;
        if (book->search_bounds) {
            for (int k = dim - 1; k >= 0; --k)
                best = best * quant_count + value_map[direct_interval(book, n - 1, vector[k])];
        } else {
            for (int k = dim - 1; k >= 0; --k)
                best = best * quant_count + value_map[threshold_interval(search->thresholds, n, vector[k])];
        }
        if (best >= book->entries) best = -1;
    }
    if (best < 0 || source->lengths[best] <= 0) best = nearest_used_entry(book, vector);
    if (best < 0) return -1;

    for (int k = 0; k < dim; ++k) vector[k] -= codebook_entry_value(book, best, k);
    return static_cast<int>(best);
}

}  // namespace melod
