// Checks the tone curves of a look against their plain construction (every
// curve laid over all bins), bit for bit, for synthetic settings and for the
// settings of every template the linked build offers.
#ifndef MELOD_TESTS_TONE_CURVES_CHECK_H
#define MELOD_TESTS_TONE_CURVES_CHECK_H

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codec/analysis/psy_internal.h"
#include "codec/core/codec_setup.h"
#include "melod/encode.h"

namespace testing_support {

inline ::testing::AssertionResult same_tone_curves(int n, int rate, const melod::psy_setting &s) {
    const float bin_hz = static_cast<float>(.5 * rate / n);
    float ***fast = melod::tone_curves_setup(n, bin_hz, s.tone_band_db, s.tone_centre_boost_db,
                                             s.tone_centre_decay_db);
    float ***plain = melod::tone_curves_setup_plain(n, bin_hz, s.tone_band_db, s.tone_centre_boost_db,
                                                    s.tone_centre_decay_db);
    std::string difference;
    for (int b = 0; b < 17 && difference.empty(); b++)
        for (int m = 0; m < melod::kToneCurveLevels && difference.empty(); m++)
            if (std::memcmp(fast[b][m], plain[b][m], sizeof(float) * melod::kToneCurveLength) != 0)
                difference = "band " + std::to_string(b) + " level " + std::to_string(m);
    melod::tone_curves_release(fast);
    melod::tone_curves_release(plain);
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference << " differs at n " << n << " rate " << rate;
}

// Every look of every template at a range of rates and qualities, then
// random settings at every block length and at odd rates.
inline void check_tone_curves_of_all_setups() {
    const int rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
    for (int rate : rates)
        for (int channels = 1; channels <= 2; channels++)
            for (int q = -1; q <= 10; q++) {
                vorbis_info vi;
                vorbis_info_init(&vi);
                if (vorbis_encode_init_vbr(&vi, channels, rate, q * .1f) == 0) {
                    const melod::codec_setup *ci = melod::setup_of(&vi);
                    for (int k = 0; k < ci->psy_count && k < 4; k++) {
                        const melod::psy_setting *s = ci->psy[k];
                        if (!s) continue;
                        const int n = ci->block_sizes[s->long_block ? 1 : 0] / 2;
                        EXPECT_TRUE(same_tone_curves(n, rate, *s)) << "quality " << q << " look " << k;
                    }
                }
                vorbis_info_clear(&vi);
            }
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> db(-30.f, 10.f), boost(-6.f, 6.f), decay(-1.f, 1.f);
    const int odd_rates[] = {6000, 12345, 44100, 50000, 192000};
    for (int n = 32; n <= 4096; n *= 2)
        for (int rate : odd_rates) {
            melod::psy_setting s{};
            for (float &v : s.tone_band_db) v = db(rng);
            s.tone_centre_boost_db = boost(rng);
            s.tone_centre_decay_db = decay(rng);
            EXPECT_TRUE(same_tone_curves(n, rate, s));
        }
}

}  // namespace testing_support

#endif
