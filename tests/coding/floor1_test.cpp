// Floor 1: header layout, lookup, fit, blend and coding. The coded floors are
// read back with an independent reader written from the Vorbis I floor 1
// decode rules, and the curve the encoder renders must match it exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/coding/floor1.h"
#include "coding_fixture.h"

namespace {

using coding_test::CodecContext;
using melod::floor1_look;
using melod::floor1_setting;

// Drives the floor code from header packing through fitting to coded packets, and checks the bits
// with a separate reader. A fixture supplies flat codebooks, where a codeword equals its entry
// number, so raw bits can be turned back into post values without the codebook decoder. The usual
// path is to build a look, fit a curve to a mask and spectrum, write it, start reading and decode.
// The decoded curve must equal the one rendered by the writer. In fits, bit 0x8000 marks a post
// that isn't used, and the low 15 bits hold its value. The last test compares two fit
// implementations on random floors.
int ilog(unsigned v) {
    int n = 0;
    for (; v; v >>= 1) n++;
    return n;
}

// Three partitions over 10 posts, range 128: class 0 has three posts and two
// subclasses (one without a book), class 1 two posts and no subclasses.
struct FloorFixture {
    // A block of 256 samples has 128 spectral bins, which matches the floor's range of 128.
    CodecContext ctx{1, 256};
    floor1_setting s{};
    int class_book = -1, post_book = -1;

