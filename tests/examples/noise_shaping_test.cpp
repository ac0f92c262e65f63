// The 16-bit output stage of melod-decode: the shaping filter and the shaped
// rounding (noise moved out of 1-6 kHz, silence kept, clipping contained).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "examples/noise_shaping.h"
#include "examples/shaping_stage.h"

namespace {

// Gain in dB of the filter taps g at one frequency, from the sum of g[k] * e^(-2 pi i k hz /
// rate). A filter of the single tap 1 gives a sum of 1, which is 0 dB.
double response_db(const std::vector<double> &g, double hz, int rate) {
    std::complex<double> sum = 0;
    for (size_t k = 0; k < g.size(); ++k) sum += g[k] * std::polar(1.0, -2 * M_PI * hz / rate * static_cast<double>(k));
    return 20 * std::log10(std::abs(sum));
}

// Error power of `out` against `in` (in 16-bit steps) in a band, from a
// plain DFT over the whole signal.
double band_error_db(const std::vector<float> &in, const std::vector<int16_t> &out, int rate, double lo, double hi) {
    const size_t n = in.size();
    double power = 0;
    // For 4096 samples at 44100 Hz, 1500 Hz falls on bin 139 and 6000 Hz on bin 557. Only every
    // third bin is summed, to save time, so the result is good for comparing signals over the same
    // band, not as a total power.
    for (size_t bin = static_cast<size_t>(lo * n / rate); bin < static_cast<size_t>(hi * n / rate); bin += 3) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += (out[i] - in[i] * 32768.0) * std::polar(1.0, -2 * M_PI * static_cast<double>(bin * i) / n);
        }
        power += std::norm(sum);
    }
    // The small addend keeps the logarithm finite when there is no error at all: the result is
    // then -300 dB.
    return 10 * std::log10(power + 1e-30);
}

TEST(NoiseShaping, FilterFollowsTheThresholdInQuiet) {
    struct Case { int rate; double quiet_hz, loud_hz; };
    // Noise should be low at quiet_hz and may be high at loud_hz. At 8000 Hz nothing exists above
    // 4000 Hz, so there the noise has to go below the sensitive band, to 300 Hz.
    for (const Case c : {Case{44100, 3500, 20000}, Case{48000, 3500, 21000}, Case{8000, 3300, 300},
                         Case{96000, 3500, 40000}}) {
        SCOPED_TRACE(c.rate);
        const std::vector<double> g = examples::shaping_filter(c.rate);
        ASSERT_EQ(g.size(), 12u);
        // The first tap weighs the present sample's own rounding error, which cannot be altered;
        // the other 11 weigh the errors before it.
        EXPECT_EQ(g[0], 1.0);
        const double quiet = response_db(g, c.quiet_hz, c.rate), loud = response_db(g, c.loud_hz, c.rate);
        EXPECT_LT(quiet, -3.0);
        EXPECT_GT(loud, 1.0);
        EXPECT_GT(loud - quiet, 10.0);
        // Minimum phase with a leading 1: the mean log response is 0 (within
        // what 12 taps reach).
        double mean = 0;
        // 512 evenly spaced points between 0 and half the rate: at 44100 Hz they run from about
        // 21.5 Hz to 22028 Hz.
        for (int i = 0; i < 512; ++i) mean += response_db(g, (i + 0.5) * c.rate / 1024.0, c.rate);
        EXPECT_NEAR(mean / 512, 0.0, 0.5);
    }
}

