// Mode setup: template search, defaults, and the expansion into a codec
// configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/core/codec_setup.h"
#include "codec/setup/tables/setup_tables.h"
#include "codec/setup/templates.h"
#include "melod/encode.h"

namespace {

using melod::codec_setup;
using melod::setup_of;

// Checks how a quality or bitrate request becomes a codec configuration, which happens in two
// steps. The setup_vbr and setup_managed calls pick a template and a fractional position in it and
// store both in highlevel; vorbis_encode_setup_init then expands that choice into block sizes,
// floors, residues, books and psychoacoustic records, and locks the setup. vorbis_encode_init and
// vorbis_encode_init_vbr do both steps in one call. Tests read the results through Info::ci(), and
// options have to be changed between the two steps.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    codec_setup *ci() { return setup_of(&vi); }
};

// The setting is a position among the template's quality points: the whole part names a point, the
// fraction the way to the next. Quality is first raised by 0.00001, so 0.5 with points 0.1 apart
// gives 5.0001. At 22050 Hz, quality 0.0 lies 0.10001 above the first point at -0.1, and the next
// point is 0.15 away, which gives about 0.6667.
TEST(ModeSetup, QualitySearch) {
    struct Case {
        long channels, rate;
        float quality;
        const melod::setup_template *want;
        double setting;
    };
    // Rates need not match a template exactly: 40000 and 50000 Hz both land in the 44 family. Only
    // two-channel requests get a coupled template here. Qualities -0.1 and 0.0 give the same
    // position in different templates.
    const Case cases[] = {
        {2, 44100, 0.0f, &melod::template_44_coupled, 0.0001},
        {2, 44100, 1.0f, &melod::template_44_coupled, 9.999},  // 1.0 becomes 0.9999
        {2, 44100, -0.1f, &melod::template_44_coupled_low, 0.0001},
        {1, 44100, 0.5f, &melod::template_44, 5.0001},
        {6, 48000, 0.3f, &melod::template_44, 3.0001},
        {2, 50000, 0.3f, &melod::template_44_coupled, 3.0001},
        {2, 40000, 0.3f, &melod::template_44_coupled, 3.0001},
        {2, 26000, 0.3f, &melod::template_32_coupled, 3.0001},
        {2, 22050, 0.0f, &melod::template_22_coupled, 0.0 + 0.10001 / 0.15},
        {1, 19000, 0.5f, &melod::template_22, 2.00002},
        {2, 15000, 0.5f, &melod::template_16_coupled, 2.00002},
        {2, 9000, 0.5f, &melod::template_11_coupled, 1.50001},
        {1, 8000, 0.5f, &melod::template_8, 1.50001},
        {2, 96000, 0.5f, &melod::template_high_coupled, 5.0001},
        {3, 96000, -0.1f, &melod::template_high_low, 0.0001},
        {2, 7999, 0.2f, &melod::template_below8_coupled, 1.20001},
        {1, 1, 0.2f, &melod::template_below8, 1.20001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz q " << c.quality);
        Info info;
        ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, c.channels, c.rate, c.quality), 0);
        EXPECT_EQ(info.ci()->highlevel.template_, c.want);
        // The tolerance absorbs the float rounding of the quality, yet is smaller than the 0.0001
        // offset in rows such as 5.0001, so losing that offset would still fail.
        EXPECT_NEAR(info.ci()->highlevel.base_setting, c.setting, 2e-5);
        EXPECT_EQ(info.vi.channels, c.channels);
        EXPECT_EQ(info.vi.rate, c.rate);
    }
}