    explicit FloorFixture(int multiplier = 2) {
        const int qrange[] = {256, 128, 86, 64};
        // Bits needed for the largest quantised value. Multiplier 3 allows 0 to 85, which takes 7
        // bits.
        const int qbits = ilog(static_cast<unsigned>(qrange[multiplier - 1] - 1));
        // Class 0 has three posts with one subclass bit each, so 2^3 = 8 class values, coded in 3
        // bits.
        class_book = ctx.add_flat_book(8, 3);
        post_book = ctx.add_flat_book(1 << qbits, qbits);
        s.partitions = 3;
        s.partition_class[0] = 0, s.partition_class[1] = 1, s.partition_class[2] = 0;
        s.class_dim[0] = 3, s.class_subs[0] = 1, s.class_book[0] = class_book;
        // A book of -1 means the post isn't coded and reads as 0, so it takes its predicted value.
        // Subclass 1 has a real book.
        s.class_subbooks[0][0] = -1, s.class_subbooks[0][1] = post_book;
        s.class_dim[1] = 2, s.class_subs[1] = 0, s.class_subbooks[1][0] = post_book;
        s.multiplier = multiplier;
        // The first two entries are the ends of the range. The rest follow partition order, not
        // position: 40, 20, 60 for the first, 10, 90 for the second and 30, 110, 75 for the third.
        const int posts[] = {0, 128, 40, 20, 60, 10, 90, 30, 110, 75};
        std::copy(std::begin(posts), std::end(posts), s.posts);
        s.max_over = 60, s.max_under = 30, s.max_error = 500;
        s.twofit_weight = 1, s.twofit_atten = 18;
    }
};

// Reads one floor as a Vorbis I decoder does and renders its integer curve
// over `bins` values (empty when the floor is unused).
std::vector<int> decode_floor(CodecContext &ctx, const floor1_setting &s, int bins, int qbits) {
    if (!ctx.read(1)) return {};
    const int qrange[] = {256, 128, 86, 64};
    const int range = qrange[s.multiplier - 1];
    int count = 2;
    for (int p = 0; p < s.partitions; p++) count += s.class_dim[s.partition_class[p]];
    std::vector<int> y(static_cast<size_t>(count));
    // The two end posts are stored as plain numbers, with no codebook and no prediction.
    y[0] = ctx.read(ilog(static_cast<unsigned>(range - 1)));
    y[1] = ctx.read(ilog(static_cast<unsigned>(range - 1)));
    int offset = 2;
    for (int p = 0; p < s.partitions; p++) {
        const int c = s.partition_class[p];
        const int cbits = s.class_subs[c];
        // The length 3 is that of the fixture's class book, so this reader fits only floors that
        // use it.
        int cval = cbits ? ctx.read_flat(3) : 0;
        for (int j = 0; j < s.class_dim[c]; j++) {
            // Each post takes its subclass from the lowest bits of cval, which is then shifted
            // down. A cval of 5 (binary 101) gives subclasses 1, 0, 1. With cbits 0 the mask is 0
            // and subbook 0 is used.
            const int book = s.class_subbooks[c][cval & ((1 << cbits) - 1)];
            cval >>= cbits;
            y[static_cast<size_t>(offset + j)] = book >= 0 ? ctx.read_flat(qbits) : 0;
        }
        offset += s.class_dim[c];
    }

    std::vector<int> fin(static_cast<size_t>(count));
    std::vector<bool> used(static_cast<size_t>(count), false);
    fin[0] = y[0], fin[1] = y[1];
    used[0] = used[1] = true;
    // Posts are rebuilt in header order, because each is predicted from the nearest posts on
    // either side among those before it. Posts 0 and 1 span the range, so both neighbours exist
    // for any post inside it.
    for (int i = 2; i < count; i++) {
        int lo = -1, hi = -1;
        for (int k = 0; k < i; k++) {
            if (s.posts[k] < s.posts[i] && (lo < 0 || s.posts[k] > s.posts[lo])) lo = k;
            if (s.posts[k] > s.posts[i] && (hi < 0 || s.posts[k] < s.posts[hi])) hi = k;
        }
        const int dy = fin[hi] - fin[lo], adx = s.posts[hi] - s.posts[lo];
        // Integer interpolation on the absolute difference, with the sign applied afterwards. From
        // 10 at x = 0 to 3 at x = 4, the prediction at x = 1 is 10 - 7 * 1 / 4 = 9.
        const int off = std::abs(dy) * (s.posts[i] - s.posts[lo]) / adx;
        const int predicted = dy < 0 ? fin[lo] - off : fin[lo] + off;
        const int val = y[static_cast<size_t>(i)];
        const int highroom = range - predicted, lowroom = predicted;
        // Within room, values alternate around the prediction: odd goes down, even goes up. Beyond
        // it only the roomier side is left. With range 128 and prediction 20, room is 40: 39 gives
        // 0, 38 gives 39, and 40 gives 40.
        const int room = 2 * std::min(highroom, lowroom);
        // Zero means no correction. The post gets no vertex of its own, but its predicted value
        // still serves as a neighbour for later posts.
        if (!val) {
            fin[i] = predicted;
            continue;
        }
        // A corrected post also makes both its neighbours vertices, even if they were coded as
        // zero, since the line has to pass through the values it was predicted from.
        used[lo] = used[hi] = used[i] = true;
        if (val >= room)
            fin[i] = highroom > lowroom ? val - lowroom + predicted : predicted - val + highroom - 1;
        else
            fin[i] = val & 1 ? predicted - (val + 1) / 2 : predicted + val / 2;
    }

    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return s.posts[a] < s.posts[b]; });
    // Lines are drawn up to the last post, which can lie beyond the block's bins, so the buffer
    // takes the larger size and is trimmed at the end.
    std::vector<int> curve(static_cast<size_t>(std::max(bins, s.posts[1])));
    auto line = [&](int x0, int y0, int x1, int y1) {
        // An integer line: each step adds base, and the remainder ady builds up in err until it
        // earns one larger step sy. From (0, 0) to (4, 6), base is 1, sy 2 and ady 2, giving 0, 1,
        // 3, 4. The end point x1 is left for the next segment.
        const int dy = y1 - y0, adx = x1 - x0, base = dy / adx;
        const int sy = dy < 0 ? base - 1 : base + 1, ady = std::abs(dy) - std::abs(base) * adx;
        int yy = y0, err = 0;
        curve[x0] = yy;
        for (int x = x0 + 1; x < x1; x++) {
            err += ady;
            if (err >= adx) err -= adx, yy += sy;
            else yy += base;
            curve[x] = yy;
        }
    };
    // Values are scaled by the multiplier before drawing, so the slopes are computed in output
    // units, not quantised ones.
    int lx = 0, ly = fin[0] * s.multiplier, hx = 0, hy = ly;
    for (int k = 1; k < count; k++) {
        const int i = order[k];
        if (!used[i]) continue;
        hx = s.posts[i], hy = fin[i] * s.multiplier;
        line(lx, ly, hx, hy);
        lx = hx, ly = hy;
    }
    // When the last post lies before the end of the block, its value is held flat over the
    // remaining bins.
    if (hx < bins) line(hx, hy, bins, hy);
    curve.resize(static_cast<size_t>(bins));
    return curve;
}