TEST(NoiseShaping, MovesTheRoundingNoiseOutOfTheSensitiveBand) {
    const int rate = 44100, n = 4096;
    std::vector<float> in(n);
    // Two tones with peaks of about 10.8 and 3.6 steps of the 16-bit output: far from clipping,
    // which the error bound below relies on.
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(3.3e-4 * std::sin(0.0371 * i) + 1.1e-4 * std::sin(0.413 * i));
    const float *planes[] = {in.data()};
    std::vector<int16_t> shaped(n), plain(n);
    examples::NoiseShaper shaper(rate, 1);
    shaper.convert(planes, n, shaped.data());
    double bound = 0;
    // The output differs from the input by the last 12 rounding errors weighted with the taps.
    // Without clipping each error is at most half a step, so the difference cannot exceed half the
    // sum of the taps' magnitudes.
    for (double c : shaper.filter()) bound += std::fabs(c) * 0.5;
    for (int i = 0; i < n; ++i) {
        // The unshaped counterpart: each sample is rounded on its own, with no error passed on.
        plain[i] = static_cast<int16_t>(std::lround(in[i] * 32768.0));
        ASSERT_LE(std::fabs(shaped[i] - in[i] * 32768.0), bound + 1e-9) << i;
    }
    const double shaped_mid = band_error_db(in, shaped, rate, 1500, 6000);
    const double plain_mid = band_error_db(in, plain, rate, 1500, 6000);
    EXPECT_LT(shaped_mid, plain_mid - 5.0);
    // Shaping lowers the noise in one band by raising it in another, so the top band must come out
    // worse than with plain rounding.
    EXPECT_GT(band_error_db(in, shaped, rate, 16000, 22000), band_error_db(in, plain, rate, 16000, 22000));
}

TEST(NoiseShaping, KeepsSilenceAndContainsClipping) {
    const int n = 600;
    std::vector<float> left(n, 0.0f), right(n, 0.0f);
    // Both channels are disturbed over the same 100 samples. The left jumps between the extremes,
    // while the right holds infinity at every third sample and NaN at the others, none of which
    // can be rounded.
    for (int i = 100; i < 200; ++i) {
        left[i] = i % 2 ? 4.0f : -4.0f;  // far beyond full scale
        right[i] = i % 3 ? NAN : INFINITY;
    }
    const float *planes[] = {left.data(), right.data()};
    std::vector<int16_t> out(2 * n);
    examples::NoiseShaper shaper(48000, 2);
    shaper.convert(planes, n, out.data());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        if (i >= 100 && i < 200) {
            EXPECT_EQ(out[2 * i], i % 2 ? 32767 : -32768);
        } else {
            EXPECT_EQ(out[2 * i], 0);  // clipping passes no error on into the silence after it
        }
        // Non-finite samples count as silence, so this channel is 0 throughout; the left channel's
        // clipping must not reach it either.
        EXPECT_EQ(out[2 * i + 1], 0);
    }
}

// The shaped rounding written plainly, one sample after another: the
// definition the fast paths must match bit for bit.
std::vector<int16_t> reference_shaping(const std::vector<std::vector<float>> &channels, int rate) {
    const std::vector<double> g = examples::shaping_filter(rate);
    const size_t n = channels[0].size(), count = channels.size();
    std::vector<int16_t> out(n * count);
    for (size_t ch = 0; ch < count; ++ch) {
        std::vector<double> err(g.size() - 1, 0.0);  // newest first
        for (size_t i = 0; i < n; ++i) {
            const float x = channels[ch][i];
            // Only the input of a non-finite sample is replaced by 0. The errors kept from earlier
            // samples are still added, so its output need not be 0.
            double wanted = std::isfinite(x) ? static_cast<double>(x) * 32768.0 : 0.0;
            // err[0] belongs to the sample just before and is weighted by g[1], err[1] by g[2] and
            // so on; g[0] is the fixed 1 of the present error.
            for (size_t k = 0; k < err.size(); ++k) wanted += g[k + 1] * err[k];
            const double rounded = std::clamp(std::floor(wanted + 0.5), -32768.0, 32767.0);
            const double diff = rounded - wanted;
            // An error above half a step comes from clipping and is replaced by 0, or it would
            // push the following samples off. A wanted 32770 gives 32767 and an error of -3, which
            // is dropped; 32767.4 gives 32767 and -0.4, which is kept.
            err.insert(err.begin(), std::fabs(diff) <= 0.5 ? diff : 0.0);
            err.pop_back();
            out[i * count + ch] = static_cast<int16_t>(rounded);
        }
    }
    return out;
}

