// The tuned build's own analysis: per-stream window tables, the noise
// windows and smoother, the single-precision edge prediction, and the state
// records that differ from the reference build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "codec/analysis/psy_internal.h"
#include "codec/analysis/transforms.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/lpc.h"
#include "codec/core/profile.h"
#include "melod/codec.h"
#include "melod/encode.h"
#include "tests/support/tone_curves_check.h"

namespace {

// The setup has no half-rate flag: its last field is the high-level record.
static_assert(offsetof(melod::codec_setup, highlevel) + sizeof(melod::highlevel_setup) ==
              sizeof(melod::codec_setup));

struct Stream {
    vorbis_info vi;
    vorbis_dsp vd{};
    bool ready = false;
    Stream(int channels, int rate, float quality) {
        vorbis_info_init(&vi);
        ready = vorbis_encode_init_vbr(&vi, channels, rate, quality) == 0 &&
                vorbis_analysis_init(&vd, &vi) == 0;
    }
    ~Stream() {
        vorbis_dsp_clear(&vd);
        vorbis_info_clear(&vi);
    }
};

// w[i] = sin(pi/2 sin^2((i + 0.5) (1/(N/2)) pi 0.5)) with every step rounded
// to float and the float values of pi and pi/2.
std::vector<float> single_precision_window(int n) {
    std::vector<float> w(n / 2);
    const float inv = 1.f / static_cast<float>(n / 2);
    for (int i = 0; i < n / 2; ++i) {
        float x = static_cast<float>(i) + 0.5f;
        x = x * inv;
        x = x * 3.1415927f;
        x = x * 0.5f;
        x = static_cast<float>(std::sin(double(x)));
        x = x * x;
        x = x * 1.5707964f;
        w[i] = static_cast<float>(std::sin(double(x)));
    }
    return w;
}

TEST(TunedWindows, StreamTablesFollowTheFormula) {
    const std::pair<int, float> streams[] = {{44100, 0.5f}, {44100, -0.1f}, {8000, -0.1f}};
    for (const auto &[rate, quality] : streams) {
        Stream s(2, rate, quality);
        ASSERT_TRUE(s.ready);
        const melod::codec_backend *b = melod::backend_of(&s.vd);
        const melod::codec_setup *ci = melod::setup_of(&s.vi);
        for (int k = 0; k < 2; ++k) {
            const int n = ci->block_sizes[k];
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << n);
            const std::vector<float> want = single_precision_window(n);
            ASSERT_NE(b->window[k], nullptr);
            EXPECT_EQ(std::memcmp(b->window[k], want.data(), want.size() * sizeof(float)), 0);
            // The same curve as the reference build's constant table, to a
            // few float steps.
            const float *table = melod::window_table(__builtin_ctz(static_cast<unsigned>(n)) - 6);
            for (int i = 0; i < n / 2; ++i) ASSERT_NEAR(b->window[k][i], table[i], 3e-7) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Noise smoother

struct Line {
    double a = 0, b = 0, d = 1;
    double at(int x) const { return (a + x * b) / d; }
};

// Weighted least-squares line through the window [lo, hi) of v (weights
// v^2), with the part below bin 0 reflected there.
Line fit(const std::vector<double> &v, int lo, int hi) {
    double n = 0, x = 0, xx = 0, y = 0, xy = 0;
    auto add = [&](int pos, double value) {
        const double w = value * value;
        n += w, x += w * pos, xx += w * pos * pos, y += w * value, xy += w * pos * value;
    };
    for (int k = lo < 0 ? 0 : lo; k < hi; ++k) add(k, v[k]);
    for (int k = 0; k < -lo; ++k) add(-k, v[k]);
    return {y * xx - x * xy, n * xy - x * y, n * xx - x * x};
}

struct SmoothFixture {
    int n;
    melod::psy_setting setting{};
    melod::psy_look look{};
    std::vector<int32_t> bark;
    SmoothFixture(int bins, int rate) : n(bins), bark(bins) {
        setting.noise_window_low_bark = .5f;
        setting.noise_window_high_bark = .5f;
        setting.noise_window_low_min = 4;
        setting.noise_window_high_min = 4;
        look.n = n;
        look.rate = rate;
        look.setting = &setting;
        look.bark = bark.data();
        melod::noise_windows_setup(&look, &setting);
    }
    int lo(int i) const { return bark[i] >> 16; }
    int hi(int i) const { return bark[i] & 0xffff; }
    std::vector<float> smooth(const std::vector<float> &y, float o, int fixed) const {
        std::vector<float> out(n), sums(5 * (n + 1));
        melod::noise_smooth(&look, y.data(), out.data(), o, fixed, sums.data());
        return out;
    }
};

// The expected result: a fitted line per processed bin (all bins with a
// window below bin 0, then bins up to the first whose window ends at n), the
// last line extrapolated for the rest; then the fixed windows lower it where
// their line is positive.
std::vector<double> expected_smooth(const SmoothFixture &f, const std::vector<float> &y, double o, int fixed) {
    const int n = f.n;
    std::vector<double> v(n), out(n);
    for (int i = 0; i < n; ++i) v[i] = std::max(double(y[i]) + o, 1.0);
    Line line;
    bool ended = false;
    for (int i = 0; i < n; ++i) {
        if (!ended || f.lo(i) < 0) {
            line = fit(v, f.lo(i), f.hi(i));
            ended = f.lo(i) >= 0 ? f.hi(i) >= n : ended || f.hi(i) >= n;
        }
        out[i] = std::max(line.at(i), 0.0) - o;
    }
    if (fixed <= 0) return out;
    ended = false;
    for (int i = 0; i < n; ++i) {
        const int hi = i + fixed / 2, lo = hi - fixed;
        if (!ended) {
            line = fit(v, lo, hi);
            ended = i >= (fixed + 1) / 2 && hi >= n;
        }
        const double r = line.at(i);
        if (r > 0 && r - o < out[i]) out[i] = r - o;
    }
    return out;
}

TEST(TunedSmoother, WindowsAreCutAtTheLastBin) {
    SmoothFixture f(48, 8000);
    EXPECT_LT(f.lo(0), 0);
    for (int i = 0; i < f.n; ++i) {
        EXPECT_LE(f.hi(i), f.n) << i;
        EXPECT_GT(f.hi(i), i) << i;
    }
    // The minimum extent above would reach past the end for the last bins.
    EXPECT_EQ(f.hi(f.n - 4), f.n);
    EXPECT_EQ(f.hi(f.n - 1), f.n);
}

TEST(TunedSmoother, FitsEveryWindowUpToTheEnd) {
    SmoothFixture f(48, 8000);
    std::vector<float> y(f.n);
    for (int i = 0; i < f.n; ++i) y[i] = -60.f + 20.f * std::sin(i * 0.7f) - 0.5f * i + (i % 5 == 0 ? 12.f : 0.f);
    const struct {
        float o;
        int fixed;
    } cases[] = {{140.f, -1}, {140.f, 0}, {20.f, 15}, {0.f, 15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.o << ", fixed " << c.fixed);
        const std::vector<float> got = f.smooth(y, c.o, c.fixed);
        const std::vector<double> want = expected_smooth(f, y, c.o, c.fixed);
        for (int i = 0; i < f.n; ++i) {
            EXPECT_NEAR(got[i], want[i], 2e-3 * (1 + std::fabs(want[i]))) << "bin " << i;
            // Nothing falls below -o, so the compander index is never negative.
            EXPECT_GE(got[i], -c.o) << "bin " << i;
        }
    }
    // The bin whose window is the first to end at n is fitted by its own
    // (cut) window; the line only extrapolates after it.
    int first_end = 0;
    while (f.hi(first_end) < f.n) ++first_end;
    const std::vector<float> got = f.smooth(y, 140.f, -1);
    std::vector<double> v(f.n);
    for (int i = 0; i < f.n; ++i) v[i] = std::max(double(y[i]) + 140, 1.0);
    const Line own = fit(v, f.lo(first_end), f.n);
    const Line previous = fit(v, f.lo(first_end - 1), f.hi(first_end - 1));
    EXPECT_NEAR(got[first_end], own.at(first_end) - 140, 2e-3 * 140);
    EXPECT_GT(std::fabs(own.at(first_end) - previous.at(first_end)), 0.05);
}

TEST(TunedSmoother, SilenceStaysAtTheFloor) {
    SmoothFixture f(64, 44100);
    const std::vector<float> silent(f.n, -400.f);
    for (float v : f.smooth(silent, 140.f, -1)) EXPECT_NEAR(v, -139.f, 1e-3);
    for (float v : f.smooth(silent, 0.f, 15)) EXPECT_NEAR(v, 1.f, 1e-4);
}

// ---------------------------------------------------------------------------
// Edge prediction in single precision

// The tone curves of the tuned templates, built at their sampled bins only,
// are those of the plain construction.
TEST(TunedToneCurves, MatchThePlainConstruction) { testing_support::check_tone_curves_of_all_setups(); }

TEST(TunedPrediction, RecursionInSinglePrecision) {
    const int n = 2048, m = melod::kLpcOrder;
    std::vector<float> data(n);
    for (int i = 0; i < n; ++i)
        data[i] = 0.5f * std::sin(0.031f * i) + 0.25f * std::sin(0.173f * i + 1.f) + 0.01f * std::sin(2.9f * i);
    std::vector<float> coeff(m);
    melod::lpc_estimate(data.data(), coeff.data(), n, m);

    // The same recursion in double precision.
    std::vector<double> aut(m + 1), lpc(m);
    for (int j = 0; j <= m; ++j)
        for (int i = j; i < n; ++i) aut[j] += double(data[i]) * data[i - j];
    double error = aut[0];
    for (int i = 0; i < m; ++i) {
        double r = -aut[i + 1];
        for (int j = 0; j < i; ++j) r -= lpc[j] * aut[i - j];
        r /= error;
        lpc[i] = r;
        for (int j = 0; j < i / 2; ++j) {
            const double t = lpc[j];
            lpc[j] += r * lpc[i - 1 - j];
            lpc[i - 1 - j] += r * t;
        }
        if (i & 1) lpc[i / 2] += lpc[i / 2] * r;
        error *= 1 - r * r;
    }
    double largest = 0;
    for (int j = 0; j < m; ++j) largest = std::max(largest, std::fabs(coeff[j] - lpc[j]));
    EXPECT_GT(largest, 0.0) << "the recursion ran in double precision";

    // The coefficients still continue the signal closely for a while.
    std::vector<float> ahead(64);
    melod::lpc_extend(coeff.data(), data.data() + n - m, m, ahead.data(), 64);
    for (int i = 0; i < 64; ++i) {
        const int t = n + i;
        const float truth = 0.5f * std::sin(0.031f * t) + 0.25f * std::sin(0.173f * t + 1.f) + 0.01f * std::sin(2.9f * t);
        EXPECT_NEAR(ahead[i], truth, 0.1f) << i;
    }

    const std::vector<float> silence(200, 0.f);
    melod::lpc_estimate(silence.data(), coeff.data(), 200, m);
    for (float c : coeff) EXPECT_EQ(c, 0.f);
}

// ---------------------------------------------------------------------------
// Interface

TEST(TunedInterface, VendorStringAndMissingSetup) {
    Stream s(1, 44100, 0.4f);
    ASSERT_TRUE(s.ready);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet id, comment, codebooks;
    ASSERT_EQ(vorbis_analysis_headerout(&s.vd, &vc, &id, &comment, &codebooks), 0);
    const std::string vendor = "Velmar.Org/Sorvane.Org libMelod I 20020717 (Pellum 3, beta 1)";
    ASSERT_EQ(vendor.size(), 61u);
    ASSERT_GE(comment.packet_bytes, 11 + 61);
    const unsigned char *p = comment.packet_data;
    EXPECT_EQ(p[7] | p[8] << 8 | p[9] << 16 | p[10] << 24, 61);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p) + 11, 61), vendor);
    vorbis_comment_clear(&vc);

    // A vorbis_info without codec setup is refused, and the state untouched.
    vorbis_info bare{};
    vorbis_dsp vd;
    std::memset(&vd, 0x5a, sizeof vd);
    EXPECT_EQ(vorbis_analysis_init(&vd, &bare), 1);
    EXPECT_EQ(vd.analysis, 0x5a5a5a5a);
}

}  // namespace