// A masking curve in dB built from straight pieces, plus an optional ripple.
std::vector<float> mask_curve(int bins, std::mt19937 &rng, float ripple) {
    std::uniform_real_distribution<float> level(-110.f, -20.f), jitter(-ripple, ripple);
    std::vector<float> m(static_cast<size_t>(bins));
    float a = level(rng), b = level(rng);
    for (int x = 0; x < bins; x++) {
        // Every 23 bins the old end level becomes the new start, so the pieces join without a
        // jump. At x = 0 this makes the second level drawn the starting one.
        if (x % 23 == 0) a = b, b = level(rng);
        const float t = static_cast<float>(x % 23) / 23.f;
        m[x] = a + (b - a) * t + jitter(rng);
    }
    return m;
}

TEST(Floor1Header, PacksTheVorbisLayout) {
    FloorFixture f;
    CodecContext &ctx = f.ctx;
    melod::floor1_pack_setting(&f.s, &ctx.block()->pack);
    ctx.start_reading();
    // The header starts with a 5-bit partition count, then a 4-bit class for each partition: 0, 1,
    // 0.
    EXPECT_EQ(ctx.read(5), 3);
    EXPECT_EQ(ctx.read(4), 0);
    EXPECT_EQ(ctx.read(4), 1);
    EXPECT_EQ(ctx.read(4), 0);
    // class 0: dim - 1, subclass bits, class book, subclass books + 1
    EXPECT_EQ(ctx.read(3), 2);
    EXPECT_EQ(ctx.read(2), 1);
    EXPECT_EQ(ctx.read(8), f.class_book);
    // Books are stored plus one, so the missing book -1 becomes 0.
    EXPECT_EQ(ctx.read(8), 0);
    EXPECT_EQ(ctx.read(8), f.post_book + 1);
    // class 1: no class book
    EXPECT_EQ(ctx.read(3), 1);
    EXPECT_EQ(ctx.read(2), 0);
    EXPECT_EQ(ctx.read(8), f.post_book + 1);
    EXPECT_EQ(ctx.read(2), 1);  // multiplier - 1
    EXPECT_EQ(ctx.read(4), 7);  // range 128 needs 7 bits
    // The end posts aren't stored; the inner ones follow in header order, each as wide as the
    // range bits read above.
    for (int i = 2; i < 10; i++) EXPECT_EQ(ctx.read(7), f.s.posts[i]) << "post " << i;
    // Equal bit counts show that nothing follows the posts; the fields above add up to 121 bits.
    EXPECT_EQ(ctx.bits_read(), oggpack_bits(&ctx.block()->pack));
}