// Signals that reach every branch: quiet and loud noise, exact half steps,
// clipping, non-finite values, silence.
std::vector<std::vector<float>> test_signal(size_t channels, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<std::vector<float>> out(channels, std::vector<float>(n));
    for (size_t ch = 0; ch < channels; ++ch) {
        for (size_t i = 0; i < n; ++i) {
            // The signal has eight equal parts, each of another kind, and every channel starts one
            // kind further on, so the channels of a frame differ in kind. With 20000 frames, frame
            // 2500 begins kind 1 on channel 0 and kind 2 on channel 1.
            const size_t part = (i * 8 / n + ch) % 8;
            float x = 0.0f;
            switch (part) {
                case 0: x = 2e-4f * noise(rng); break;
                case 1: x = 0.9f * noise(rng); break;
                // A whole number plus a half, such as 12.5 / 32768, which scales back to exactly
                // 12.5 and so tests the direction of rounding.
                case 2: x = static_cast<float>(std::floor(noise(rng) * 300) + 0.5) / 32768.0f; break;
                case 3: x = 1.5f * noise(rng); break;
                case 4: x = i % 97 == 0 ? NAN : i % 89 == 0 ? -INFINITY : 0.3f * noise(rng); break;
                case 5: x = 0.0f; break;
                case 6: x = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 0.999); break;
                default: x = 1e-6f * noise(rng); break;
            }
            out[ch][i] = x;
        }
    }
    return out;
}

// The rounding step on its edges: half steps, the ends of the range (where
// clipping passes on no error), values whose half-step sum rounds up to an
// integer, huge values.
TEST(NoiseShaping, RoundingStepMatchesItsDefinition) {
    // Adding 0.5 to 0.5 - 0x1p-54 gives 1.0 in double arithmetic, so the definition rounds this
    // value to 1 although it lies below the half. At the ends, 32767.5 still keeps its error of
    // -0.5 and -32768.5 its 0.5, while 32768.0 and -32768.51 are clipped by more than half a step
    // and keep 0.
    const double values[] = {0.0, 0.5, -0.5, 1.5, -1.5, 0.49999999999999994, 0.5 - 0x1p-54, 1.5 - 0x1p-53,
                             -0.5 - 0x1p-54, 32766.5, 32766.6, 32767.0, 32767.49, 32767.5, 32768.0, -32768.0,
                             -32768.5, -32768.51, -32769.0, 1e30, -1e30, 123.25, -7.75, 1e-300};
    for (const bool floor_instruction : {false, true}) {
        if (floor_instruction && !examples::NoiseShaper::floor_instruction_available()) continue;
        for (const double wanted : values) {
            // Hexadecimal output tells apart values that differ only in the last bit.
            SCOPED_TRACE(testing::Message() << std::hexfloat << wanted << (floor_instruction ? " floor" : " portable"));
            const double rounded = std::clamp(std::floor(wanted + 0.5), -32768.0, 32767.0);
            const double diff = rounded - wanted;
            // No rounding error can be -99, so a call that leaves the error unset fails the check.
            double error = -99;
            EXPECT_EQ(examples::shaped_rounding(wanted, &error, floor_instruction), rounded);
            EXPECT_EQ(error, std::fabs(diff) <= 0.5 ? diff : 0.0);
        }
    }
}

