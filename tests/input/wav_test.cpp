/*
 * Builds small WAV files in memory, chunk by chunk, and checks what input detection and the PCM
 * reader make of them. The WavOpen table covers headers: a case gives the messages expected while
 * probing and, where the file opens, the channel and frame counts left in the options. The
 * WavReader tests go on to pull samples through read_all, from files and from pipes. Detection has
 * to come first, since it fills the options and the reader state that reading uses; closing that
 * state comes last.
 */
#include <gtest/gtest.h>

#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;

namespace {

// The type and length in this text have to agree with list26, the chunk that triggers it.
const char *const skip_list = "Skipping chunk of type \"LIST\", length 26\n";
const char *const eof = "Warning: Unexpected EOF in reading WAV header\n";
const char *const bad_type = "ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM\n";
const char *const bad_subformat =
    "ERROR: Wav file is unsupported subformat (must be 8,16, or 24 bit PCM\nor floating point PCM\n";
const char *const invalid_fmt = "Warning: INVALID format chunk in wav header.\n Trying to read anyway (may not work)...\n";

// Numbers the samples in interleaved order, so that a value tells both frame and channel: with two
// channels, frame 9 holds 18 * 7 = 126 on the left and 19 * 7 = 133 on the right.
std::string samples16(int frames, int channels) {
    std::string s;
    for (int i = 0; i < frames * channels; ++i) put_le(s, uint32_t(i * 7), 2);
    return s;
}

// The rate is fixed at 44100, which WavOpen compares against. A nonzero extra appends zero bytes
// to the chunk body, as the fmt18 and fmt20 cases need.
std::string fmt_chunk(int tag, int channels, int align, int bits, size_t extra = 0) {
    return riff_chunk("fmt ", wav_fmt(tag, channels, 44100, align, bits) + std::string(extra, '\0'));
}

struct wav_case {
    // Becomes part of the test name, so it must be unique in the table and made of letters, digits
    // and underscores.
    const char *name;
    std::string file;
    bool opens;
    std::string messages;  // everything printed while probing
    int channels;
    // Expected frame count; 0 stands for an unknown length.
    int64_t total;
};

class WavOpen : public testing::TestWithParam<wav_case> {};

TEST_P(WavOpen, ProbesAsExpected) {
    const wav_case &c = GetParam();
    Input in(c.file);
    encode_options opt = blank_options();
    const trellic::input_format *row = expect_probe(in, opt, c.opens ? "wav" : nullptr, c.messages);
    // Without a row there is no reader to close, and the zero counts given in the refused cases
    // are not compared.
    if (!row) return;
    EXPECT_EQ(opt.channels, c.channels);
    EXPECT_EQ(opt.rate, 44100);
    EXPECT_EQ(opt.total_frames, c.total);
    row->close(opt.reader_state);
}

// Ten stereo 16-bit frames, 40 bytes; most totals in the table derive from this size.
const std::string data16 = riff_chunk("data", samples16(10, 2));
const std::string list26 = riff_chunk("LIST", std::string(26, 'l'));

// Totals are the data length divided by the block alignment, rounded down: 40 bytes at 6 per frame
// give 6, and 1001 bytes at 4 give 250. Some refused cases keep the alignment consistent with the
// channels and sample width, so the refusal must rest on another field: pcm32 has 2 * 4 = 8 and
// fails on its width, and negative_channels holds -2 channels and alignment -4 when read as signed
// 16-bit values.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavOpen,
    testing::Values(
        wav_case{"plain", wav_file(fmt_chunk(1, 2, 4, 16) + data16), true, "", 2, 10},
        wav_case{"list_before_fmt", wav_file(list26 + fmt_chunk(1, 2, 4, 16) + data16), true, skip_list, 2, 10},
        wav_case{"fmt18", wav_file(fmt_chunk(1, 2, 4, 16, 2) + data16), true, "", 2, 10},
        wav_case{"fmt20", wav_file(fmt_chunk(1, 2, 4, 16, 4) + data16), true, invalid_fmt, 2, 10},
        wav_case{"fmt14", wav_file(riff_chunk("fmt ", wav_fmt(1, 2, 44100, 4, 16).substr(0, 14)) + data16), false,
                 "Warning: Unrecognised format chunk in WAV header\n", 0, 0},
        wav_case{"extensible", wav_file(fmt_chunk(0xfffe, 2, 4, 16, 2) + data16), false, bad_type, 0, 0},
        wav_case{"align6", wav_file(fmt_chunk(1, 2, 6, 16) + data16), false, bad_subformat, 0, 0},
        wav_case{"pcm32", wav_file(fmt_chunk(1, 2, 8, 32) + data16), false, bad_subformat, 0, 0},
        wav_case{"pcm12", wav_file(fmt_chunk(1, 2, 2, 12) + data16), false, bad_subformat, 0, 0},
        wav_case{"float64", wav_file(fmt_chunk(3, 2, 16, 64) + data16), false, bad_subformat, 0, 0},
        wav_case{"float16", wav_file(fmt_chunk(3, 1, 4, 16) + data16), false, bad_subformat, 0, 0},
        wav_case{"no_channels", wav_file(fmt_chunk(1, 0, 0, 16) + data16), false, bad_subformat, 0, 0},
        wav_case{"negative_channels", wav_file(fmt_chunk(1, 0xfffe, 0xfffc, 16) + data16), false, bad_subformat, 0,
                 0},
        wav_case{"float32", wav_file(fmt_chunk(3, 2, 8, 32) + data16), true, "", 2, 5},
        wav_case{"pcm8_mono", wav_file(fmt_chunk(1, 1, 1, 8) + data16), true, "", 1, 40},
        wav_case{"pcm24_stereo", wav_file(fmt_chunk(1, 2, 6, 24) + data16), true, "", 2, 6},
        wav_case{"data_1001_bytes", wav_file(fmt_chunk(1, 2, 4, 16) + riff_chunk("data", std::string(1001, 'd'))),
                 true, "", 2, 250},
        wav_case{"data_before_fmt", wav_file(data16 + fmt_chunk(1, 2, 4, 16)), false,
                 std::string("Skipping chunk of type \"data\", length 40\n") + eof, 0, 0},
        wav_case{"no_data", wav_file(fmt_chunk(1, 2, 4, 16)), false, eof, 0, 0},
        wav_case{"header_only", wav_file(""), false, eof, 0, 0},
        wav_case{"cut_in_fmt", wav_file(fmt_chunk(1, 2, 4, 16).substr(0, 14)), false, eof, 0, 0},
        // A seek past the end of a file succeeds; the next header then fails.
        wav_case{"cut_in_skipped_chunk", wav_file(riff_chunk_with_length("LIST", 100, "abc")), false,
                 std::string("Skipping chunk of type \"LIST\", length 100\n") + eof, 0, 0},
        // A length of 2^31 or more is refused rather than sought backwards.
        wav_case{"huge_chunk", wav_file(riff_chunk_with_length("JUNK", 0x80000000u, "") + fmt_chunk(1, 2, 4, 16) + data16),
                 false, eof, 0, 0},
        // Odd chunks: by their stated length, and with the pad byte RIFF writers add.
        wav_case{"odd_unpadded", wav_file(riff_chunk("odd ", "abc") + fmt_chunk(1, 2, 4, 16) + data16), true,
                 "Skipping chunk of type \"odd \", length 3\n", 2, 10},
        wav_case{"odd_padded", wav_file(riff_chunk("odd ", "abc", true) + fmt_chunk(1, 2, 4, 16) + data16), true,
                 "Skipping chunk of type \"odd \", length 3\n", 2, 10},
        wav_case{"odd_padded_before_data",
                 wav_file(fmt_chunk(1, 2, 4, 16) + riff_chunk("LIST", "abcde", true) + data16), true,
                 "Skipping chunk of type \"LIST\", length 5\n", 2, 10},
        // Frame counts beyond 2^31 - 1 are unknown lengths.
        wav_case{"frames_beyond_int32", wav_file(fmt_chunk(1, 1, 1, 8) + riff_chunk_with_length("data", 0x90000000u, "abc")),
                 true, "", 1, 0}),
    [](const testing::TestParamInfo<wav_case> &info) { return std::string(info.param.name); });

