// Psychoacoustic model: lookups, smoother, tone and noise masks, mixing, the
// running peak and the generated tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/analysis/psy.h"
#include "codec/analysis/psy_internal.h"
#include "codec/analysis/psy_tables.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "melod/encode.h"
#include "tests/support/test_support.h"
#include "tests/support/tone_curves_check.h"

namespace {

using melod::psy_look;
using melod::psy_setting;

psy_setting long_block_setting() {
    psy_setting s{};
    s.long_block = 1;
    s.ath_track_db = -100, s.ath_min_db = -140;
    s.tone_master_db[0] = 20, s.tone_master_db[1] = 6, s.tone_master_db[2] = -6;
    s.tone_peak_limit_db = -30;
    for (float &b : s.tone_band_db) b = -10;
    s.noise_ceiling_db = -30;
    s.noise_window_low_bark = s.noise_window_high_bark = .5f;
    s.noise_window_low_min = s.noise_window_high_min = 10;
    s.noise_window_fixed = 100;
    for (int c = 0; c < 3; c++)
        for (int b = 0; b < 17; b++) s.noise_band_db[c][b] = static_cast<float>(c * 4 - b);
    for (int i = 0; i < 40; i++) s.noise_compand_db[i] = static_cast<float>(i);
    s.tone_curve_max_db = 105;
    return s;
}

struct PsyFixture {
    psy_setting setting = long_block_setting();
    melod::psy_global_setting global{};
    psy_look look{};
    int n;
    explicit PsyFixture(int bins = 1024, int rate = 44100) : n(bins) {
        global.lines_per_eighth_octave = 8;
        melod::psy_setup(&look, &setting, &global, n, rate);
    }
    ~PsyFixture() { melod::psy_release(&look); }
};

TEST(PsyTables, QuotedToneRowsAreExact) {
    const std::vector<int> band0 = {-60, -60, -60, -60, -60, -60, -60, -60, -60, -60, -60, -60, -62, -62,
                                    -65, -73, -69, -68, -68, -67, -70, -70, -72, -74, -75, -79, -79, -80,
                                    -83, -88, -93, -100, -110};
    const std::vector<int> band8 = {-109, -105, -101, -96, -91, -84, -77, -82, -82, -85, -89, -94, -100, -106, -110};
    const std::vector<int> band16 = {-110, -100, -83, -71, -48, -27, -38, -37, -34};
    auto row = [](int b, int r) {
        return std::vector<int>(melod::tone_masking_table[b][r], melod::tone_masking_table[b][r] + 56);
    };
    std::vector<int> want0 = band0, want8(9, -999), want16(11, -999);
    want0.resize(56, -999);
    want8.insert(want8.end(), band8.begin(), band8.end());
    want8.resize(56, -999);
    want16.insert(want16.end(), band16.begin(), band16.end());
    want16.resize(56, -999);
    EXPECT_EQ(row(0, 0), want0);
    EXPECT_EQ(row(8, 0), want8);
    EXPECT_EQ(row(16, 5), want16);
    // Every curve reaches the tone and falls away above it; the lower flank
    // falls too except in the lowest band, whose measured curve levels off.
    for (int b = 0; b < 17; b++)
        for (int r = 0; r < 6; r++) {
            const int16_t *c = melod::tone_masking_table[b][r];
            EXPECT_GT(c[16], -999) << b << " " << r;
            EXPECT_GE(c[16], c[40]) << b << " " << r;
            if (b >= 2) {
                EXPECT_GE(c[16], c[4]) << b << " " << r;
            }
        }
}

TEST(PsyTables, GeneratorsReproduceTheSources) {
    if (testing_support::run_process({"/usr/bin/env", "python3", "--version"}).status != 0) GTEST_SKIP() << "no python3";
    const std::string root = testing_support::source_dir();
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"tools/tone_masking/generate.py", "codec/analysis/tone_masking_table.cpp"},
        {"tools/floor_inverse/generate.py", "codec/analysis/floor_inverse_table.cpp"},
    };
    for (const auto &[tool, source] : tables) {
        const auto result = testing_support::run_process({"/usr/bin/env", "python3", root + "/" + tool});
        ASSERT_EQ(result.status, 0) << tool << ": " << result.err;
        EXPECT_EQ(result.out, testing_support::read_file(root + "/" + source)) << source;
    }
}