// Both roundings (with the processor's floor instruction, where it has one,
// and the portable one) and the threaded stage give the reference bytes.
// The long stereo case hands the stage's worker many blocks.
TEST(NoiseShaping, FastPathsGiveTheReferenceBytes) {
    struct Case {
        size_t channels;
        int rate;
        size_t frames;
    };
    // Channel counts of 1, 2, 3 and 6 cover odd and even numbers, and two rates give two different
    // filters for each.
    const Case cases[] = {{1, 44100, 20000}, {1, 8000, 20000}, {2, 44100, 20000}, {2, 8000, 20000},
                          {3, 44100, 20000}, {3, 8000, 20000}, {6, 44100, 20000}, {6, 8000, 20000},
                          {2, 48000, 400000}};
    for (const Case &c : cases) {
        const size_t channels = c.channels, n = c.frames;
        const int rate = c.rate;
        SCOPED_TRACE(testing::Message() << channels << " channels at " << rate << ", " << n << " frames");
        // The seed follows from the row, so each row has its own signal and a failure can be
        // repeated.
        const auto signal = test_signal(channels, n, static_cast<unsigned>(channels * 7 + rate));
        const std::vector<int16_t> expected = reference_shaping(signal, rate);
        std::vector<const float *> planes(channels);
        // In blocks of changing size, so that the kept errors carry over.
        examples::NoiseShaper with_floor(rate, static_cast<int>(channels));
        // A shaper carries its past errors from one call to the next, so each path needs an object
        // of its own; sharing one would mix their errors.
        examples::NoiseShaper portable(rate, static_cast<int>(channels));
        const bool floor_instruction = examples::NoiseShaper::floor_instruction_available();
        std::vector<int16_t> got(n * channels), got_portable(n * channels);
        std::vector<uint8_t> staged;
        // The stage may call this from its worker, so `staged` is read only after finish() has
        // returned.
        auto sink = [&staged](const uint8_t *bytes, size_t count) {
            staged.insert(staged.end(), bytes, bytes + count);
            return true;
        };
        examples::ShapingStage threaded(rate, static_cast<int>(channels), sink, true);
        // Sizes run 1, 4, 13, 40, 121, 364, 1093, 3280, 1655 and so on. The added 1 keeps a size
        // from being 0, with which the loop would never advance; the last block is cut to what is
        // left.
        for (size_t start = 0, block = 1; start < n; start += block, block = block * 3 % 4093 + 1) {
            block = std::min(block, n - start);
            for (size_t ch = 0; ch < channels; ++ch) planes[ch] = signal[ch].data() + start;
            with_floor.convert(planes.data(), static_cast<long>(block), got.data() + start * channels,
                               floor_instruction);
            portable.convert(planes.data(), static_cast<long>(block), got_portable.data() + start * channels, false);
            ASSERT_TRUE(threaded.push(planes.data(), static_cast<long>(block)));
        }
        ASSERT_TRUE(threaded.finish());
        ASSERT_EQ(got, expected);
        ASSERT_EQ(got_portable, expected);
        // The stage delivers bytes, two per sample with the low one first, and finish() must have
        // passed on the last partial block as well.
        ASSERT_EQ(staged.size(), 2 * expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(static_cast<int16_t>(staged[2 * i] | staged[2 * i + 1] << 8), expected[i]) << i;
        }
    }
}

TEST(NoiseShaping, StageStopsAtAFailedWrite) {
    const auto signal = test_signal(2, 4096, 3);
    const float *planes[] = {signal[0].data(), signal[1].data()};
    for (const bool threaded : {false, true}) {
        int writes = 0;
        // The sink accepts two writes and refuses the third.
        examples::ShapingStage stage(44100, 2, [&writes](const uint8_t *, size_t) { return ++writes < 3; }, threaded);
        bool accepted = true;
        // A threaded stage may learn of the failure some blocks after it happened, so up to 50
        // pushes are allowed before one is refused. finish() must report it in either case, and
        // the count of 3 shows that nothing was written after the refusal.
        for (int i = 0; i < 50 && accepted; ++i) accepted = stage.push(planes, 4096);
        EXPECT_FALSE(stage.finish());
        EXPECT_EQ(writes, 3);
    }
}

}  // namespace