TEST(WavReader, DeliversTheDataChunkOnly) {
    // Samples, then a chunk after the data that must not be read as audio.
    std::string file = wav_file(fmt_chunk(1, 2, 4, 16) + data16 + riff_chunk("LIST", std::string(26, 'z')));
    Input in(file);
    encode_options opt = blank_options();
    const trellic::input_format *row = trellic::detect_input_format(in.file(), &opt);
    ASSERT_NE(row, nullptr);
    auto got = read_all(opt);
    // Reading on to the end of the file would turn the trailing LIST chunk, 8 + 26 = 34 bytes,
    // into 8 more frames.
    ASSERT_EQ(got[0].size(), 10u);
    // Division by 32768 is exact in float for values this small, so plain equality works.
    EXPECT_EQ(got[0][9], float(18 * 7) / 32768);
    EXPECT_EQ(got[1][9], float(19 * 7) / 32768);
    row->close(opt.reader_state);
}

// A file has a size from which the length can be worked out, here 1200 bytes or 300 frames; a pipe
// has none, so its total stays 0 while the same samples must still arrive.
TEST(WavReader, DataLengthZeroMeansToEndOfFileOrUnknownOnAPipe) {
    std::string file = wav_file(list26 + fmt_chunk(1, 2, 4, 16) + riff_chunk_with_length("data", 0, samples16(300, 2)));
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        Input in(file, pipe);
        encode_options opt = blank_options();
        testing::internal::CaptureStderr();
        const trellic::input_format *row = trellic::detect_input_format(in.file(), &opt);
        // The capture ends before the ASSERT, which leaves the test on failure and would otherwise
        // leave stderr captured.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), skip_list);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(opt.total_frames, pipe ? 0 : 300);
        auto got = read_all(opt, 128);
        ASSERT_EQ(got[1].size(), 300u);
        EXPECT_EQ(got[1][299], float(599 * 7) / 32768);
        row->close(opt.reader_state);
    }
}