TEST(ModeSetup, RefusedRequests) {
    struct Case {
        const char *what;
        long channels, rate, max, nominal, min;
        float quality;  // NaN: a bitrate request
        int want;
    };
    // NaN selects the managed call in the loop below, so a NaN quality cannot be a table row and
    // gets its own block after the loop.
    const float bitrate = std::numeric_limits<float>::quiet_NaN();
    // Bitrates are judged per channel: 600000 over two channels is 300000 each, above the highest
    // point, and 20000 is 10000 each, below the lowest. Zero and negative rates count as not
    // given. One row expects success, since a quality that is too high is clamped and not refused.
    const Case cases[] = {
        {"bitrate at 96 kHz", 2, 96000, -1, 128000, -1, bitrate, MELOD_EIMPL},
        {"per-channel bitrate above the points", 2, 44100, -1, 600000, -1, bitrate, MELOD_EIMPL},
        {"per-channel bitrate below the points", 2, 44100, -1, 20000, -1, bitrate, MELOD_EIMPL},
        {"no bitrate given", 2, 44100, 0, -1000, -1, bitrate, MELOD_EINVAL},
        {"rate above every template", 2, 250000, 0, 0, 0, 0.5f, MELOD_EIMPL},
        {"quality above 1 is held at the top", 2, 44100, 0, 0, 0, 5.0f, 0},
        {"quality below -0.1", 2, 44100, 0, 0, 0, -0.2f, MELOD_EIMPL},
        {"infinite quality", 2, 44100, 0, 0, 0, -std::numeric_limits<float>::infinity(), MELOD_EIMPL},
        {"no channels", 0, 44100, 0, 0, 0, 0.5f, MELOD_EINVAL},
        {"no rate", 2, 0, 0, 0, 0, 0.5f, MELOD_EINVAL},
        {"too many channels", 256, 44100, 0, 0, 0, 0.5f, MELOD_EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Info info;
        const int ret = std::isnan(c.quality)
                            ? vorbis_encode_setup_managed(&info.vi, c.channels, c.rate, c.max, c.nominal, c.min)
                            : vorbis_encode_setup_vbr(&info.vi, c.channels, c.rate, c.quality);
        EXPECT_EQ(ret, c.want);
        // A refused request must leave no template behind, so that the expansion step has nothing
        // to work on and refuses as well.
        if (ret) {
            EXPECT_EQ(info.ci()->highlevel.template_, nullptr);
            EXPECT_EQ(vorbis_encode_setup_init(&info.vi), MELOD_EINVAL);
        }
    }
    {
        Info info;
        EXPECT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, std::numeric_limits<float>::quiet_NaN()),
                  MELOD_EIMPL);
    }
    // Without vorbis_info_init there is no codec setup behind the info, and both steps have to
    // notice that before using it.
    vorbis_info bare{};
    EXPECT_EQ(vorbis_encode_setup_vbr(&bare, 2, 44100, 0.5f), MELOD_EINVAL);
    EXPECT_EQ(vorbis_encode_setup_init(&bare), MELOD_EINVAL);
}

TEST(ModeSetup, ManagedRequests) {
    struct Case {
        long max, nominal, min;
        double setting;
    };
    // A missing nominal rate is derived from the other limits. In the second row 140000 per
    // channel is 12000 past point 8 at 128000, and the next point is 32000 further on, which gives
    // 8.375.
    const Case cases[] = {
        {-1, 128000, -1, 4.0},              // 64000 per channel: exactly point 4
        {320000, -1, -1, 8.0 + 12000 / 32000.0},  // 0.875 x max = 280000, 140000 per channel
        {-1, -1, 96000, 2.0},               // min only: 48000 per channel
    };
    for (const Case &c : cases) {
        Info info;
        ASSERT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, c.max, c.nominal, c.min), 0);
        const auto &hi = info.ci()->highlevel;
        EXPECT_EQ(hi.template_, &melod::template_44_coupled);
        // Bitrate positions carry no small offset, unlike quality positions, so the comparison can
        // be exact.
        EXPECT_DOUBLE_EQ(hi.base_setting, c.setting);
        EXPECT_EQ(hi.managed, 1);
        EXPECT_EQ(hi.bitrate_hard_min, c.min);
        EXPECT_EQ(hi.bitrate_hard_max, c.max);
        // The average limits keep the nominal rate as requested, including -1. A rate derived from
        // the maximum or minimum serves only to find the position.
        EXPECT_EQ(hi.bitrate_average_low, c.nominal);
        EXPECT_EQ(hi.bitrate_average_high, c.nominal);
        EXPECT_EQ(hi.bitrate_average_window, 4.0);
        EXPECT_EQ(hi.bitrate_average_window_center, 0.5);
        EXPECT_EQ(hi.bitrate_hard_window, 2.0);
    }
}

