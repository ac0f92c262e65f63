// The start announcement, the progress lines and the statistics block.
#include <gtest/gtest.h>

#include <string>

#include "frontend/display.h"

namespace trellic_tests {
namespace {

// Redirects the process's stderr while f runs and returns the text written in between. GoogleTest
// allows one stderr capture at a time, so f must not call captured itself.
template <typename F>
std::string captured(F &&f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(Display, StartAnnouncement) {
    // Each row picks one wording. With managed 0, a nominal of 128 is an approximate bitrate,
    // while managed 1 turns it into an average with its bounds. A nominal of 0 does not count as a
    // bitrate: the last row has quality_set -1 and managed 0 and still expects the bitrate
    // management text.
    struct Case {
        // Null stands for standard input or standard output, which are announced without quotes.
        const char *input, *output;
        int32_t nominal;
        // Shown multiplied by ten: 0.3f is expected as 3.00.
        float quality;
        // A min or max of -1 means that bound is not set and is announced as "no min" or "no max".
        int32_t quality_set, managed, min, max;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, -1, 0.3f, 1, 0, -1, -1,
         "Encoding standard input to \n         standard output \nat quality 3.00\n"},
        {"in.wav", "out.ogg", 128, 0.3f, 1, 0, -1, -1,
         "Encoding \"in.wav\" to \n         \"out.ogg\" \nat approximate bitrate 128 kbps (VBR encoding enabled)\n"},
        {"in.wav", "out.ogg", 128, 0.3f, -1, 1, -1, 160,
         "Encoding \"in.wav\" to \n         \"out.ogg\" \nat average bitrate 128 kbps (no min, max 160 kbps), "
         "\nusing full bitrate management engine\n"},
        {"in.wav", nullptr, -1, 0.3f, -1, 1, 64, -1,
         "Encoding \"in.wav\" to \n         standard output \nusing bitrate management (min 64 kbps, no max)\n"},
        {"a", "b", -1, 0.4f, 1, 1, 96, 200,
         "Encoding \"a\" to \n         \"b\" \nat quality level 4.00 using constrained VBR (min 96 kbps, max 200 kbps)\n"},
        {"a", "b", 0, 0.3f, -1, 0, -1, -1, "Encoding \"a\" to \n         \"b\" \nusing bitrate management (no min or max)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(captured([&] {
                      trellic::show_start(c.input, c.output, c.nominal, c.quality, c.quality_set, c.managed,
                                          c.min, c.max);
                  }),
                  c.expected);
}

// The spinners run on across files; both lines share the four characters.
TEST(Display, ProgressLinesAndSpinner) {
    const std::string spinner = "|/-\\";
    // 2500000 of 10000000 is 25%. That took 30 s, so the other 75% needs 90 s, shown as 1m30s.
    std::string first = captured([] { trellic::show_progress("x.ogg", 10000000, 2500000, 30.0); });
    // The last character depends on the spinner's state, so only the length is compared here; the
    // | stands for whichever character appears.
    ASSERT_EQ(first.size(), std::string("\r\t[ 25.0%] [ 1m30s remaining] |").size());
    EXPECT_EQ(first.substr(0, first.size() - 1), "\r\t[ 25.0%] [ 1m30s remaining] ");
    // Earlier calls in the same process may have moved the spinner, so its position is read from
    // the first line and not assumed.
    size_t at = spinner.find(first.back());
    ASSERT_NE(at, std::string::npos);
    for (int i = 1; i <= 5; ++i) {
        // Both counters exceed 2^31, so 32-bit arithmetic would spoil the result. One frame short
        // of the total rounds to 100.0%.
        std::string line = captured([] { trellic::show_progress("x.ogg", 3000000000LL, 2999999999LL, 600.0); });
        EXPECT_EQ(line.substr(0, line.size() - 1), "\r\t[100.0%] [ 0m00s remaining] ");
        // Five steps go past the four characters, which also checks the wrap back to the first
        // one.
        EXPECT_EQ(line.back(), spinner[(at + static_cast<size_t>(i)) % 4]);
    }
    // 125 s is 2m05s. The total of 0 plays no part in this line.
    std::string elapsed = captured([] { trellic::show_elapsed_progress("x.ogg", 0, 5000, 125.0); });
    EXPECT_EQ(elapsed.substr(0, elapsed.size() - 1), "\r\tEncoding [ 2m05s so far] ");
}

TEST(Display, Statistics) {
    // In the first row 11025000 / 44100 is 250 s of audio, so the rate is 250 / 25 = 10 and the
    // bitrate 3600000 * 8 / 250 = 115200 bit/s. A sample rate of 0 gives no length, and the values
    // derived from it are expected as zeros.
    struct Case {
        const char *output;
        double elapsed;
        int32_t rate;
        int64_t frames, bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"out.ogg", 25.0, 44100, 11025000, 3600000,
         "\n\nDone encoding file \"out.ogg\"\n\n\tFile length:  4m 10.0s\n\tElapsed time: 0m 25.0s\n"
         "\tRate:         10.0000\n\tAverage bitrate: 115.2 kb/s\n\n"},
        {nullptr, 61.0, 44100, 10584000, 3600000,
         "\n\nDone encoding.\n\n\tFile length:  4m 00.0s\n\tElapsed time: 1m 01.0s\n"
         "\tRate:         3.9344\n\tAverage bitrate: 120.0 kb/s\n\n"},
        // No frames: zeros instead of infinities.
        {"e.ogg", 1.0, 44100, 0, 0,
         "\n\nDone encoding file \"e.ogg\"\n\n\tFile length:  0m 00.0s\n\tElapsed time: 0m 01.0s\n"
         "\tRate:         0.0000\n\tAverage bitrate: 0.0 kb/s\n\n"},
        {"r.ogg", 1.0, 0, 1000, 4000,
         "\n\nDone encoding file \"r.ogg\"\n\n\tFile length:  0m 00.0s\n\tElapsed time: 0m 01.0s\n"
         "\tRate:         0.0000\n\tAverage bitrate: 0.0 kb/s\n\n"},
        // Counters beyond 2^31: 3e9 frames (68027 s) and 5e9 bytes.
        {"big.ogg", 3600.0, 44100, 3000000000LL, 5000000000LL,
         "\n\nDone encoding file \"big.ogg\"\n\n\tFile length:  1133m 47.0s\n\tElapsed time: 60m 00.0s\n"
         "\tRate:         18.8964\n\tAverage bitrate: 588.0 kb/s\n\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(captured([&] { trellic::show_finish(c.output, c.elapsed, c.rate, c.frames, c.bytes); }),
                  c.expected);
    // Progress lines end without a newline, so the leading one keeps the error off a half-drawn
    // line.
    EXPECT_EQ(captured([] { trellic::show_error("Failed writing data to output stream\n"); }),
              "\nFailed writing data to output stream\n\n");
}

}  // namespace
}  // namespace trellic_tests