TEST(PsySetup, LookupsAtLongBlocks) {
    PsyFixture f;
    const psy_look &p = f.look;
    EXPECT_EQ(p.octave_shift, 5);
    EXPECT_EQ(p.lines_per_eighth_octave, 8);
    EXPECT_EQ(p.total_octave_lines, p.octave[f.n - 1] - p.first_octave_line + 1);
    EXPECT_GE(p.octave[0] - p.first_octave_line, 4);
    for (int i = 1; i < f.n; i++) {
        EXPECT_LE(p.octave[i - 1], p.octave[i]);
        const int lo = (p.bark[i] >> 16) + 1, hi = (p.bark[i] & 0xffff) + 1;
        EXPECT_LE(lo, i) << i;
        EXPECT_GT(hi, i) << i;
        EXPECT_LE(hi, f.n + 1) << i;
    }
    // The threshold of hearing, 100 dB up: lowest near 3-4 kHz.
    const int quietest = static_cast<int>(std::min_element(p.ath, p.ath + f.n) - p.ath);
    EXPECT_NEAR(quietest * 22050.0 / f.n, 3500, 800);
    EXPECT_FLOAT_EQ(p.ath[quietest], -7.f);
    // Noise offsets interpolate the per-band values (band b at octave b/2).
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < f.n; i++) {
            EXPECT_LE(p.noise_offset[c][i], c * 4.f + .001f);
            EXPECT_GE(p.noise_offset[c][i], c * 4.f - 16.001f);
        }
    for (int b = 0; b < 17; b++)
        for (int m = 0; m < 8; m++) {
            const float *c = p.tone_curves[b][m];
            EXPECT_LE(c[0], 16.f);
            EXPECT_GE(c[1], 17.f);
        }
}

// The curves are built only at the bins they sample; that must give what
// laying every curve over all bins gives.
TEST(PsySetup, ToneCurvesMatchThePlainConstruction) { testing_support::check_tone_curves_of_all_setups(); }

// A look shares with the earlier look of its block length what comes out
// the same: scales and working storage always, noise windows and tone curves
// when their settings agree (both do for the two long looks of the built-in
// setups; the two short looks differ in tone shaping). Looks of another
// length share nothing. Clearing the stream frees each part once.
TEST(PsySetup, LooksOfOneLengthShareWhatComesOutTheSame) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, 44100, .5f), 0);
    vorbis_dsp vd;
    ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    const melod::psy_look *looks = melod::backend_of(&vd)->psy_looks;
    using melod::kSharesNoiseWindows, melod::kSharesScales, melod::kSharesToneCurves;
    EXPECT_EQ(looks[0].shared_parts, 0);
    EXPECT_EQ(looks[2].shared_parts, 0);
    EXPECT_EQ(looks[3].shared_parts, kSharesScales | kSharesNoiseWindows | kSharesToneCurves);
    EXPECT_EQ(looks[3].tone_curves, looks[2].tone_curves);
    EXPECT_EQ(looks[3].bark, looks[2].bark);
    EXPECT_EQ(looks[3].work, looks[2].work);
    EXPECT_EQ(looks[1].shared_parts & kSharesToneCurves, 0);  // different shaping
    EXPECT_NE(looks[1].tone_curves, looks[0].tone_curves);
    EXPECT_EQ(looks[1].ath, looks[0].ath);
    EXPECT_NE(looks[2].ath, looks[0].ath);  // different length
    EXPECT_NE(looks[3].noise_offset, looks[2].noise_offset);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
}

