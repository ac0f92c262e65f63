// The corpus generator's signal processing: resampler pass and stop band,
// loudness of sines at several rates, gating, the limiter's true-peak
// ceiling, and the sampler's band-limited transposition.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/corpus/dynamics.h"
#include "tools/corpus/loudness.h"
#include "tools/corpus/resample.h"
#include "tools/corpus/rng.h"
#include "tools/corpus/sampler.h"

namespace {

std::vector<float> sine(double hz, double amp, int rate, double seconds) {
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate));
    return x;
}

// RMS in dB over the middle half (away from the edges).
double rms_db(const std::vector<float> &x) {
    double e = 0;
    const size_t a = x.size() / 4, b = 3 * x.size() / 4;
    for (size_t i = a; i < b; ++i) e += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(e / (b - a) + 1e-30);
}

TEST(CorpusResample, PassBandAndStopBand) {
    struct Case {
        int from, to;
        double hz;
        double want_db;  // output RMS; a 0 dBFS sine has -3.01
        double tol;
    };
    const Case cases[] = {
        {44100, 48000, 1000, -3.01, 0.01}, {44100, 48000, 19500, -3.01, 0.02}, {44100, 96000, 15000, -3.01, 0.01},
        {44100, 22050, 9500, -3.01, 0.02}, {44100, 8000, 3500, -3.01, 0.02},  {44100, 11025, 4800, -3.01, 0.02},
        // Stop band: tones above the output's Nyquist frequency vanish.
        {44100, 22050, 12000, -100, 12},   {44100, 8000, 5000, -100, 12},      {44100, 32000, 17000, -100, 12},
        {48000, 44100, 22600, -100, 12},
    };
    for (const Case &c : cases) {
        const auto y = corpus::resample(sine(c.hz, 1.0, c.from, 0.5), c.from, c.to);
        EXPECT_EQ(y.size(), static_cast<size_t>(std::lround(0.5 * c.to)));
        const double got = rms_db(y);
        if (c.want_db > -50) EXPECT_NEAR(got, c.want_db, c.tol) << c.from << "->" << c.to << " " << c.hz;
        else EXPECT_LT(got, c.want_db + c.tol) << c.from << "->" << c.to << " " << c.hz;
    }
}

TEST(CorpusLoudness, SinesAtEveryRate) {
    // A full-scale 997 Hz sine in one channel of a mono file reads -3.01
    // LUFS; in both channels of a stereo file 0.0; at -20 dBFS, -20. (The
    // bilinear shelf is 0.04 dB off at 1 kHz at 16 kHz.)
    for (int rate : {8000, 16000, 44100, 48000, 96000}) {
        const auto s = sine(997, 1.0, rate, 3);
        EXPECT_NEAR(corpus::measure_loudness({s}, rate).integrated, -3.01, 0.05) << rate;
        EXPECT_NEAR(corpus::measure_loudness({s, s}, rate).integrated, 0.0, 0.05) << rate;
        const auto q = sine(997, 0.1, rate, 3);
        EXPECT_NEAR(corpus::measure_loudness({q, q}, rate).integrated, -20.0, 0.05) << rate;
    }
}

TEST(CorpusLoudness, GatesSilenceAndMeasuresRange) {
    const int rate = 48000;
    auto loud = sine(997, 0.1, rate, 10);   // -23.01 LUFS mono
    auto quiet = sine(997, 0.01, rate, 10); // -43.01
    std::vector<float> x = loud;
    x.resize(x.size() + 10 * rate, 0.0f);  // ten seconds of silence: gated away (else -26)
    EXPECT_NEAR(corpus::measure_loudness({x}, rate).integrated, -23.01, 0.1);
    std::vector<float> y = loud;
    y.insert(y.end(), quiet.begin(), quiet.end());
    const corpus::Loudness l = corpus::measure_loudness({y}, rate);
    EXPECT_NEAR(l.range, 20.0, 0.5);  // both halves above the -20 LU relative gate
    // Six channels: the LFE does not count, the rears weigh 1.41.
    const auto s = sine(997, 0.1, rate, 3);
    const std::vector<float> z(s.size(), 0.0f);
    EXPECT_NEAR(corpus::measure_loudness({z, z, z, z, z, s}, rate).integrated, -200, 1e-9);
    EXPECT_NEAR(corpus::measure_loudness({z, z, z, s, z, z}, rate).integrated, -23.01 + 10 * std::log10(1.41), 0.05);
}

TEST(CorpusDynamics, LimiterKeepsTruePeakUnderTheCeiling) {
    const int rate = 44100;
    corpus::Rng rng(7);
    std::vector<std::vector<float>> ch(2, std::vector<float>(rate * 2));
    for (size_t i = 0; i < ch[0].size(); ++i) {
        const double burst = (i / 4410) % 3 == 0 ? 3.0 : 0.5;  // loud bursts
        ch[0][i] = static_cast<float>(burst * std::sin(2 * M_PI * 11025.0 * i / rate + 0.4) + 0.1 * rng.gauss());
        ch[1][i] = static_cast<float>(0.3 * rng.gauss());
    }
    corpus::limit(-1.0, 0.05, rate, &ch);
    for (const auto &c : ch) EXPECT_LE(20 * std::log10(corpus::true_peak(c)), -1.0 + 1e-6);
    // Quiet passages are left almost alone once released.
    EXPECT_GT(std::fabs(ch[0][rate + 2205]), 0.0f);
    // 16-bit conversion is seeded: the same seed gives the same samples.
    EXPECT_EQ(corpus::to_pcm16(ch, 3), corpus::to_pcm16(ch, 3));
    EXPECT_NE(corpus::to_pcm16(ch, 3), corpus::to_pcm16(ch, 4));
}

TEST(CorpusSampler, TransposesWithoutAliasing) {
    // A looped sample of a 6 kHz sine played at 1.25 and at 4 times its
    // speed: at 7.5 kHz it keeps its level; at 24 kHz, above the output's
    // Nyquist frequency, it would fold back to 20.1 kHz, so the
    // interpolation must remove it.
    const int rate = 44100;
    const auto src = sine(6000, 0.5, rate, 1.0);
    for (double step : {1.25, 4.0}) {
        corpus::Voice v;
        v.data[0] = src.data();
        v.start = 0;
        v.end = src.size();
        v.loop_start = 0;
        v.loop_end = 44100;  // a whole number of periods
        v.loop_mode = 1;
        v.step = step;
        v.env.release = 0.01;
        v.on = 0;
        v.off = rate;
        std::vector<float> l(rate, 0.0f), r(rate, 0.0f);
        corpus::render_voice(v, rate, &l, &r);
        if (step < 2) EXPECT_NEAR(rms_db(l), rms_db(src), 0.1);
        else EXPECT_LT(rms_db(l), rms_db(src) - 70);  // 24 kHz: gone rather than folded to 20.1 kHz
    }
}

}  // namespace
