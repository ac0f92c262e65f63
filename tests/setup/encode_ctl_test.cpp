// Control requests: reads, changes, clamps, the management test and the lock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/core/codec_setup.h"
#include "melod/encode.h"

namespace {

// Sends control requests through vorbis_encode_ctl and checks what is stored, either by reading it
// back with the matching get request or by looking into the highlevel setup. A test creates an
// Info, which pairs vorbis_info_init with vorbis_info_clear even when an ASSERT returns early, and
// then calls prepare to put it into a starting mode. The order of calls matters: changes are
// accepted only until vorbis_encode_setup_init has run, while reads keep working afterwards. The
// management flag is worked out again by the rate requests, so a result depends on the starting
// mode as well as on the record sent.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    melod::highlevel_setup &hi() { return melod::setup_of(&vi)->highlevel; }
};

// The record starts zeroed, so after a failed request the caller compares against zeros, not
// indeterminate values.
rate_settings read_rates(vorbis_info *vi) {
    rate_settings rs{};
    EXPECT_EQ(vorbis_encode_ctl(vi, MELOD_CTL_RATE_GET, &rs), 0);
    return rs;
}

enum class Mode { Vbr, ManagedMax, ManagedMinOnly };

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this function, and the
// calling test carries on.
void prepare(Info &info, Mode s) {
    switch (s) {
    case Mode::Vbr:
        ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.4f), 0);
        break;
    case Mode::ManagedMax:
        // The limits go in as maximum, nominal, minimum, with -1 for one that is not given.
        ASSERT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, 192000, 128000, -1), 0);
        break;
    case Mode::ManagedMinOnly:
        ASSERT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, -1, -1, 96000), 0);
        break;
    }
}

TEST(EncodeCtl, RequestSeventeenAndTheManagementTest) {
    struct Case {
        const char *name;
        Mode setup;
        bool with_record;
        rate_settings record;
        int managed_after;
    };
    const Case cases[] = {
        {"active with no limits in force", Mode::ManagedMax, true, {1, 0, -5, 2.0, 0, -1, 4.0, 0.5}, 0},
        {"hard max after a managed setup", Mode::ManagedMax, true, {1, 0, 200000, 2.0, 0, 0, 4.0, 0.5}, 1},
        // The average request runs first and sees the still-stored hard
        // limits of the quality setup (none), so management goes off.
        {"hard max after a quality setup", Mode::Vbr, true, {1, 0, 200000, 2.0, 0, 0, 4.0, 0.5}, 0},
        {"average limits alone", Mode::Vbr, true, {1, 0, 0, 0.0, 128000, 128000, 0.1, 0.5}, 1},
        {"inactive record", Mode::ManagedMax, true, {0, 0, 200000, 2.0, 128000, 128000, 4.0, 0.5}, 0},
        {"no record", Mode::ManagedMax, false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Info info;
        prepare(info, c.setup);
        const rate_settings before = read_rates(&info.vi);
        // The cast drops const because get requests write through the same pointer parameter. A
        // null record is a valid argument here and switches management off.
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_SET,
                                    c.with_record ? const_cast<rate_settings *>(&c.record) : nullptr),
                  0);
        const rate_settings after = read_rates(&info.vi);
        // An active record is not enough: limits of 0, -5 or -1 count as none, so the first case
        // ends with management off.
        EXPECT_EQ(after.active, c.managed_after);
        if (!c.with_record) {  // the limits stay as they were
            EXPECT_EQ(after.hard_max, before.hard_max);
            EXPECT_EQ(after.average_low, before.average_low);
            EXPECT_EQ(after.hard_window, before.hard_window);
        }
    }
}

TEST(EncodeCtl, AverageRequestWithoutRecordKeepsHardMinimum) {
    Info info;
    prepare(info, Mode::ManagedMinOnly);
    // Management has to be on beforehand, so that the final check shows the request left it on.
    // The hard minimum of 96000 is what keeps it in force once the average limits are zero.
    ASSERT_EQ(info.hi().managed, 1);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_AVERAGE_SET, nullptr), 0);
    const rate_settings rs = read_rates(&info.vi);
    EXPECT_EQ(rs.average_low, 0);
    EXPECT_EQ(rs.average_high, 0);
    EXPECT_EQ(rs.average_window, 0.25);
    EXPECT_EQ(rs.average_window_center, 0.5);
    EXPECT_EQ(rs.hard_min, 96000);
    EXPECT_EQ(rs.active, 1);
}