TEST(PsySmooth, FollowsALineAndRespectsTheFloor) {
    PsyFixture f(256, 22050);
    const int n = f.n;
    std::vector<float> sums(5 * (n + 1)), line(n), out(n);
    for (int i = 0; i < n; i++) line[i] = -90.f + .1f * static_cast<float>(i);
    melod::noise_smooth(&f.look, line.data(), out.data(), 140.f, -1, sums.data());
    for (int i = 40; i < n - 40; i++) EXPECT_NEAR(out[i], line[i], .05f) << i;

    // Silence: inputs are raised to 1 before the fit, the fit held at 0.
    std::vector<float> silent(n, -300.f);
    melod::noise_smooth(&f.look, silent.data(), out.data(), 140.f, -1, sums.data());
    for (int i = 0; i < n; i++) {
        EXPECT_GE(out[i], -140.f);
        EXPECT_NEAR(out[i], -139.f, .01f);
    }

    // The fixed-width pass only ever lowers; without it nothing changes.
    std::vector<float> bumpy(n), plain(n), fixed(n), none(n);
    for (int i = 0; i < n; i++) bumpy[i] = 20.f * std::sin(static_cast<float>(i) * .3f) + (i % 17 == 0 ? 30.f : 0.f);
    melod::noise_smooth(&f.look, bumpy.data(), plain.data(), 0.f, -1, sums.data());
    melod::noise_smooth(&f.look, bumpy.data(), none.data(), 0.f, 0, sums.data());
    melod::noise_smooth(&f.look, bumpy.data(), fixed.data(), 0.f, 15, sums.data());
    EXPECT_EQ(plain, none);
    int lowered = 0;
    for (int i = 0; i < n; i++) {
        EXPECT_LE(fixed[i], plain[i]);
        lowered += fixed[i] < plain[i];
    }
    EXPECT_GT(lowered, 0);
}

TEST(PsySmooth, TunedConvention) {
    PsyFixture f(256, 22050);
    const int n = f.n;
    melod::noise_windows_tuned(&f.look, &f.setting);
    for (int i = 0; i < n; i++) {
        const int lo = f.look.bark[i] >> 16, hi = f.look.bark[i] & 0xffff;
        EXPECT_LE(lo, i) << i;
        EXPECT_GT(hi, i) << i;
        EXPECT_LE(hi, n) << i;
    }
    std::vector<float> sums(5 * (n + 1)), line(n), out(n), none(n);
    for (int i = 0; i < n; i++) line[i] = -90.f + .1f * static_cast<float>(i);
    melod::noise_smooth_tuned(&f.look, line.data(), out.data(), 140.f, -1, sums.data());
    for (int i = 40; i < n; i++) EXPECT_NEAR(out[i], line[i], .05f) << i;  // also the cut windows

    // Neither pass goes below -offset, so the compander index stays >= 0.
    std::vector<float> bumpy(n);
    for (int i = 0; i < n; i++) bumpy[i] = 30.f * std::sin(static_cast<float>(i) * .2f) - (i % 13 == 0 ? 60.f : 0.f);
    melod::noise_smooth_tuned(&f.look, bumpy.data(), out.data(), 0.f, 15, sums.data());
    melod::noise_smooth_tuned(&f.look, bumpy.data(), none.data(), 0.f, 0, sums.data());
    for (int i = 0; i < n; i++) {
        EXPECT_GE(out[i], 0.f) << i;
        EXPECT_LE(out[i], none[i]) << i;
    }
}

TEST(PsyMasks, SilentBlockGivesThePlacedThreshold) {
    PsyFixture f;
    std::vector<float> log_fft(f.n, -250.f), tone(f.n), noise(f.n), mask(f.n);
    melod::tone_mask(&f.look, log_fft.data(), tone.data(), -9999.f, -250.f);
    for (int i = 0; i < f.n; i++) EXPECT_EQ(tone[i], f.look.ath[i] + f.setting.ath_min_db) << i;

    melod::noise_mask(&f.look, log_fft.data(), noise.data());
    for (int i = 0; i < f.n; i++) EXPECT_TRUE(std::isfinite(noise[i]));
    melod::mix_masks(&f.look, noise.data(), tone.data(), 1, mask.data());
    for (int i = 0; i < f.n; i++) {
        const float v = std::min(noise[i] + f.look.noise_offset[1][i], f.setting.noise_ceiling_db);
        EXPECT_EQ(mask[i], std::max(v, tone[i] + f.setting.tone_master_db[1]));
    }
}