TEST(ModeSetup, ManagedStereoAt128k) {
    Info info;
    ASSERT_EQ(vorbis_encode_init(&info.vi, 2, 44100, -1, 128000, -1), 0);
    codec_setup *ci = info.ci();
    EXPECT_EQ(ci->highlevel.base_setting, 4.0);
    EXPECT_EQ(ci->block_sizes[0], 256);
    EXPECT_EQ(ci->block_sizes[1], 2048);
    EXPECT_DOUBLE_EQ(ci->highlevel.lowpass_khz, 20.5);
    EXPECT_EQ(info.vi.bitrate_nominal, 128000);
    EXPECT_EQ(info.vi.bitrate_upper, -1);
    EXPECT_EQ(info.vi.bitrate_lower, -1);
    // This is the hard limit window of 2 seconds, not the averaging window of 4 seconds checked
    // next.
    EXPECT_EQ(info.vi.bitrate_window, 2);
    EXPECT_EQ(ci->bitrate.avg_window_sec, 4.0);
    EXPECT_EQ(ci->bitrate.avg_min, 128000);
    EXPECT_EQ(ci->bitrate.avg_max, 128000);
    EXPECT_EQ(ci->bitrate.avg_slew_down_max, -999999.0);
    EXPECT_EQ(ci->bitrate.avg_slew_up_max, 999999.0);
    EXPECT_EQ(ci->highlevel.locked, 1);
    // Managed coupling rows use each level's own point frequency.
    EXPECT_GE(ci->psy_global.stereo_point_khz[14], ci->psy_global.stereo_point_khz[0]);
}

// Quality 1.0 is lowered to 0.9999, giving position 9.999, so that the last point is only ever the
// upper end of a blend and no row past it is needed.
TEST(ModeSetup, QualityOnePointZeroStaysInsideTheTables) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 44100, 1.0f), 0);
    EXPECT_NEAR(info.ci()->highlevel.base_setting, 9.999, 1e-5);
    EXPECT_EQ(info.vi.bitrate_nominal, 499821);
    EXPECT_EQ(info.ci()->mode_count, 2);
}

TEST(ModeSetup, SingleBlockSizeBuildsShortItemsOnly) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 22050, 0.0f), 0);
    codec_setup *ci = info.ci();
    // With equal block sizes there is nothing to switch between, so one mode, mapping, floor and
    // residue are enough. Two psychoacoustic records remain, where a setup with two block sizes
    // has four.
    EXPECT_EQ(ci->block_sizes[0], 1024);
    EXPECT_EQ(ci->block_sizes[1], 1024);
    EXPECT_EQ(ci->mode_count, 1);
    EXPECT_EQ(ci->mapping_count, 1);
    EXPECT_EQ(ci->floor_count, 1);
    EXPECT_EQ(ci->residue_count, 1);
    EXPECT_EQ(ci->psy_count, 2);
}

TEST(ModeSetup, HighRateQualityOnly) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 96000, 0.5f), 0);
    // A negative nominal rate means that none is known. Bitrate requests at 96 kHz are refused for
    // the same template family, as the refused cases show.
    EXPECT_EQ(info.vi.bitrate_nominal, -2);
}

TEST(ModeSetup, ManyChannelsAreUncoupled) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 6, 44100, 0.4f), 0);
    codec_setup *ci = info.ci();
    EXPECT_EQ(ci->highlevel.template_, &melod::template_44);
    for (int m = 0; m < ci->mapping_count; ++m) {
        const auto *map = static_cast<const melod::mapping_setting *>(ci->mappings[m]);
        EXPECT_EQ(map->coupling_steps, 0);
        // Uncoupled channels use residue type 1; the coupled stereo setup below uses type 2, which
        // interleaves the channels.
        EXPECT_EQ(ci->residue_types[map->residue_of_submap[0]], 1);
    }
    // The fifteen entries are the packet levels of the bitrate manager, and here they must all
    // have the same limit for a given block size.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(ci->psy_global.lowpass_bins[0][i], 256);
        EXPECT_EQ(ci->psy_global.lowpass_bins[1][i], 2048);
    }
}