TEST(Floor1Header, RangeBitsFollowTheRange) {
    for (const auto &[range, bits] : std::vector<std::pair<int, int>>{{128, 7}, {256, 8}, {1024, 10}, {2048, 11}}) {
        CodecContext ctx;
        floor1_setting s{};
        s.partitions = 1;
        s.class_dim[0] = 1;
        s.class_subbooks[0][0] = -1;
        s.multiplier = 1;
        s.posts[1] = range;
        s.posts[2] = range - 1;
        melod::floor1_pack_setting(&s, &ctx.block()->pack);
        ctx.start_reading();
        // Skips the 24 bits before the range field: partition count, one class number, dimension,
        // subclass bits, one subclass book and the multiplier. There is no class book, as the
        // class has no subclass bits.
        ctx.read(5 + 4 + 3 + 2 + 8 + 2);
        EXPECT_EQ(ctx.read(4), bits) << range;
        // A post at range - 1 sets every one of its bits, so a field one bit too narrow would lose
        // its top bit.
        EXPECT_EQ(ctx.read(bits), range - 1) << range;
    }
}

TEST(Floor1Look, SortsPostsAndFindsNeighbours) {
    FloorFixture f;
    floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->post_count, 10);
    EXPECT_EQ(look->range, 128);
    EXPECT_EQ(look->quant_range, 128);
    const int sorted[] = {0, 10, 20, 30, 40, 60, 75, 90, 110, 128};
    // sorted_to_post and post_to_sorted must be inverse permutations: one goes from rank to header
    // index, the other back.
    for (int k = 0; k < 10; k++) {
        EXPECT_EQ(look->sorted_x[k], sorted[k]);
        EXPECT_EQ(f.s.posts[look->sorted_to_post[k]], sorted[k]);
        EXPECT_EQ(look->post_to_sorted[look->sorted_to_post[k]], k);
    }
    // posts (header order): 0 128 40 20 60 10 90 30 110 75
    const int low[] = {0, 0, 2, 0, 4, 3, 6, 4};
    const int high[] = {1, 2, 1, 3, 1, 2, 1, 6};
    // Neighbours are header indices, chosen only among earlier posts. Post 5 at x = 10 lies
    // between post 0 at 0 and post 3 at 20; post 7 at 30 comes later and doesn't count. The arrays
    // start at post 2, hence i - 2.
    for (int i = 2; i < 10; i++) {
        EXPECT_EQ(look->low_neighbour[i - 2], low[i - 2]) << "post " << i;
        EXPECT_EQ(look->high_neighbour[i - 2], high[i - 2]) << "post " << i;
    }
    const int quant_ranges[] = {256, 128, 86, 64};
    for (int m = 1; m <= 4; m++) {
        f.s.multiplier = m;
        floor1_look *l = melod::floor1_build_look(f.ctx.dsp(), &f.s);
        EXPECT_EQ(l->quant_range, quant_ranges[m - 1]);
        melod::floor1_release_look(l);
    }
    melod::floor1_release_look(look);
}

TEST(Floor1Fit, SilentMaskGivesNoFloorAndOneZeroBit) {
    FloorFixture f;
    floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
    std::vector<float> mask(128, -200.f), mdct(128, -200.f);
    EXPECT_EQ(melod::floor1_fit_curve(f.ctx.block(), look, mdct.data(), mask.data()), nullptr);
    // Audible mask but no bin whose spectrum reaches it: no floor either.
    std::fill(mask.begin(), mask.end(), -40.f);
    EXPECT_EQ(melod::floor1_fit_curve(f.ctx.block(), look, mdct.data(), mask.data()), nullptr);

    // Filled with 7 so that the zero count below proves that the writer cleared the curve.
    std::vector<int> curve(128, 7);
    EXPECT_EQ(melod::floor1_write(f.ctx.block(), look, nullptr, curve.data()), 0);
    EXPECT_EQ(oggpack_bits(&f.ctx.block()->pack), 1);
    EXPECT_EQ(std::count(curve.begin(), curve.end(), 0), 128);
    f.ctx.start_reading();
    EXPECT_EQ(f.ctx.read(1), 0);
    melod::floor1_release_look(look);
}