TEST(PsyMasks, ToneSpreadsAroundAPeak) {
    PsyFixture f;
    std::vector<float> log_fft(f.n, -200.f), tone(f.n);
    const int peak = 93;  // about 2 kHz
    log_fft[peak] = -10.f;
    melod::tone_mask(&f.look, log_fft.data(), tone.data(), -10.f, -10.f);
    const float floor_at_peak = f.look.ath[peak] - 110.f;
    EXPECT_GT(tone[peak], floor_at_peak + 20.f);
    EXPECT_LE(tone[peak], -10.f + f.setting.tone_peak_limit_db + .01f);
    // Masking falls away from the tone: lower below and well above.
    EXPECT_LT(tone[peak / 2], tone[peak]);
    EXPECT_LT(tone[peak * 4], tone[peak]);
    for (int i = 0; i < f.n; i++) EXPECT_GE(tone[i], f.look.ath[i] - 110.f) << i;
    EXPECT_EQ(tone[f.n - 1], f.look.ath[f.n - 1] - 110.f);
}

// The tone mask (registers and whole-width fills in the chase) against its
// construction as first written, bit for bit, over block lengths and rates
// and over spectra that exercise the chase: noise, a few tones, plateaus of
// equal values (ties at every step), a jagged comb and silence.
TEST(PsyMasks, ToneMaskMatchesThePlainConstruction) {
    struct Case {
        int n, rate;
    };
    const Case cases[] = {{32, 8000}, {128, 22050}, {128, 44100}, {1024, 44100}, {1024, 48000}, {2048, 96000}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> db(-140.f, 0.f), unit(0.f, 1.f);
    for (const Case &c : cases) {
        PsyFixture f(c.n, c.rate);
        for (int kind = 0; kind < 5; kind++)
            for (int round = 0; round < 6; round++) {
                std::vector<float> log_fft(f.n);
                for (int i = 0; i < f.n; i++) {
                    switch (kind) {
                        case 0: log_fft[i] = db(rng); break;
                        case 1: log_fft[i] = unit(rng) < .02f ? db(rng) * .2f : -200.f; break;
                        case 2: log_fft[i] = -12.f * static_cast<float>(static_cast<int>(unit(rng) * 4.f) + i / 97); break;
                        case 3: log_fft[i] = (i % 3 == 0 ? -20.f : -70.f) - .01f * static_cast<float>(i); break;
                        default: log_fft[i] = -250.f; break;
                    }
                }
                const float global = round < 3 ? -5.f * static_cast<float>(round) : db(rng) * .3f;
                const float local = global - 10.f * unit(rng);
                std::vector<float> fast(f.n), plain(f.n);
                melod::tone_mask_plain(&f.look, log_fft.data(), plain.data(), global, local);
                melod::tone_mask(&f.look, log_fft.data(), fast.data(), global, local);
                ASSERT_EQ(std::memcmp(fast.data(), plain.data(), sizeof(float) * f.n), 0)
                    << "n " << c.n << " rate " << c.rate << " kind " << kind << " round " << round;
            }
    }
}

TEST(PsyPeak, DecaysPerBlockAndStopsAtTheFloor) {
    vorbis_info vi{};
    melod::codec_setup ci{};
    vorbis_dsp vd{};
    vi.rate = 44100;
    vi.setup = &ci;
    vd.info = &vi;
    ci.block_sizes[0] = 256, ci.block_sizes[1] = 2048;
    ci.psy_global.peak_decay_db_per_sec = -6.f;
    vd.cur_w = 1;
    EXPECT_FLOAT_EQ(melod::peak_decay(0.f, &vd), -6.f * 1024.f / 44100.f);
    vd.cur_w = 0;
    EXPECT_FLOAT_EQ(melod::peak_decay(-20.f, &vd), -20.f - 6.f * 128.f / 44100.f);
    EXPECT_EQ(melod::peak_decay(-9999.f, &vd), -9999.f);
    ci.psy_global.peak_decay_db_per_sec = -1e9f;
    EXPECT_EQ(melod::peak_decay(100.f, &vd), -9999.f);
}

}  // namespace