TEST(ModeSetup, ExpansionAtAFixedPoint) {
    // Stereo 44.1 kHz at quality 0.5 (position 5.0001).
    Info info;
    // The two steps are called separately here, with the same result as vorbis_encode_init_vbr.
    ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.5f), 0);
    ASSERT_EQ(vorbis_encode_setup_init(&info.vi), 0);
    codec_setup *ci = info.ci();
    EXPECT_EQ(ci->floor_count, 2);
    EXPECT_EQ(ci->mode_count, 2);
    EXPECT_EQ(ci->psy_count, 4);
    EXPECT_EQ(ci->residue_types[0], 2);
    const auto *short_floor = static_cast<const melod::floor1_setting *>(ci->floors[0]);
    const auto *long_floor = static_cast<const melod::floor1_setting *>(ci->floors[1]);
    // The second post is the end of the floor's range, half the block size: 128 for blocks of 256
    // and 1024 for blocks of 2048.
    EXPECT_EQ(short_floor->posts[1], 128);  // floor row 5
    EXPECT_EQ(long_floor->posts[1], 1024);  // floor row 7
    // The long floor's books follow the short floor's in the stream's list.
    const int short_books = melod::floor_book_sets[5].count;
    // A floor's book numbers index the stream's common list, so the long floor's numbers are
    // shifted by the number of short floor books. The list holds pointers to the static books,
    // which is why the next check compares addresses.
    EXPECT_EQ(long_floor->class_book[0], short_books);
    EXPECT_EQ(ci->books[short_books], melod::floor_book_sets[7].books[0]);

    // Block-size thresholds: global map 2.5 at point 5 blends rows 2 and 3.
    EXPECT_NEAR(ci->psy_global.attack_threshold_db[0], 11.0, 0.01);
    EXPECT_EQ(ci->psy_global.attack_threshold_db[5], 10.0f);  // bands 4..6 keep row 2
    EXPECT_EQ(ci->psy_global.peak_decay_db_per_sec, -6.0f);

    // Psychoacoustic records.
    const melod::psy_setting *p0 = ci->psy[0];
    // Records 0 and 1 belong to short blocks, 2 and 3 to long ones. Record 0 is the transient one
    // that the impulse option changes.
    const melod::psy_setting *p3 = ci->psy[3];
    EXPECT_EQ(p0->long_block, 0);
    EXPECT_EQ(p3->long_block, 1);
    // Position 5.0001 mixes a ten-thousandth of the next row into blended values, so a row 10 dB
    // away shifts the result by 0.001. The tolerance of 0.01 leaves room for that.
    EXPECT_NEAR(p3->tone_master_db[0], 20.0, 0.01);
    EXPECT_NEAR(p3->tone_master_db[1], 6.0, 0.01);
    EXPECT_NEAR(p3->tone_master_db[2], -6.0, 0.01);
    EXPECT_NEAR(p3->tone_curve_max_db, 105.0, 0.01);
    EXPECT_NEAR(p3->tone_peak_limit_db, -30.0, 0.01);
    EXPECT_NEAR(p3->noise_ceiling_db, -30.0, 0.01);
    EXPECT_EQ(p3->noise_window_fixed, 100);
    EXPECT_EQ(p0->noise_window_fixed, 15);
    EXPECT_EQ(p0->normalize_on, 1);
    EXPECT_EQ(p0->normalize_start, 32);
    EXPECT_EQ(p0->normalize_partition, 8);
    EXPECT_EQ(p3->normalize_start, 512);
    EXPECT_EQ(p3->normalize_threshold, 0.5);
    EXPECT_NEAR(p0->ath_track_db, -105.0, 0.01);
    EXPECT_NEAR(p0->ath_min_db, -140.0, 0.01);
    EXPECT_EQ(p0->noise_mask_on, 1);
    EXPECT_EQ(p0->noise_window_low_bark, 0.5f);
    // Compander: short map 2 at point 5 is row 2, long map 5 is row 5.
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(p0->noise_compand_db[k], static_cast<float>(melod::compand_rows_two_blocks[2].values[k]));
        EXPECT_EQ(p3->noise_compand_db[k], static_cast<float>(melod::compand_rows_two_blocks[5].values[k]));
    }
    // Every noise band is at least the floor that band 0 sets.
    for (const melod::psy_setting *p : {ci->psy[0], ci->psy[1], ci->psy[2], ci->psy[3]})
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 17; ++b) EXPECT_GE(p->noise_band_db[c][b], p->noise_band_db[c][0]);

    // Residues end at the lowpass (48 kHz point: above Nyquist, so the whole
    // block) on a partition boundary.
    const auto *r1 = static_cast<const melod::residue_setting *>(ci->residues[1]);
    EXPECT_EQ(r1->partition_size, 32);
    // Residue type 2 codes both channels as one interleaved vector, so the end is 2 x 1024 lines,
    // or 64 partitions of 32. The short block has 2 x 128 lines in 16 partitions of 16.
    EXPECT_EQ(r1->end, 2048);
    const auto *r0 = static_cast<const melod::residue_setting *>(ci->residues[0]);
    EXPECT_EQ(r0->partition_size, 16);
    EXPECT_EQ(r0->end, 256);
    // The sum is 160003.2, and the integer field keeps 160003.
    EXPECT_EQ(info.vi.bitrate_nominal, 160003);  // 2 x (80000 + 0.0001 x 16000)
}