TEST(Floor1Fit, StraightMaskUsesOnlyTheEndPosts) {
    FloorFixture f;
    floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
    std::vector<float> mask(128), mdct(128);
    // Rises evenly from -100 dB to about -49 dB, with the spectrum equal to the mask. No inner
    // post is needed to follow it.
    for (int x = 0; x < 128; x++) mask[x] = mdct[x] = -100.f + 0.4f * static_cast<float>(x);
    int *fit = melod::floor1_fit_curve(f.ctx.block(), look, mdct.data(), mask.data());
    ASSERT_NE(fit, nullptr);
    for (int i = 2; i < 10; i++) EXPECT_TRUE(fit[i] & 0x8000) << "post " << i;

    std::vector<int> curve(128);
    ASSERT_EQ(melod::floor1_write(f.ctx.block(), look, fit, curve.data()), 1);
    f.ctx.start_reading();
    const std::vector<int> decoded = decode_floor(f.ctx, f.s, 128, 7);
    EXPECT_EQ(decoded, curve);
    // One straight, rising line from post 0 towards post 1.
    for (int x = 1; x < 128; x++) EXPECT_GE(curve[x], curve[x - 1]);
    EXPECT_LT(curve[0], curve[127]);
    melod::floor1_release_look(look);
}

TEST(Floor1Write, RenderedCurveEqualsTheDecodedCurve) {
    int inner_posts_used = 0;
    for (int multiplier = 1; multiplier <= 4; multiplier++) {
        // One generator runs through all 40 trials of a multiplier, so a given trial depends on
        // the draws made before it.
        std::mt19937 rng(1234 + multiplier);
        for (int trial = 0; trial < 40; trial++) {
            FloorFixture f(multiplier);
            floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
            std::vector<float> mask = mask_curve(128, rng, trial % 2 ? 6.f : 0.f);
            std::vector<float> mdct = mask;
            for (size_t x = 0; x < mdct.size(); x += 3) mdct[x] -= 30.f;  // some bins uncovered
            int *fit = melod::floor1_fit_curve(f.ctx.block(), look, mdct.data(), mask.data());
            ASSERT_NE(fit, nullptr);
            for (int i = 2; i < 10; i++) inner_posts_used += fit[i] & 0x8000 ? 0 : 1;
            std::vector<int> curve(128, -1);
            ASSERT_EQ(melod::floor1_write(f.ctx.block(), look, fit, curve.data()), 1);
            f.ctx.start_reading();
            const int qbits = ilog(static_cast<unsigned>(look->quant_range - 1));
            EXPECT_EQ(decode_floor(f.ctx, f.s, 128, qbits), curve)
                << "multiplier " << multiplier << " trial " << trial;
            // The reader must use up exactly the bits written. A surplus or shortfall would
            // misplace whatever follows the floor in a packet.
            EXPECT_EQ(f.ctx.bits_read(), oggpack_bits(&f.ctx.block()->pack));
            melod::floor1_release_look(look);
        }
    }
    // Requires more than three of the eight inner posts per fit on average, so the curve
    // comparison can't pass on straight lines alone.
    EXPECT_GT(inner_posts_used, 4 * 40 * 3);  // the fits do split segments
}

