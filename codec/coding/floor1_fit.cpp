// Floor 1 fit: least-squares line segments between the posts, split greedily
// where the line strays too far from the masking curve, and the blend of two
// fits for the intermediate bitrate levels.
#include <cmath>
#include <cstdint>
#include <cstdlib>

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

// Returns the number of covered bins of the segment.
int accumulate(const fit_context &c, int x0, int x1, fit_record *r) {
    // Sums over the bins whose mask is audible (q > 0), kept apart for
    // uncovered [0] and covered [1] bins; written without branches.
    int64_t sx[2] = {0, 0}, sy[2] = {0, 0}, sx2[2] = {0, 0}, sy2[2] = {0, 0}, sxy[2] = {0, 0},
            count[2] = {0, 0};
    r->x0 = x0;
    r->x1 = x1;
    const int end = x1 < c.bins - 1 ? x1 : c.bins - 1;
    for (int x = x0; x <= end; x++) {
        const int64_t q = c.quant[x];
        const int64_t used = q != 0;
        const int k = c.reached[x];
        const int64_t xu = x * used;
        sx[k] += xu, sy[k] += q, sx2[k] += xu * x, sy2[k] += q * q, sxy[k] += xu * q, count[k] += used;
    }
    const int64_t xa = sx[1], ya = sy[1], x2a = sx2[1], y2a = sy2[1], xya = sxy[1], na = count[1];
    const int64_t xb = sx[0], yb = sy[0], x2b = sx2[0], y2b = sy2[0], xyb = sxy[0], nb = count[0];
    const int64_t weight = trunc_i32(static_cast<double>(static_cast<float>(na + nb) *
                                                         c.s->twofit_weight / static_cast<float>(na + 1)));
    const int64_t scale = 1 + (weight < 0 ? 0 : weight);
    r->xa = xb + xa * scale;
    r->ya = yb + ya * scale;
    r->x2a = x2b + x2a * scale;
    r->y2a = y2b + y2a * scale;
    r->xya = xyb + xya * scale;
    r->an = nb + na * scale;
    return static_cast<int>(na);
}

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

// Whether the line from (x0, y0) to (x1, y1) strays from the mask beyond the
// limits (over or under at a covered bin, or in mean square).
bool segment_strays(const fit_context &c, int x0, int x1, int y0, int y1) {
    const floor1_setting *s = c.s;
    const int dy = y1 - y0;
    const int adx = x1 - x0;
    const int ady = std::abs(dy);
    const int base = dy / adx;
    const int step = dy < 0 ? base - 1 : base + 1;
    const int rem = ady - std::abs(base * adx);
    int y = y0;
    int err = 0;

    const int end = x1 < c.bins ? x1 : c.bins;
    if (x0 >= end) return false;
    int val = c.quant[x0];
    int64_t mse = static_cast<int64_t>(y - val) * (y - val);
    int64_t n = 1;
    if (covered(c, x0) && (y + s->max_over < val || y - s->max_under > val)) return true;

    const float over = s->max_over, under = s->max_under;
    for (int x = x0 + 1; x < end; x++) {
        err += rem;
        const bool carry = err >= adx;
        err -= carry ? adx : 0;
        y += carry ? step : base;
        val = c.quant[x];
        mse += static_cast<int64_t>(y - val) * (y - val);
        const float fy = static_cast<float>(y), fv = static_cast<float>(val);
        const bool strays = (fy + over < fv) | (fy - under > fv);
        if (covered(c, x) & (val != 0) & strays) return true;
    }
    n += end - x0 - 1 > 0 ? end - x0 - 1 : 0;

    const float count = static_cast<float>(n);
    if (s->max_over * s->max_over / count > s->max_error) return false;
    if (s->max_under * s->max_under / count > s->max_error) return false;
    return static_cast<float>(mse / n) > s->max_error;
}

int post_value(const int *a, const int *b, int i) {
    if (a[i] < 0) return b[i];
    if (b[i] < 0) return a[i];
    return (a[i] + b[i]) >> 1;
}

}  // namespace

int *floor1_fit_curve(vorbis_block *vb, floor1_look *look, const float *log_mdct,
                      const float *log_mask) {
    const floor1_setting *s = look->setting;
    const int posts = look->post_count;
    fit_context c{s, look->range, nullptr, nullptr};
    if (vb->pcm_len / 2 < c.bins) c.bins = vb->pcm_len / 2;
    c.quant = block_scratch<int>(vb, c.bins);
    c.reached = block_scratch<unsigned char>(vb, c.bins);
    for (int x = 0; x < c.bins; x++) {
        c.quant[x] = db_quant(log_mask[x]);
        c.reached[x] = log_mdct[x] + s->twofit_atten >= log_mask[x];
    }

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
    for (int k = 0; k < posts - 1; k++)
        nonzero += accumulate(c, look->sorted_x[k], look->sorted_x[k + 1], records + k);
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
        if (segment_strays(c, lx, hx, ly, hy)) {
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
