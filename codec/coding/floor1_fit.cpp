// Floor 1 fit: least-squares line segments between the posts, split greedily
// where the line strays too far from the masking curve, and the blend of two
// fits for the intermediate bitrate levels.
//
// The per-bin work (quantising the mask, the sums of each segment, the test
// of a line against the mask) has an SSE2 path, four bins at a time, that
// gives the portable code's results exactly: the sums are of integers, and
// every float operation is the same in both.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/analysis/float_index.h"
#include "codec/coding/floor1.h"
#include "codec/coding/floor1_lines.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

constexpr int kUnset = -200;

// Weighted sums of the quantised mask over one segment between two posts.
struct fit_record {
    int32_t x0, x1;
    int64_t xa, ya, x2a, y2a, xya, an;
};

int db_quant(float v) { return trunc_clamped(v * 7.3142857f + 1023.5f, 0, 1023); }

// The mask quantised to the fit scale and, per bin, whether the spectrum
// reaches the mask (within twofit_atten): computed once per fit.
struct fit_context {
    const floor1_setting *s;
    int bins;  // bins the spectra hold that the floor covers
    int *quant;
    unsigned char *reached;
};

bool covered(const fit_context &c, int x) { return c.reached[x] != 0; }

// The quantised mask and the reached flags of every bin.
void prepare_portable(fit_context &c, const float *log_mdct, const float *log_mask) {
    for (int x = 0; x < c.bins; x++) {
        c.quant[x] = db_quant(log_mask[x]);
        c.reached[x] = log_mdct[x] + c.s->twofit_atten >= log_mask[x];
    }
}

// Sums of one class of bins (audible ones only: q > 0).
struct class_sums {
    int64_t x = 0, y = 0, x2 = 0, y2 = 0, xy = 0, n = 0;
};

// Turns the sums of the covered [1] and uncovered [0] bins of a segment into
// its record; returns the number of covered bins.
int finish_record(const fit_context &c, const class_sums &covered_sums, const class_sums &other,
                  fit_record *r) {
    const int64_t na = covered_sums.n, nb = other.n;
    const int64_t weight = trunc_i32(static_cast<double>(static_cast<float>(na + nb) *
                                                         c.s->twofit_weight / static_cast<float>(na + 1)));
    const int64_t scale = 1 + (weight < 0 ? 0 : weight);
    r->xa = other.x + covered_sums.x * scale;
    r->ya = other.y + covered_sums.y * scale;
    r->x2a = other.x2 + covered_sums.x2 * scale;
    r->y2a = other.y2 + covered_sums.y2 * scale;
    r->xya = other.xy + covered_sums.xy * scale;
    r->an = other.n + covered_sums.n * scale;
    return static_cast<int>(na);
}

// Returns the number of covered bins of the segment.
int accumulate_portable(const fit_context &c, int x0, int x1, fit_record *r) {
    // Sums over the bins whose mask is audible (q > 0), kept apart for
    // uncovered [0] and covered [1] bins; written without branches.
    class_sums sums[2];
    r->x0 = x0;
    r->x1 = x1;
    const int end = x1 < c.bins - 1 ? x1 : c.bins - 1;
    for (int x = x0; x <= end; x++) {
        const int64_t q = c.quant[x];
        const int64_t used = q != 0;
        class_sums &k = sums[c.reached[x]];
        const int64_t xu = x * used;
        k.x += xu, k.y += q, k.x2 += xu * x, k.y2 += q * q, k.xy += xu * q, k.n += used;
    }
    return finish_record(c, sums[1], sums[0], r);
}

#if defined(__SSE2__)

