/*
 * Checks how PCM bytes become float samples, where input ends, and which messages reach standard
 * error. Each case puts bytes in a temporary file and makes a reader over it, then either calls a
 * read function directly or hangs reader and function on an options record for read_all to drain.
 * For raw input, raw_open makes the reader from the layout stored in the record. The tests close
 * the reader themselves while its Input is still in scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;

namespace {

// One sample's bytes and the float they must become. The flags go straight into the reader, so a
// row can also set one that must have no effect, such as big-endian on 8-bit data.
struct conversion_case {
    const char *name;
    int bits;
    int big_endian;
    int signed_8bit;
    std::string bytes;
    float expected;
};

class PcmConversion : public testing::TestWithParam<conversion_case> {};

TEST_P(PcmConversion, ConvertsOneSample) {
    const conversion_case &c = GetParam();
    Input in(c.bytes);
    encode_options opt = blank_options();
    trellic::pcm_reader *r = trellic::pcm_reader_create(in.file(), &opt, 1, c.bits);
    r->big_endian = int16_t(c.big_endian);
    r->signed_8bit = int16_t(c.signed_8bit);
    // The start value lies far outside -1 to 1, so a reader that reports a frame without writing
    // it fails the comparison.
    float sample = -99.0f, *buffers[1] = {&sample};
    EXPECT_EQ(trellic::read_pcm_frames(r, buffers, 1), 1);
    EXPECT_EQ(sample, c.expected);
    trellic::pcm_close(r);
}

// Integers are divided by 2^(bits - 1), after unsigned 8-bit is shifted down by 128: 0xff gives
// 127 / 128 = 0.9921875. These quotients are exact in a float, so EXPECT_EQ is strict enough.
// Strings with a zero byte need an explicit length, because construction from a plain literal
// stops at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Extremes, PcmConversion,
    testing::Values(conversion_case{"u8_min", 8, 0, 0, std::string(1, '\0'), -1.0f},
                    conversion_case{"u8_zero", 8, 0, 0, "\x80", 0.0f},
                    conversion_case{"u8_max", 8, 0, 0, "\xff", 0.9921875f},
                    conversion_case{"u8_ignores_order", 8, 1, 0, "\xff", 0.9921875f},
                    conversion_case{"s8_min", 8, 1, 1, "\x80", -1.0f},
                    conversion_case{"s8_zero", 8, 1, 1, std::string(1, '\0'), 0.0f},
                    conversion_case{"s8_max", 8, 1, 1, "\x7f", 0.9921875f},
                    conversion_case{"s16le_min", 16, 0, 0, std::string("\x00\x80", 2), -1.0f},
                    conversion_case{"s16le_max", 16, 0, 0, "\xff\x7f", 32767.0f / 32768.0f},
                    conversion_case{"s16le_minus_one", 16, 0, 0, "\xff\xff", -1.0f / 32768.0f},
                    conversion_case{"s16be_min", 16, 1, 0, std::string("\x80\x00", 2), -1.0f},
                    conversion_case{"s16be_order", 16, 1, 0, std::string("\x01\x02", 2), 258.0f / 32768.0f},
                    conversion_case{"s24le_min", 24, 0, 0, std::string("\x00\x00\x80", 3), -1.0f},
                    conversion_case{"s24le_max", 24, 0, 0, "\xff\xff\x7f", 8388607.0f / 8388608.0f},
                    conversion_case{"s24le_half", 24, 0, 0, std::string("\x00\x00\x40", 3), 0.5f}),
    [](const testing::TestParamInfo<conversion_case> &info) { return std::string(info.param.name); });

float float_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(PcmReader, FloatSamplesPassUnchangedExceptNonFinite) {
    // Read as two channels, even positions go to channel 0 and odd ones to channel 1. Infinities
    // and both kinds of NaN must become 0.0; values beyond 1.0 and the subnormal must survive.
    const float values[] = {1.5f, -2.25f, 0.125f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            float_bits(0x7fa00000u) /* signalling NaN */, 1e-40f /* subnormal */};
    std::string bytes;
    for (float v : values) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        put_le(bytes, b, 4);
    }
    Input in(bytes);
    encode_options opt = blank_options();
    trellic::pcm_reader *r = trellic::pcm_reader_create(in.file(), &opt, 2, 32);
    opt.channels = 2;
    opt.read_frames = trellic::read_float_frames;
    opt.reader_state = r;
    auto got = read_all(opt);
    EXPECT_EQ(got[0], (std::vector<float>{1.5f, 0.125f, 0.0f, 0.0f}));
    EXPECT_EQ(got[1], (std::vector<float>{-2.25f, 0.0f, 0.0f, 1e-40f}));
    trellic::pcm_close(r);
}