TEST(ModeSetup, ImpulseOptionsShapeTheTransientRecord) {
    Info info;
    ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.5f), 0);
    double tune = -6.0;
    // The option has to be set between the two steps: the expansion reads it, and the lock refuses
    // it afterwards.
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_IMPULSE_SET, &tune), 0);
    ASSERT_EQ(vorbis_encode_setup_init(&info.vi), 0);
    // The second setup has the same rate, channels and quality but no impulse option, so any
    // difference between the records comes from the option.
    Info plain;
    ASSERT_EQ(vorbis_encode_init_vbr(&plain.vi, 2, 44100, 0.5f), 0);
    const melod::psy_setting *a = info.ci()->psy[0];
    const melod::psy_setting *b = plain.ci()->psy[0];
    // The loop's "not higher" checks would also pass if the option did nothing, so at least one
    // band must be strictly lower.
    bool lower = false;
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 17; ++k) {
            EXPECT_LE(a->noise_band_db[c][k], b->noise_band_db[c][k]);
            lower |= a->noise_band_db[c][k] < b->noise_band_db[c][k];
        }
    EXPECT_TRUE(lower);
    // Plain short blocks are not affected.
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(info.ci()->psy[1]->noise_band_db[1][k], plain.ci()->psy[1]->noise_band_db[1][k]);
}

TEST(ModeSetup, SetupRunsOnce) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 44100, 0.5f), 0);
    // An unchanged book count shows that the refused calls did not append a second set of books to
    // the stream's list.
    const int books = info.ci()->book_count;
    EXPECT_EQ(vorbis_encode_setup_init(&info.vi), MELOD_EINVAL);
    EXPECT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.3f), MELOD_EINVAL);
    EXPECT_EQ(info.ci()->book_count, books);
}

TEST(ModeSetup, InitFailureClearsTheInfo) {
    // A plain vorbis_info is used in place of Info because the one-call functions clear it
    // themselves on failure. The two-step calls leave the setup in place when they refuse.
    vorbis_info vi;
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init(&vi, 2, 96000, -1, 128000, -1), MELOD_EIMPL);
    EXPECT_EQ(vi.setup, nullptr);
    // The failed call has removed the setup, so the info must be initialised again. Otherwise the
    // second call would return MELOD_EINVAL and not reach the template search.
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, 2, 300000, 0.5f), MELOD_EIMPL);
    EXPECT_EQ(vi.setup, nullptr);
}

}  // namespace