void prepare_sse2(fit_context &c, const float *log_mdct, const float *log_mask) {
    const __m128 scale = _mm_set1_ps(7.3142857f), offset = _mm_set1_ps(1023.5f);
    const __m128 atten = _mm_set1_ps(c.s->twofit_atten);
    const __m128i top = _mm_set1_epi32(1023), none = _mm_set1_epi32(-1), one = _mm_set1_epi32(1);
    int x = 0;
    for (; x + 4 <= c.bins; x += 4) {
        const __m128 mask = _mm_loadu_ps(log_mask + x);
        // db_quant: the conversion gives INT32_MIN for NaN and out-of-range
        // values, as trunc_i32 does; then clamped to 0 .. 1023.
        __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(mask, scale), offset));
        q = _mm_and_si128(q, _mm_cmpgt_epi32(q, none));
        const __m128i above = _mm_cmpgt_epi32(q, top);
        q = _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, q));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c.quant + x), q);
        const __m128i reached =
            _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(_mm_add_ps(_mm_loadu_ps(log_mdct + x), atten), mask)), one);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(reached, reached), _mm_setzero_si128());
        const int32_t word = _mm_cvtsi128_si32(bytes);
        std::memcpy(c.reached + x, &word, 4);
    }
    for (; x < c.bins; x++) {
        c.quant[x] = db_quant(log_mask[x]);
        c.reached[x] = log_mdct[x] + c.s->twofit_atten >= log_mask[x];
    }
}

int64_t lane_total(__m128i v) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return static_cast<int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

// The sums of all audible bins and of the covered ones, four bins at a
// time in 32-bit lanes (x < 4096 and q < 1024, so the products come from
// 16-bit multiplies and 64 steps of them fit a lane), added up every 64 steps.
int accumulate_sse2(const fit_context &c, int x0, int x1, fit_record *r) {
    r->x0 = x0;
    r->x1 = x1;
    const int end = x1 < c.bins - 1 ? x1 : c.bins - 1;
    class_sums all, cov;
    const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi32(4);
    int x = x0;
    while (x + 3 <= end) {
        __m128i ax = zero, ay = zero, ax2 = zero, ay2 = zero, axy = zero, an = zero;
        __m128i cx = zero, cy = zero, cx2 = zero, cy2 = zero, cxy = zero, cn = zero;
        __m128i vx = _mm_setr_epi32(x, x + 1, x + 2, x + 3);
        for (int steps = 0; steps < 64 && x + 3 <= end; steps++, x += 4) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.quant + x));
            const __m128i used = _mm_cmpgt_epi32(q, zero);
            int32_t flags;
            std::memcpy(&flags, c.reached + x, 4);
            const __m128i k = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(flags), zero), zero);
            const __m128i covered_lane = _mm_cmpgt_epi32(k, zero);
            const __m128i xu = _mm_and_si128(vx, used);
            const __m128i x2u = _mm_and_si128(_mm_madd_epi16(vx, vx), used);
            const __m128i q2 = _mm_madd_epi16(q, q);
            const __m128i xq = _mm_madd_epi16(vx, q);  // 0 where q is
            ax = _mm_add_epi32(ax, xu);
            ay = _mm_add_epi32(ay, q);
            ax2 = _mm_add_epi32(ax2, x2u);
            ay2 = _mm_add_epi32(ay2, q2);
            axy = _mm_add_epi32(axy, xq);
            an = _mm_sub_epi32(an, used);
            cx = _mm_add_epi32(cx, _mm_and_si128(xu, covered_lane));
            cy = _mm_add_epi32(cy, _mm_and_si128(q, covered_lane));
            cx2 = _mm_add_epi32(cx2, _mm_and_si128(x2u, covered_lane));
            cy2 = _mm_add_epi32(cy2, _mm_and_si128(q2, covered_lane));
            cxy = _mm_add_epi32(cxy, _mm_and_si128(xq, covered_lane));
            cn = _mm_sub_epi32(cn, _mm_and_si128(used, covered_lane));
            vx = _mm_add_epi32(vx, four);
        }
        all.x += lane_total(ax), all.y += lane_total(ay), all.x2 += lane_total(ax2);
        all.y2 += lane_total(ay2), all.xy += lane_total(axy), all.n += lane_total(an);
        cov.x += lane_total(cx), cov.y += lane_total(cy), cov.x2 += lane_total(cx2);
        cov.y2 += lane_total(cy2), cov.xy += lane_total(cxy), cov.n += lane_total(cn);
    }
    for (; x <= end; x++) {
        const int64_t q = c.quant[x];
        const int64_t used = q != 0;
        const int64_t xu = x * used;
        const int64_t k = c.reached[x];
        all.x += xu, all.y += q, all.x2 += xu * x, all.y2 += q * q, all.xy += xu * q, all.n += used;
        cov.x += k * xu, cov.y += k * q, cov.x2 += k * xu * x, cov.y2 += k * q * q, cov.xy += k * xu * q,
            cov.n += k * used;
    }
    const class_sums other{all.x - cov.x, all.y - cov.y, all.x2 - cov.x2,
                           all.y2 - cov.y2, all.xy - cov.xy, all.n - cov.n};
    return finish_record(c, cov, other, r);
}