TEST(PcmReader, StopsAtTotalFramesAndDropsPartialFrame) {
    std::string bytes;
    // Frame i holds i on the left and -i on the right, so a sample value also tells which frame it
    // came from.
    for (int i = 0; i < 1500; ++i) put_le(bytes, uint32_t(i), 2), put_le(bytes, uint32_t(-i), 2);
    bytes += "x";  // a trailing partial frame
    // A total of 1000 must stop the reader although 500 frames follow; 0 means no stated length,
    // so reading runs to the end of the data and drops the odd byte. Chunks of 333 make the last
    // request overshoot: 3 x 333 = 999 leaves one frame of the 1000.
    for (int64_t total : {int64_t(1000), int64_t(0)}) {
        Input in(bytes);
        encode_options opt = blank_options();
        trellic::pcm_reader *r = trellic::pcm_reader_create(in.file(), &opt, 2, 16);
        r->total_frames = total;
        opt.channels = 2;
        opt.read_frames = trellic::read_pcm_frames;
        opt.reader_state = r;
        auto got = read_all(opt, 333);
        const size_t expected = total ? size_t(total) : 1500;
        ASSERT_EQ(got[0].size(), expected);
        EXPECT_EQ(got[0][999], 999.0f / 32768.0f);
        EXPECT_EQ(got[1][999], -999.0f / 32768.0f);
        // Further reads must keep returning 0, even with unread frames still in the file.
        float scratch[2][8], *b[2] = {scratch[0], scratch[1]};
        EXPECT_EQ(trellic::read_pcm_frames(r, b, 8), 0);
        trellic::pcm_close(r);
    }
}

TEST(PcmReader, WarnsOnceWhenDataEndsBeforeStatedLength) {
    // 200 bytes of 16-bit mono make 100 frames, against a stated 1000.
    Input in(std::string(200, '\0'));
    encode_options opt = blank_options();
    opt.input_name = "short.wav";
    trellic::pcm_reader *r = trellic::pcm_reader_create(in.file(), &opt, 1, 16);
    r->total_frames = 1000;
    opt.channels = 1;
    opt.read_frames = trellic::read_pcm_frames;
    opt.reader_state = r;
    testing::internal::CaptureStderr();
    auto got = read_all(opt);
    // One more read past the end, still inside the capture, shows that the warning is not
    // repeated.
    float s, *b[1] = {&s};
    trellic::read_pcm_frames(r, b, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got[0].size(), 100u);
    EXPECT_EQ(err, "WARNING: Input file \"short.wav\" ends early: 100 of 1000 sample frames read; encoding what "
                   "was read\n");
    trellic::pcm_close(r);
}

// Opening succeeds for these layouts; the refusal comes with the first read, which prints the
// message and returns 0. The 64 bytes of data rule out an empty file as the cause.
TEST(PcmReader, UnsupportedDepthsPrintTheirMessageAndEndInput) {
    struct {
        int bits, big_endian;
        const char *message;
    } cases[] = {{24, 1, "Big endian 24 bit PCM data is not currently supported, aborting.\n"},
                 {12, 0, "Internal error: attempt to read unsupported bitdepth 12\n"},
                 {32, 0, "Internal error: attempt to read unsupported bitdepth 32\n"}};
    for (const auto &c : cases) {
        Input in(std::string(64, '\x11'));
        encode_options opt = blank_options();
        opt.channels = 1;
        opt.raw_sample_bits = c.bits;
        opt.raw_big_endian = c.big_endian;
        ASSERT_EQ(trellic::raw_open(in.file(), &opt), 1);
        testing::internal::CaptureStderr();
        float s[4], *b[1] = {s};
        EXPECT_EQ(opt.read_frames(opt.reader_state, b, 4), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        trellic::pcm_close(opt.reader_state);
    }
}

TEST(RawInput, UsesTheRecordsLayout) {
    // In the 16-bit stereo rows a frame takes four bytes, so the big-endian row gives 0x0100 = 256
    // and then 0x8000 = -32768 on the first channel.
    struct {
        int bits, big_endian, channels;
        std::string bytes;
        std::vector<float> first_channel;
    } cases[] = {
        {8, 0, 1, std::string("\x00\x80\xff", 3), {-1.0f, 0.0f, 0.9921875f}},
        {16, 1, 2, std::string("\x01\x00\x00\x00\x80\x00\x00\x00", 8), {256.0f / 32768, -1.0f}},
        {16, 0, 2, std::string("\x01\x00\x00\x00\x00\x80\x00\x00", 8), {1.0f / 32768, -1.0f}},
        {24, 0, 1, std::string("\x00\x00\x80\x01\x00\x00", 6), {-1.0f, 1.0f / 8388608}},
    };
    for (const auto &c : cases) {
        Input in(c.bytes);
        encode_options opt = blank_options();
        opt.channels = c.channels;
        opt.rate = 8000;
        opt.raw_sample_bits = c.bits;
        opt.raw_big_endian = c.big_endian;
        // A leftover count that raw_open has to reset to 0.
        opt.total_frames = 77;
        ASSERT_EQ(trellic::raw_open(in.file(), &opt), 1);
        EXPECT_EQ(opt.total_frames, 0);
        EXPECT_EQ(opt.read_frames, trellic::read_pcm_frames);
        EXPECT_EQ(opt.rate, 8000);
        EXPECT_EQ(read_all(opt)[0], c.first_channel);
        trellic::pcm_close(opt.reader_state);
    }
}

TEST(RawInput, ChannelCountBelowOneDeliversNothing) {
    Input in(std::string(64, '\x11'));
    encode_options opt = blank_options();
    opt.channels = 0;
    ASSERT_EQ(trellic::raw_open(in.file(), &opt), 1);
    float s[4], *b[1] = {s};
    EXPECT_EQ(opt.read_frames(opt.reader_state, b, 4), 0);
    trellic::pcm_close(opt.reader_state);
}

}  // namespace