TEST(WavReader, SkipsByReadingOnAPipe) {
    // Skipped chunks are read through; one that the input ends inside fails
    // the open without a message.
    std::string good = wav_file(list26 + fmt_chunk(1, 2, 4, 16) + data16);
    // Promises 5000 bytes but holds 3000, so the input ends while the chunk is being skipped.
    std::string cut = wav_file(riff_chunk_with_length("LIST", 5000, std::string(3000, 'x')));
    for (const std::string *file : {&good, &cut}) {
        Input in(*file, true);
        encode_options opt = blank_options();
        testing::internal::CaptureStderr();
        const trellic::input_format *row = trellic::detect_input_format(in.file(), &opt);
        std::string err = testing::internal::GetCapturedStderr();
        if (file == &cut) {
            EXPECT_EQ(row, nullptr);
            // In the file case cut_in_skipped_chunk the seek succeeds and the skip is reported;
            // here even that message is absent.
            EXPECT_EQ(err, "");
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(err, skip_list);
        EXPECT_EQ(read_all(opt)[0].size(), 10u);
        row->close(opt.reader_state);
    }
}

// The header promises 4000 bytes, 1000 frames of 4 bytes, but only 40 bytes or 10 frames follow.
TEST(WavReader, TruncatedDataWarnsAndKeepsWhatWasRead) {
    std::string file = wav_file(fmt_chunk(1, 2, 4, 16) + riff_chunk_with_length("data", 4000, samples16(10, 2)));
    Input in(file);
    encode_options opt = blank_options();
    opt.input_name = "cut.wav";
    ASSERT_NE(trellic::detect_input_format(in.file(), &opt), nullptr);
    // The total comes from the header, and the shortfall shows up only on reading, so the capture
    // starts after the open.
    EXPECT_EQ(opt.total_frames, 1000);
    testing::internal::CaptureStderr();
    auto got = read_all(opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Input file \"cut.wav\" ends early: 10 of 1000 sample frames read; encoding what was read\n");
    EXPECT_EQ(got[0].size(), 10u);
    // The detected row was not kept, so the reader is closed through its own function.
    trellic::pcm_close(opt.reader_state);
}

}  // namespace