#endif

// Least-squares line over records [first, first + count): its values at the
// first record's start and the last record's end.
void fit_line(const fit_record *r, int first, int count, int *y0, int *y1) {
    *y0 = *y1 = 0;
    if (count <= 0) return;
    double x = 0, y = 0, x2 = 0, xy = 0, an = 0;
    for (int i = first; i < first + count; i++) {
        x += static_cast<double>(r[i].xa);
        y += static_cast<double>(r[i].ya);
        x2 += static_cast<double>(r[i].x2a);
        xy += static_cast<double>(r[i].xya);
        an += static_cast<double>(r[i].an);
    }
    if (an <= 0) return;
    const double denom = an * x2 - x * x;
    // A window whose weight sits on one position defines no line; it gives
    // 0, as an undefined division always did.
    if (denom == 0) return;
    const double d = 1. / denom;
    const double a = (y * x2 - xy * x) * d;
    const double b = (an * xy - x * y) * d;
    const int xs = r[first].x0, xe = r[first + count - 1].x1;
    *y0 = trunc_clamped(std::floor(a + b * xs + .5), 0, 1023);
    *y1 = trunc_clamped(std::floor(a + b * xe + .5), 0, 1023);
}

// The line from (x0, y0) to (x1, y1) walked the way a decoder draws it.
struct line_walk {
    int base, step, rem, adx;
    int y, err;
    line_walk(int x0, int x1, int y0, int y1) {
        const int dy = y1 - y0;
        adx = x1 - x0;
        base = dy / adx;
        step = dy < 0 ? base - 1 : base + 1;
        rem = std::abs(dy) - std::abs(base * adx);
        y = y0;
        err = 0;
    }
    void next() {
        err += rem;
        const bool carry = err >= adx;
        err -= carry ? adx : 0;
        y += carry ? step : base;
    }
};

// The mean-square test of a line that stays within the limits at every bin.
bool strays_in_mean(const floor1_setting *s, int64_t mse, int64_t n) {
    const float count = static_cast<float>(n);
    if (s->max_over * s->max_over / count > s->max_error) return false;
    if (s->max_under * s->max_under / count > s->max_error) return false;
    return static_cast<float>(mse / n) > s->max_error;
}