TEST(EncodeCtl, WindowClamps) {
    struct Case {
        double window, centre, hard_window;
        double want_window, want_centre, want_hard_window;
    };
    // NaN compares false with everything, so the outcome depends on how the clamp orders its
    // comparisons. The table fixes it to the lower bound.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.1, -0.5, -1.0, 0.25, 0.0, 0.0},
        {20.0, 1.5, 20.0, 10.0, 1.0, 10.0},
        {3.0, 0.25, 1.5, 3.0, 0.25, 1.5},
        {nan, nan, nan, 0.25, 0.0, 0.0},  // a NaN takes the lower bound
    };
    for (const Case &c : cases) {
        Info info;
        prepare(info, Mode::ManagedMax);
        // Starting from the stored record keeps the limits of the setup and changes only the three
        // windows under test.
        rate_settings rs = read_rates(&info.vi);
        rs.average_window = c.window;
        rs.average_window_center = c.centre;
        rs.hard_window = c.hard_window;
        // Both requests are needed: the average request stores the window and its centre, the hard
        // request stores the hard window. A window of 20.0 is held at 10.0 in both groups.
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_AVERAGE_SET, &rs), 0);
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_HARD_SET, &rs), 0);
        const rate_settings got = read_rates(&info.vi);
        EXPECT_EQ(got.average_window, c.want_window);
        EXPECT_EQ(got.average_window_center, c.want_centre);
        EXPECT_EQ(got.hard_window, c.want_hard_window);
    }
}

TEST(EncodeCtl, HardWindowBelowZeroTakesHardGroupOutOfForce) {
    Info info;
    prepare(info, Mode::ManagedMinOnly);
    // With the average limits cleared first, the hard group is the only thing left that can keep
    // management on.
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_AVERAGE_SET, nullptr), 0);
    rate_settings rs = read_rates(&info.vi);
    rs.hard_window = -1.0;
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_HARD_SET, &rs), 0);
    EXPECT_EQ(read_rates(&info.vi).hard_window, 0.0);
    EXPECT_EQ(info.hi().managed, 0);
}

TEST(EncodeCtl, LowpassAndImpulseClamps) {
    struct Case {
        int set, get;
        double value, stored;
    };
    // Lowpass is held within 2 to 99 and impulse within -15 to 0. The last row of each group lies
    // inside the range and must come back unchanged.
    const Case cases[] = {
        {MELOD_CTL_LOWPASS_SET, MELOD_CTL_LOWPASS_GET, 1.5, 2.0},
        {MELOD_CTL_LOWPASS_SET, MELOD_CTL_LOWPASS_GET, 120.0, 99.0},
        {MELOD_CTL_LOWPASS_SET, MELOD_CTL_LOWPASS_GET, 16.0, 16.0},
        {MELOD_CTL_IMPULSE_SET, MELOD_CTL_IMPULSE_GET, 3.0, 0.0},
        {MELOD_CTL_IMPULSE_SET, MELOD_CTL_IMPULSE_GET, -20.0, -15.0},
        {MELOD_CTL_IMPULSE_SET, MELOD_CTL_IMPULSE_GET, -7.5, -7.5},
    };
    for (const Case &c : cases) {
        Info info;
        prepare(info, Mode::Vbr);
        double v = c.value;
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, c.set, &v), 0);
        // No case stores -1, so a get request that leaves its argument untouched fails the
        // comparison.
        double got = -1;
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, c.get, &got), 0);
        EXPECT_EQ(got, c.stored) << c.value;
    }
}

TEST(EncodeCtl, UnknownRequestsAndTheLock) {
    Info info;
    prepare(info, Mode::Vbr);
    double v = 0;
    // Before the lock, unknown numbers give MELOD_EIMPL. After it, number 20 gives MELOD_EINVAL,
    // because the lock is tested before the number is looked up.
    for (int request : {0, 15, 20, 31, 34, 47, 50, 64})
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, request, &v), MELOD_EIMPL) << request;
    EXPECT_EQ(vorbis_encode_ctl(nullptr, MELOD_CTL_LOWPASS_GET, &v), MELOD_EINVAL);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_LOWPASS_GET, nullptr), MELOD_EINVAL);

    // This call sets the lock, so everything above it runs unlocked and everything below it
    // locked.
    ASSERT_EQ(vorbis_encode_setup_init(&info.vi), 0);
    double lowpass = 0;
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_LOWPASS_GET, &lowpass), 0);
    EXPECT_DOUBLE_EQ(lowpass, info.hi().lowpass_khz);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 20, &v), MELOD_EINVAL);  // change numbers are refused first
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_LOWPASS_SET, &v), MELOD_EINVAL);
    // The same null record is accepted before the lock, as the request seventeen cases show.
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_SET, nullptr), MELOD_EINVAL);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 32, &v), 0);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 48, &v), 0);
    rate_settings rs{};
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, MELOD_CTL_RATE_GET, &rs), 0);
}

}  // namespace