TEST(Floor1Write, QuantisesByTheMultiplier) {
    // A fit whose inner posts are all unused: the two end posts carry the
    // quantised values (multiplier 3 divides by 12).
    const std::vector<std::pair<int, std::pair<int, int>>> cases = {
        {1, {1023 >> 2, 100 >> 2}}, {2, {1023 >> 3, 100 >> 3}}, {3, {1023 / 12, 100 / 12}}, {4, {1023 >> 4, 100 >> 4}}};
    // Fit values run on a 0 to 1023 scale, and the top one lands on the last quantised step: 255,
    // 127, 85 and 63 for multipliers 1 to 4.
    for (const auto &[multiplier, expect] : cases) {
        FloorFixture f(multiplier);
        floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
        int fit[10];
        fit[0] = 1023, fit[1] = 100;
        for (int i = 2; i < 10; i++) fit[i] = 0x8000;
        std::vector<int> curve(128);
        melod::floor1_write(f.ctx.block(), look, fit, curve.data());
        f.ctx.start_reading();
        const int bits = ilog(static_cast<unsigned>(look->quant_range - 1));
        EXPECT_EQ(f.ctx.read(1), 1);
        EXPECT_EQ(f.ctx.read(bits), expect.first) << multiplier;
        EXPECT_EQ(f.ctx.read(bits), expect.second) << multiplier;
        EXPECT_EQ(curve[0], expect.first * multiplier);
        // The checks above consumed the start of the packet, so reading begins again from its
        // first bit before the full decode.
        f.ctx.start_reading();
        EXPECT_EQ(decode_floor(f.ctx, f.s, 128, bits), curve);
        melod::floor1_release_look(look);
    }
}

TEST(Floor1Blend, WeightsBetweenTwoFits) {
    FloorFixture f;
    floor1_look *look = melod::floor1_build_look(f.ctx.dsp(), &f.s);
    int a[10], b[10];
    for (int i = 0; i < 10; i++) {
        // Values stay between 100 and 900, clear of the 0x8000 flag. Odd posts are flagged in a,
        // posts not divisible by 3 in b, so all four flag combinations occur.
        a[i] = (100 + i * 50) | (i % 2 ? 0x8000 : 0);
        b[i] = (900 - i * 30) | (i % 3 ? 0x8000 : 0);
    }
    // The weight is in 65536ths: 0 gives a, 65536 gives b, and 32768 the midpoint. Post 1 has 150
    // and 870, so its midpoint is 510.
    const int *same = melod::floor1_blend_fits(f.ctx.block(), look, a, b, 0);
    const int *other = melod::floor1_blend_fits(f.ctx.block(), look, a, b, 65536);
    const int *half = melod::floor1_blend_fits(f.ctx.block(), look, a, b, 32768);
    for (int i = 0; i < 10; i++) {
        // A blended post stays unused only if both inputs left it unused, which here means posts
        // 1, 5 and 7.
        const int mark = (a[i] & b[i] & 0x8000);
        EXPECT_EQ(same[i], (a[i] & 0x7fff) | mark);
        EXPECT_EQ(other[i], (b[i] & 0x7fff) | mark);
        EXPECT_EQ(half[i] & 0x7fff, ((a[i] & 0x7fff) + (b[i] & 0x7fff) + 1) / 2);
    }
    // Without a curve on either side there is nothing to interpolate, so the result is null
    // whatever the weight.
    EXPECT_EQ(melod::floor1_blend_fits(f.ctx.block(), look, a, nullptr, 100), nullptr);
    EXPECT_EQ(melod::floor1_blend_fits(f.ctx.block(), look, nullptr, b, 100), nullptr);
    melod::floor1_release_look(look);
}

}  // namespace

namespace {

// A floor of `inner` posts at random positions over `range` bins, with
// partitions of three (the fit reads only the posts and the limits).
floor1_setting random_floor(std::mt19937 &rng, int range, int inner) {
    floor1_setting s{};
    s.partitions = inner / 3;
    for (int p = 0; p < s.partitions; p++) s.partition_class[p] = 0;
    s.class_dim[0] = 3;
    s.multiplier = 2;
    std::vector<int> xs;
    std::uniform_int_distribution<int> at(1, range - 1);
    // Repeated positions are drawn again, so posts are distinct and lie strictly between the ends.
    // At most 30 are asked for here from at least 127 places, so the loop finishes quickly.
    while (static_cast<int>(xs.size()) < 3 * s.partitions) {
        const int x = at(rng);
        if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
    }
    s.posts[0] = 0;
    s.posts[1] = range;
    std::copy(xs.begin(), xs.end(), s.posts + 2);
    std::uniform_real_distribution<float> limit(5.f, 80.f), error(50.f, 900.f), weight(0.f, 3.f), atten(0.f, 30.f);
    // The limits and weights vary as well, so the decision to split a segment is tested under both
    // tight and loose settings.
    s.max_over = limit(rng), s.max_under = limit(rng), s.max_error = error(rng);
    s.twofit_weight = weight(rng), s.twofit_atten = atten(rng);
    return s;
}

}  // namespace