// Whether the line from (x0, y0) to (x1, y1) strays from the mask beyond the
// limits (over or under at a covered bin, or in mean square). The SSE2 path
// walks four bins at a time, each lane `line.err` and `line.y` of its own bin.
template <bool kFast>
bool segment_strays(const fit_context &c, int x0, int x1, int y0, int y1) {
    const floor1_setting *s = c.s;
    line_walk line(x0, x1, y0, y1);
    const int end = x1 < c.bins ? x1 : c.bins;
    if (x0 >= end) return false;
    int val = c.quant[x0];
    int64_t mse = static_cast<int64_t>(line.y - val) * (line.y - val);
    const int64_t n = 1 + (end - x0 - 1 > 0 ? end - x0 - 1 : 0);
    if (covered(c, x0) && (line.y + s->max_over < val || line.y - s->max_under > val)) return true;

    const float over = s->max_over, under = s->max_under;
    int x = x0 + 1;
#if defined(__SSE2__)
    if (kFast && x + 8 <= end) {
        // Lane j starts at bin x + j.
        alignas(16) int32_t ys[4], errs[4];
        for (int j = 0; j < 4; j++) {
            line.next();
            ys[j] = line.y;
            errs[j] = line.err;
        }
        __m128i vy = _mm_load_si128(reinterpret_cast<const __m128i *>(ys));
        __m128i verr = _mm_load_si128(reinterpret_cast<const __m128i *>(errs));
        const __m128i rem4 = _mm_set1_epi32(4 * line.rem), base4 = _mm_set1_epi32(4 * line.base);
        const __m128i adx = _mm_set1_epi32(line.adx), zero = _mm_setzero_si128();
        const __m128i below_multiple[4] = {_mm_set1_epi32(line.adx - 1), _mm_set1_epi32(2 * line.adx - 1),
                                           _mm_set1_epi32(3 * line.adx - 1), _mm_set1_epi32(4 * line.adx - 1)};
        // All ones when a carry raises y (negating the carry count), else 0.
        const __m128i rising = _mm_set1_epi32(line.step > line.base ? -1 : 0);
        const __m128i low16 = _mm_set1_epi32(0xffff);
        const __m128 vover = _mm_set1_ps(over), vunder = _mm_set1_ps(under);
        __m128i squares = zero;
        for (; x + 4 <= end; x += 4) {
            const __m128i vval = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.quant + x));
            // |y - val| < 1024: its square from a 16-bit multiply.
            const __m128i d = _mm_and_si128(_mm_sub_epi32(vy, vval), low16);
            squares = _mm_add_epi32(squares, _mm_madd_epi16(d, d));
            const __m128 fy = _mm_cvtepi32_ps(vy), fv = _mm_cvtepi32_ps(vval);
            const __m128 strays = _mm_or_ps(_mm_cmplt_ps(_mm_add_ps(fy, vover), fv),
                                            _mm_cmpgt_ps(_mm_sub_ps(fy, vunder), fv));
            int32_t flags;
            std::memcpy(&flags, c.reached + x, 4);
            const __m128i k = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(flags), zero), zero);
            const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(k, zero), _mm_cmpgt_epi32(vval, zero)),
                                              _mm_castps_si128(strays));
            if (_mm_movemask_epi8(hit)) return true;
            // Four steps on: the error passes 0 to 4 multiples of adx, one
            // carry each (err < adx and rem < adx before).
            const __m128i t = _mm_add_epi32(verr, rem4);
            __m128i carries = zero, taken = zero;  // -(number of carries), their multiples of adx
            for (int j = 0; j < 4; j++) {
                const __m128i carry = _mm_cmpgt_epi32(t, below_multiple[j]);
                carries = _mm_add_epi32(carries, carry);
                taken = _mm_add_epi32(taken, _mm_and_si128(carry, adx));
            }
            verr = _mm_sub_epi32(t, taken);
            // Each carry moves y by step - base, +1 or -1.
            vy = _mm_add_epi32(_mm_add_epi32(vy, base4), _mm_sub_epi32(_mm_xor_si128(carries, rising), rising));
        }
        mse += lane_total(squares);
        // Lane 0 holds the next bin: step back one from it.
        _mm_store_si128(reinterpret_cast<__m128i *>(ys), vy);
        _mm_store_si128(reinterpret_cast<__m128i *>(errs), verr);
        line.y = ys[0];
        line.err = errs[0];
        if (x < end) {
            val = c.quant[x];
            mse += static_cast<int64_t>(line.y - val) * (line.y - val);
            const float fy = static_cast<float>(line.y), fv = static_cast<float>(val);
            if (covered(c, x) & (val != 0) & ((fy + over < fv) | (fy - under > fv))) return true;
            x++;
        }
    }
#endif
    for (; x < end; x++) {
        line.next();
        val = c.quant[x];
        mse += static_cast<int64_t>(line.y - val) * (line.y - val);
        const float fy = static_cast<float>(line.y), fv = static_cast<float>(val);
        const bool strays = (fy + over < fv) | (fy - under > fv);
        if (covered(c, x) & (val != 0) & strays) return true;
    }
    return strays_in_mean(s, mse, n);
}

int post_value(const int *a, const int *b, int i) {
    if (a[i] < 0) return b[i];
    if (b[i] < 0) return a[i];
    return (a[i] + b[i]) >> 1;
}

