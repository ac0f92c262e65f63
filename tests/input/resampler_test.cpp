/*
 * Checks the polyphase resampler by itself and then as a stage wrapped around an options record's
 * read callback. The direct tests follow one life cycle: init designs the filter, pushes turn
 * input into however many output frames are ready, a drain flushes the tail, and clear frees the
 * coefficients. The stage tests pull instead: read_all asks for output, and the stage fetches
 * input from an in-memory source as needed. Both routes must give identical samples, and tearing
 * down the stage must put the source's callback and state back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "frontend/input/resampler.h"
#include "frontend/input/stages.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;
using trellic::resampler;

namespace {

// An in-memory source: per-channel samples handed out in order, at most
// `max_piece` frames per call.
struct memory_source {
    // Needs at least one channel, all of equal length, because the frames left are worked out from
    // channel 0 alone. The caller keeps the object alive while a record points to it.
    std::vector<std::vector<float>> channels;
    size_t pos = 0;
    int32_t max_piece = 1 << 30;
    int32_t calls_after_end = 0;

    static int32_t read(void *state, float **buffers, int32_t n) {
        auto *s = static_cast<memory_source *>(state);
        size_t left = s->channels[0].size() - s->pos;
        int32_t k = int32_t(std::min<size_t>({size_t(n), left, size_t(s->max_piece)}));
        if (k == 0) s->calls_after_end++;
        for (size_t c = 0; c < s->channels.size(); ++c)
            std::copy_n(s->channels[c].begin() + long(s->pos), k, buffers[c]);
        s->pos += size_t(k);
        return k;
    }
};

std::vector<float> sine(int frames, double freq, double rate, double amplitude = 0.5) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) s[size_t(i)] = float(amplitude * std::sin(2 * M_PI * freq * i / rate));
    return s;
}

TEST(Resampler, FilterShapeFollowsTheRatio) {
    struct {
        // The steps are the rates divided by their greatest common divisor: 44100 and 48000 share
        // 300, giving 147 and 160. When the rate goes down, the 45 taps grow by in / out and the
        // cutoff shrinks by the inverse, so 48000 to 44100 gives 45 x 160 / 147 = 48.98, cut to 48
        // taps.
        int32_t in_rate, out_rate, in_step, out_step, taps;
        float centre;          // the prototype's middle coefficient, gain x cutoff
        int32_t centre_index;  // where the storage order puts it
    } cases[] = {
        {44100, 48000, 147, 160, 45, 0.8f, 80 * 45 + 22},
        {48000, 44100, 160, 147, 48, float(0.8 * 147 / 160), 24},
        {44100, 22050, 2, 1, 90, 0.4f, 45},
        {8000, 8000, 1, 1, 45, 0.8f, 22},
        {22050, 44100, 1, 2, 45, 0.8f, 45 + 22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
        resampler r;
        // The output rate comes before the input rate here, the reverse of the order in this
        // file's own helpers.
        ASSERT_EQ(trellic::resampler_init(&r, 2, c.out_rate, c.in_rate, nullptr), 0);
        EXPECT_EQ(r.in_step, c.in_step);
        EXPECT_EQ(r.out_step, c.out_step);
        EXPECT_EQ(r.taps, c.taps);
        EXPECT_EQ(r.history_fill, c.taps / 2 + 1);
        EXPECT_EQ(r.phase, 0);
        EXPECT_EQ(r.coefficients[c.centre_index], c.centre);
        const int32_t n = r.out_step * r.taps;
        // Storage groups coefficients by phase: prototype index j sits in phase j % out_step at
        // tap j / out_step. For 44100 to 48000 the prototype has 160 x 45 = 7200 entries with its
        // middle at 3600, so phase 80, tap 22, which is the table's 80 * 45 + 22.
        auto proto = [&](int32_t j) { return r.coefficients[(j % r.out_step) * r.taps + j / r.out_step]; };
        // Symmetric about the centre; an even length starts with a zero.
        const int32_t first = n % 2 == 0 ? 1 : 0, middle = first + (n - first - 1) / 2;
        if (first) {
            EXPECT_EQ(proto(0), 0.0f);
        }
        for (int32_t d = 1; d <= (n - first - 1) / 2; d += 7) ASSERT_EQ(proto(middle - d), proto(middle + d)) << d;
        // Each phase passes DC with unit gain.
        for (int32_t p = 0; p < r.out_step; p += 13) {
            // A phase is the set of weights for one output frame, so its sum is the gain on a
            // constant signal. Uneven sums would add ripple at the phase rate.
            double sum = 0;
            for (int32_t k = 0; k < r.taps; ++k) sum += r.coefficients[p * r.taps + k];
            EXPECT_NEAR(sum, 1.0, 2e-3) << "phase " << p;
        }
        trellic::resampler_clear(&r);
        EXPECT_EQ(r.coefficients, nullptr);
    }
}

TEST(Resampler, RefusesImpossibleSetups) {
    resampler r;
    const trellic::resample_param unknown[] = {{7, 1.0}, {0, 0}};
    const trellic::resample_param no_taps[] = {{trellic::resample_taps, 0}, {0, 0}};
    EXPECT_EQ(trellic::resampler_init(nullptr, 1, 48000, 44100, nullptr), -1);
    EXPECT_EQ(trellic::resampler_init(&r, 0, 48000, 44100, nullptr), -1);
    EXPECT_EQ(trellic::resampler_init(&r, 1, 0, 44100, nullptr), -1);
    EXPECT_EQ(trellic::resampler_init(&r, 1, 48000, -5, nullptr), -1);
    EXPECT_EQ(trellic::resampler_init(&r, 1, 48000, 44100, unknown), -1);
    EXPECT_EQ(trellic::resampler_init(&r, 1, 48000, 44100, no_taps), -1);
    // Coprime rates far apart would need billions of coefficients.
    EXPECT_EQ(trellic::resampler_init(&r, 1, 48000, 2147483647, nullptr), -1);
    // None of the refused setups may leave an allocation behind, since no clear follows.
    EXPECT_EQ(r.coefficients, nullptr);
}

TEST(Resampler, ParametersChangeTheDesign) {
    const trellic::resample_param params[] = {{trellic::resample_gain, 2.0},
                                             {trellic::resample_cutoff, 0.5},
                                             {trellic::resample_taps, 21},
                                             {trellic::resample_beta, 8.0},
                                             {trellic::resample_end, 0}};
    resampler r;
    ASSERT_EQ(trellic::resampler_init(&r, 1, 48000, 48000, params), 0);
    // Equal rates give a single phase, so storage order equals prototype order and index 10 is the
    // middle of 21 taps.
    EXPECT_EQ(r.taps, 21);
    EXPECT_EQ(r.coefficients[10], 1.0f);  // centre of an odd-length prototype: 2.0 x 0.5
    trellic::resampler_clear(&r);
}

// Output of pushing `input` in pieces of the given sizes (cycled), then draining.
std::vector<float> run(int32_t in_rate, int32_t out_rate, const std::vector<float> &input,
                       const std::vector<int32_t> &pieces, int64_t *pushed = nullptr) {
    resampler r;
    EXPECT_EQ(trellic::resampler_init(&r, 1, out_rate, in_rate, nullptr), 0);
    // The buffer is sized for pushes of up to 4096 frames, so no piece may be larger. The drain
    // writes into the same buffer from its start, after the last push has been copied out.
    std::vector<float> out, buffer(size_t(trellic::resampler_output_bound(&r, 4096)) + 64);
    float *ob[1] = {buffer.data()};
    size_t pos = 0, piece = 0;
    int64_t total = 0;
    while (pos < input.size()) {
        // Sizes are reused in a cycle and the last piece is cut to what remains. The list must not
        // be empty, and its sizes must be positive for the loop to advance.
        int32_t k = int32_t(std::min<size_t>(size_t(pieces[piece++ % pieces.size()]), input.size() - pos));
        float *ib[1] = {const_cast<float *>(input.data() + pos)};
        int32_t got = trellic::resampler_push(&r, ob, ib, k);
        EXPECT_LE(got, trellic::resampler_output_bound(&r, k));
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        total += got;
        pos += size_t(k);
    }
    int32_t drained = trellic::resampler_drain(&r, ob);
    out.insert(out.end(), buffer.begin(), buffer.begin() + drained);
    // A fill of -1 marks a drained resampler; a second drain must then produce nothing.
    EXPECT_EQ(r.history_fill, -1);
    EXPECT_EQ(trellic::resampler_drain(&r, ob), 0);
    if (pushed) *pushed = total;
    trellic::resampler_clear(&r);
    return out;
}

TEST(Resampler, OutputDoesNotDependOnHowInputIsSplit) {
    const std::vector<float> input = sine(5000, 1000, 44100);
    for (auto rates : {std::pair{44100, 48000}, std::pair{48000, 44100}, std::pair{44100, 22050}}) {
        SCOPED_TRACE(testing::Message() << rates.first << " -> " << rates.second);
        // The reference run takes the 5000 frames as 4096 + 904. With 45 taps the history starts
        // at 23 and lacks 22 frames, so pieces of 21, 22 and 23 fall just around the point where
        // output begins. The comparison is exact, not approximate.
        const std::vector<float> whole = run(rates.first, rates.second, input, {4096});
        for (const std::vector<int32_t> &pieces : {std::vector<int32_t>{1}, {7, 1, 300}, {21, 22, 23}, {940}}) {
            EXPECT_EQ(run(rates.first, rates.second, input, pieces), whole);
        }
    }
}

TEST(Resampler, KeepsLevelAndFrequency) {
    // A 1 kHz tone at 44.1 kHz comes out as the same tone at 48 kHz. With 45
    // taps the prototype's centre lies half an input frame before the first
    // output.
    const std::vector<float> input = sine(44100, 1000, 44100);
    const std::vector<float> out = run(44100, 48000, input, {940});
    ASSERT_GE(out.size(), 47800u);
    double worst = 0;
    // The first 200 frames and the tail are skipped, because there the filter reaches past the
    // ends of the tone.
    for (size_t i = 200; i < 47800; ++i) {
        // Position of output frame i on the input's time axis: frame 160 lies at 147 - 0.5 = 146.5
        // input frames.
        const double t = double(i) * 147 / 160 - 0.5;
        worst = std::max(worst, std::fabs(double(out[i]) - 0.5 * std::sin(2 * M_PI * 1000 * t / 44100)));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(Resampler, FrameCountsAddUp) {
    // The first push fills the history (T - (T / 2 + 1) frames) before
    // producing; the drain flushes the rest.
    const std::vector<float> input(1000, 0.25f);
    int64_t pushed = 0;
    const std::vector<float> out = run(44100, 48000, input, {940}, &pushed);
    // 1000 x 160 / 147 = 1088.4, cut to 1088. The pushes alone must give fewer, or the drain would
    // have had nothing to add.
    EXPECT_EQ(out.size(), 1088u);
    EXPECT_LT(pushed, int64_t(out.size()));
    resampler r;
    ASSERT_EQ(trellic::resampler_init(&r, 1, 48000, 44100, nullptr), 0);
    // 1024 x 147 / 160 = 940.8, reported as 940.
    EXPECT_EQ(trellic::resampler_input_needed(&r, 1024), 940u);
    trellic::resampler_clear(&r);
}

struct stage_run {
    std::vector<std::vector<float>> out;
    std::string err;
    int64_t total = 0;
    int32_t rate = 0;
};

// Installs the stage, reads everything in chunks of n, and removes it again. The total and rate
// are noted right after setup, since setup itself converts them to the output side. Standard error
// is captured from setup through teardown, so a message from any step shows up in err.
stage_run resample_through_stage(memory_source &src, int32_t in_rate, int32_t out_rate, int64_t total, int32_t n = 1024) {
    encode_options opt = blank_options();
    opt.channels = int32_t(src.channels.size());
    opt.rate = in_rate;
    opt.target_rate = out_rate;
    opt.total_frames = total;
    opt.read_frames = memory_source::read;
    opt.reader_state = &src;
    stage_run result;
    testing::internal::CaptureStderr();
    EXPECT_EQ(trellic::resample_setup(&opt), 0);
    result.total = opt.total_frames;
    result.rate = opt.rate;
    result.out = read_all(opt, n);
    float spare[2][8], *b[2] = {spare[0], spare[1]};
    EXPECT_EQ(opt.read_frames(opt.reader_state, b, 8), 0);  // stays at the end
    trellic::resample_teardown(&opt);
    result.err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opt.read_frames, memory_source::read);
    EXPECT_EQ(opt.reader_state, &src);
    return result;
}

TEST(ResampleStage, DeliversTheWholeStream) {
    // Totals are scaled by the rate ratio and cut to whole frames: 10 x 160 / 147 = 10.9 gives 10.
    // In the 8 Hz row one input frame yields 6000 output frames, so a single input frame has to
    // serve several requests of 1024.
    struct {
        int32_t in_rate, out_rate, frames, max_piece, n;
        int64_t expected_total;
    } cases[] = {
        {44100, 48000, 1000, 1 << 30, 1024, 1088},
        {44100, 48000, 44100, 333, 1024, 48000},
        {48000, 44100, 48000, 1 << 30, 1024, 44100},
        {44100, 22050, 10000, 1 << 30, 1024, 5000},
        {8000, 48000, 8000, 1 << 30, 100, 48000},
        {44100, 48000, 10, 1 << 30, 1024, 10},  // shorter than the filter's history
        {44100, 48000, 1, 1 << 30, 1024, 1},
        {8, 48000, 20, 1 << 30, 1024, 120000},  // far more output per input frame than asked for
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate << ", " << c.frames << " frames");
        memory_source src;
        src.channels = {sine(c.frames, 440, c.in_rate), std::vector<float>(size_t(c.frames), 0.125f)};
        src.max_piece = c.max_piece;
        stage_run r = resample_through_stage(src, c.in_rate, c.out_rate, c.frames, c.n);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.rate, c.out_rate);
        EXPECT_EQ(r.total, c.expected_total);
        const double exact = double(c.frames) * c.out_rate / c.in_rate;
        // The slack is two frames plus the output made from one input frame: about 3 for 44100 to
        // 48000, but 6002 for 8 to 48000.
        EXPECT_NEAR(double(r.out[0].size()), exact, 2.0 + double(c.out_rate) / c.in_rate);
        EXPECT_EQ(r.out[0].size(), r.out[1].size());
        // The second channel is constant, so its middle must keep the level. Very short streams
        // have no stretch free of edge effects.
        if (c.frames >= 1000) {
            const size_t mid = r.out[1].size() / 2;
            EXPECT_NEAR(r.out[1][mid], 0.125f, 1e-4);
        }
        EXPECT_EQ(src.pos, size_t(c.frames));
    }
}

TEST(ResampleStage, SameOutputAsThePushesPlusDrain) {
    memory_source src;
    src.channels = {sine(20000, 3000, 44100)};
    stage_run r = resample_through_stage(src, 44100, 48000, 0);
    EXPECT_EQ(r.total, 0);  // unknown stays unknown
    // The stage picks its own input sizes while run pushes single frames; exact equality holds
    // only if the split has no influence.
    EXPECT_EQ(r.out[0], run(44100, 48000, src.channels[0], {1}));
}

TEST(ResampleStage, FailedSetupLeavesTheRecord) {
    memory_source src;
    src.channels = {std::vector<float>(10)};
    encode_options opt = blank_options();
    opt.channels = 1;
    // An input rate of 0 is what makes setup fail. The record must then look as if setup had not
    // been called, with the source still directly readable.
    opt.rate = 0;
    opt.target_rate = 48000;
    opt.total_frames = 10;
    opt.read_frames = memory_source::read;
    opt.reader_state = &src;
    testing::internal::CaptureStderr();
    EXPECT_EQ(trellic::resample_setup(&opt), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't initialise resampler\n");
    EXPECT_EQ(opt.read_frames, memory_source::read);
    EXPECT_EQ(opt.reader_state, &src);
    EXPECT_EQ(opt.rate, 0);
    EXPECT_EQ(opt.total_frames, 10);
}

}  // namespace
