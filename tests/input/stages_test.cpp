/*
 * Checks the stages that wrap an options record's read callback: downmix, scaling, and both
 * stacked on the resampler. A setup call replaces the callback and state with its own and may
 * change the channel count or rate; the matching teardown restores them. Stages therefore have to
 * come off in the reverse order of their installation. A small scripted source sits at the bottom
 * and records the size of the latest request.
 */
#include <gtest/gtest.h>

#include "frontend/input/stages.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;

namespace {

// A source that hands out fixed stereo frames once, then `end_result`.
struct pair_source {
    // An empty right vector makes the source mono, and buffers[1] is then left alone. Only the
    // first call delivers frames; those beyond its n are not offered again. Later calls return
    // end_result, where 0 means end of input and -1 an error.
    std::vector<float> left, right;
    bool done = false;
    int32_t end_result = 0;
    int32_t last_n = 0;

    static int32_t read(void *state, float **buffers, int32_t n) {
        auto *s = static_cast<pair_source *>(state);
        s->last_n = n;
        if (s->done) return s->end_result;
        s->done = true;
        int32_t k = std::min<int32_t>(n, int32_t(s->left.size()));
        std::copy_n(s->left.begin(), k, buffers[0]);
        if (!s->right.empty()) std::copy_n(s->right.begin(), k, buffers[1]);
        return k;
    }
};

// The record keeps a pointer to src, so the source must outlive it.
encode_options on_source(pair_source &src, int32_t channels) {
    encode_options opt = blank_options();
    opt.channels = channels;
    opt.rate = 44100;
    opt.read_frames = pair_source::read;
    opt.reader_state = &src;
    return opt;
}

TEST(Downmix, AveragesLeftAndRight) {
    pair_source src{{1.0f, 0.5f, -1.0f, 0.3f}, {-1.0f, 0.25f, -1.0f, 0.1f}};
    encode_options opt = on_source(src, 2);
    trellic::downmix_setup(&opt);
    EXPECT_EQ(opt.channels, 1);
    float mono[8], *b[1] = {mono};
    ASSERT_EQ(opt.read_frames(opt.reader_state, b, 8), 4);
    EXPECT_EQ(mono[0], 0.0f);
    EXPECT_EQ(mono[1], 0.375f);
    EXPECT_EQ(mono[2], -1.0f);
    // Written as the same float arithmetic, sum first and then half, so that exact comparison
    // holds where 0.2f might differ in the last bit.
    EXPECT_EQ(mono[3], (0.3f + 0.1f) * 0.5f);
    // End of input and errors pass through.
    EXPECT_EQ(opt.read_frames(opt.reader_state, b, 8), 0);
    src.end_result = -1;
    EXPECT_EQ(opt.read_frames(opt.reader_state, b, 8), -1);
    // Requests beyond the stage's buffers are cut to their size.
    opt.read_frames(opt.reader_state, b, 100000);
    EXPECT_EQ(src.last_n, trellic::stage_buffer_frames);
    trellic::downmix_teardown(&opt);
    EXPECT_EQ(opt.channels, 2);
    EXPECT_EQ(opt.reader_state, &src);
}

TEST(Downmix, RefusesAnythingButStereo) {
    pair_source src{{0.5f}, {}};
    encode_options opt = on_source(src, 1);
    testing::internal::CaptureStderr();
    trellic::downmix_setup(&opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error! Please report this bug.\n");
    EXPECT_EQ(opt.read_frames, pair_source::read);
    EXPECT_EQ(opt.channels, 1);
    trellic::downmix_teardown(&opt);  // nothing was installed: nothing changes
    EXPECT_EQ(opt.reader_state, &src);
    EXPECT_EQ(opt.channels, 1);
}

TEST(Scale, MultipliesEveryInstalledChannelWithoutClipping) {
    struct {
        // Factors of 0.5 and 2 only change a float's exponent, so the products compare exactly.
        // The second row goes past full scale: -0.9 x 2 must stay -1.8.
        float factor;
        std::vector<float> left, right, want_left, want_right;
    } cases[] = {
        {0.5f, {1.0f, -0.5f}, {0.25f, 0.75f}, {0.5f, -0.25f}, {0.125f, 0.375f}},
        {2.0f, {0.75f, -0.9f}, {1.0f, 0.1f}, {1.5f, -1.8f}, {2.0f, 0.2f}},
    };
    for (const auto &c : cases) {
        pair_source src{c.left, c.right};
        encode_options opt = on_source(src, 2);
        trellic::scale_setup(&opt, c.factor);
        float l[4], r[4], *b[2] = {l, r};
        ASSERT_EQ(opt.read_frames(opt.reader_state, b, 4), 2);
        EXPECT_EQ(std::vector<float>(l, l + 2), c.want_left);
        EXPECT_EQ(std::vector<float>(r, r + 2), c.want_right);
        EXPECT_EQ(opt.read_frames(opt.reader_state, b, 4), 0);
        trellic::scale_teardown(&opt);
        EXPECT_EQ(opt.reader_state, &src);
    }
}

TEST(Stages, ChainAndUnwindInReverse) {
    // Resampling at an unchanged ratio keeps the values simple to predict
    // in the middle of the stream; downmix then scaling act on its output.
    std::vector<float> left(3000, 0.5f), right(3000, 0.25f);
    pair_source src{left, right};
    encode_options opt = on_source(src, 2);
    opt.target_rate = 88200;
    ASSERT_EQ(trellic::resample_setup(&opt), 0);
    trellic::downmix_setup(&opt);
    trellic::scale_setup(&opt, 2.0f);
    EXPECT_EQ(opt.channels, 1);
    EXPECT_EQ(opt.rate, 88200);
    float mono[1024], untouched[1024], *b[2] = {mono, untouched};
    untouched[0] = 42.0f;
    int32_t got = opt.read_frames(opt.reader_state, b, 1024);
    // Frame 500 is read next, so enough frames must have arrived. The 3000 input frames become
    // about 6000, which puts frame 500 well clear of the start and the end.
    ASSERT_GT(got, 600);
    EXPECT_NEAR(mono[500], 0.75f, 1e-3);  // (0.5 + 0.25) / 2 x 2
    EXPECT_EQ(untouched[0], 42.0f);       // scaling after a downmix touches channel 0 only
    // Last installed, first removed: each teardown expects its own stage to be the one the record
    // currently points to.
    trellic::scale_teardown(&opt);
    trellic::downmix_teardown(&opt);
    EXPECT_EQ(opt.channels, 2);
    trellic::resample_teardown(&opt);
    EXPECT_EQ(opt.read_frames, pair_source::read);
    EXPECT_EQ(opt.reader_state, &src);
    EXPECT_EQ(opt.channels, 2);
}

}  // namespace