// The SSE2 paths of the fit (mask quantisation, segment sums, the line test)
// give what the portable code gives: random floors of up to 31 posts over
// 128 to 4096 bins, smooth and rough masks, spectra that reach them or not,
// and masks with NaN, infinities and values far outside the fit's range.
TEST(Floor1Fit, FastPathsMatchThePortableFit) {
    std::mt19937 rng(77);
    int floors = 0, splits = 0;
    for (int range : {128, 1024, 4096}) {
        for (int trial = 0; trial < 120; trial++) {
            CodecContext ctx(1, trial % 7 == 3 ? range : 2 * range);  // sometimes fewer bins than the range
            // Cycles through 3 to 30 inner posts in steps of three, besides the two ends.
            floor1_setting s = random_floor(rng, range, 3 * (1 + trial % 10));
            floor1_look *look = melod::floor1_build_look(ctx.dsp(), &s);
            const int bins = ctx.block()->pcm_len / 2;
            std::vector<float> mask = mask_curve(bins, rng, trial % 3 ? 8.f : 0.f);
            if (trial % 4 == 2) {  // a staircase of big steps: steep lines
                std::uniform_real_distribution<float> level(-120.f, 0.f);
                for (int x = 0, run = 0; x < bins; x++, run--) {
                    // A level lasts 3 to 32 bins. As run starts at 0, bin 0 always draws a level
                    // and the copy from x - 1 never reads before the array.
                    if (run <= 0) mask[x] = level(rng), run = 3 + static_cast<int>(rng() % 30);
                    else mask[x] = mask[x - 1];
                }
            }
            // Copied before the odd values go into the mask, so the spectrum stays finite except
            // for the single NaN placed in it later.
            std::vector<float> mdct = mask;
            std::uniform_real_distribution<float> offset(-40.f, 25.f);
            for (float &v : mdct) v += offset(rng);
            if (trial % 5 == 4) {
                const float odd[] = {NAN, INFINITY, -INFINITY, 3e9f, -3e9f, 200.f, -2e3f};
                // Twelve writes over seven values use each at least once, though a later write may
                // land on an earlier one.
                for (int k = 0; k < 12; k++) mask[rng() % bins] = odd[k % 7];
                mdct[rng() % bins] = NAN;
            }
            const int *fast = melod::floor1_fit_curve(ctx.block(), look, mdct.data(), mask.data());
            const int *plain = melod::floor1_fit_curve_portable(ctx.block(), look, mdct.data(), mask.data());
            // Both must agree on whether there is a floor at all before the posts are read, since
            // a null result has none to compare.
            ASSERT_EQ(fast == nullptr, plain == nullptr) << "range " << range << " trial " << trial;
            if (fast) {
                floors++;
                // Flags and values are compared together, so a post with the right value but a
                // different unused mark also fails.
                const std::vector<int> a(fast, fast + look->post_count), b(plain, plain + look->post_count);
                EXPECT_EQ(a, b) << "range " << range << " trial " << trial;
                for (int i = 2; i < look->post_count; i++) splits += fast[i] & 0x8000 ? 0 : 1;
            }
            // Scratch memory is reset only after both results have been compared and counted.
            melod::block_scratch_reset(ctx.block());
            melod::floor1_release_look(look);
        }
    }
    // Guards against a hollow pass: of 360 trials more than 300 must yield a floor, and more than
    // 2000 inner posts must be in use.
    EXPECT_GT(floors, 300);
    EXPECT_GT(splits, 2000);
}