template <bool kFast>
int *fit_curve(vorbis_block *vb, floor1_look *look, const float *log_mdct, const float *log_mask) {
    const floor1_setting *s = look->setting;
    const int posts = look->post_count;
    fit_context c{s, look->range, nullptr, nullptr};
    if (vb->pcm_len / 2 < c.bins) c.bins = vb->pcm_len / 2;
    c.quant = block_scratch<int>(vb, c.bins);
    c.reached = block_scratch<unsigned char>(vb, c.bins);
#if defined(__SSE2__)
    constexpr bool kSse2 = kFast;
#else
    constexpr bool kSse2 = false;
#endif
    if constexpr (kSse2)
        prepare_sse2(c, log_mdct, log_mask);
    else
        prepare_portable(c, log_mdct, log_mask);

    int a[kFloor1MaxPosts], b[kFloor1MaxPosts];
    int lo[kFloor1MaxPosts], hi[kFloor1MaxPosts], memo[kFloor1MaxPosts];
    for (int i = 0; i < posts; i++) {
        a[i] = b[i] = kUnset;
        lo[i] = 0;
        hi[i] = 1;
        memo[i] = -1;
    }

    fit_record records[kFloor1MaxPosts - 1];
    int nonzero = 0;
    for (int k = 0; k < posts - 1; k++) {
        if constexpr (kSse2)
            nonzero += accumulate_sse2(c, look->sorted_x[k], look->sorted_x[k + 1], records + k);
        else
            nonzero += accumulate_portable(c, look->sorted_x[k], look->sorted_x[k + 1], records + k);
    }
    if (!nonzero) return nullptr;

    int y0, y1;
    fit_line(records, 0, posts - 1, &y0, &y1);
    a[0] = b[0] = y0;
    a[1] = b[1] = y1;

    for (int i = 2; i < posts; i++) {
        const int sp = look->post_to_sorted[i];
        const int ln = lo[sp], hn = hi[sp];
        if (memo[ln] == hn) continue;
        memo[ln] = hn;
        const int lx = s->posts[ln], hx = s->posts[hn];
        const int ly = post_value(a, b, ln), hy = post_value(a, b, hn);
        if (segment_strays<kSse2>(c, lx, hx, ly, hy)) {
            const int ls = look->post_to_sorted[ln], hs = look->post_to_sorted[hn];
            int ly0, ly1, hy0, hy1;
            fit_line(records, ls, sp - ls, &ly0, &ly1);
            fit_line(records, sp, hs - sp, &hy0, &hy1);
            b[ln] = ly0;
            if (ln == 0) a[ln] = ly0;
            a[i] = ly1;
            b[i] = hy0;
            a[hn] = hy1;
            if (hn == 1) b[hn] = hy1;
            for (int j = sp - 1; j >= 0 && hi[j] == hn; j--) hi[j] = i;
            for (int j = sp + 1; j < posts && lo[j] == ln; j++) lo[j] = i;
        } else {
            a[i] = b[i] = kUnset;
        }
    }

    int *out = block_scratch<int>(vb, posts);
    out[0] = post_value(a, b, 0);
    out[1] = post_value(a, b, 1);
    for (int i = 2; i < posts; i++) {
        const int ln = look->low_neighbour[i - 2], hn = look->high_neighbour[i - 2];
        const int predicted = floor1_line_point(s->posts[ln], s->posts[hn], out[ln] & 0x7fff,
                                                out[hn] & 0x7fff, s->posts[i]);
        const int v = post_value(a, b, i);
        out[i] = (v >= 0 && v != predicted) ? v : (predicted | 0x8000);
    }
    return out;
}

}  // namespace

int *floor1_fit_curve(vorbis_block *vb, floor1_look *look, const float *log_mdct,
                      const float *log_mask) {
    return fit_curve<true>(vb, look, log_mdct, log_mask);
}

int *floor1_fit_curve_portable(vorbis_block *vb, floor1_look *look, const float *log_mdct,
                               const float *log_mask) {
    return fit_curve<false>(vb, look, log_mdct, log_mask);
}

int *floor1_blend_fits(vorbis_block *vb, floor1_look *look, const int *fa, const int *fb,
                       int weight) {
    if (!fa || !fb) return nullptr;
    const int posts = look->post_count;
    int *out = block_scratch<int>(vb, posts);
    for (int i = 0; i < posts; i++) {
        const int64_t mixed = static_cast<int64_t>(fa[i] & 0x7fff) * (65536 - weight) +
                              static_cast<int64_t>(fb[i] & 0x7fff) * weight + 32768;
        out[i] = static_cast<int>(mixed >> 16);
        if (fa[i] & fb[i] & 0x8000) out[i] |= 0x8000;
    }
    return out;
}

}  // namespace melod
