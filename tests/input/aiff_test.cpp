/*
 * Builds small AIFF and AIFF-C files in memory and checks how they are recognised, what is printed
 * when one is refused, and which samples come out. The helpers at the top assemble sound chunks,
 * and a table of cases feeds one parameterised test that probes a file and, if it opens, reads it
 * to the end. Separate tests cover the sample rate conversion, 8-bit samples and a frame count
 * that disagrees with the data. A probe fills the options, including the reader state, so it has
 * to come before reading, and the reader is closed last.
 */
#include <gtest/gtest.h>

#include "frontend/input/aiff_reader.h"
#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;
using namespace std::string_literals;

namespace {

// Shared by the cases whose chunks can be read but whose layout is refused: a nonzero block size,
// a 24-bit width and a channel count of zero.
const char *const unsupported =
    "Warning: Trellic does not support this type of AIFF/AIFC file\n Must be 8, 16, or 24 bit PCM.\n";

// The chunk starts with the offset and block size, four bytes each, then as many filler bytes as
// the offset says. The filler is nonzero so that a reader which failed to skip it would return
// wrong samples: an offset of 4 is exactly one 16-bit stereo frame of 0x5555.
std::string ssnd(const std::string &samples, uint32_t offset = 0, uint32_t block = 0) {
    return aiff_chunk("SSND", be(offset, 4) + be(block, 4) + std::string(offset, '\x55') + samples);
}

// Frames 0..n-1 of a 16-bit stereo stream, left = i, right = -i, in the
// given byte order.
std::string stereo16(int n, bool big_endian) {
    // Only the low two bytes of a value are kept, so frame 1 is 00 01 ff ff in big-endian order
    // and 01 00 ff ff in little-endian order.
    std::string s;
    for (int i = 0; i < n; ++i)
        for (int v : {i, -i}) big_endian ? put_be(s, uint32_t(v), 2) : put_le(s, uint32_t(v), 2);
    return s;
}

// One file and its expected outcome. The messages must be the complete text, and are empty for a
// file that opens quietly.
struct aiff_case {
    const char *name;
    std::string file;
    bool opens;
    std::string messages;
};

class AiffOpen : public testing::TestWithParam<aiff_case> {};

TEST_P(AiffOpen, ProbesAsExpected) {
    const aiff_case &c = GetParam();
    Input in(c.file);
    encode_options opt = blank_options();
    const trellic::input_format *row = expect_probe(in, opt, c.opens ? "aiff" : nullptr, c.messages);
    // A refused file has no reader to read from or close.
    if (!row) return;
    // These values hold for all the cases that open, so a new one must also describe four stereo
    // frames at 44100 Hz made by stereo16.
    EXPECT_EQ(opt.channels, 2);
    EXPECT_EQ(opt.rate, 44100);
    EXPECT_EQ(opt.total_frames, 4);
    auto got = read_all(opt);
    // 16-bit samples are scaled by 1/32768. The right channel is the negated left one, so swapped
    // channels or a lost sign would show.
    EXPECT_EQ(got[0], (std::vector<float>{0.0f, 1.0f / 32768, 2.0f / 32768, 3.0f / 32768}));
    EXPECT_EQ(got[1][3], -3.0f / 32768);
    row->close(opt.reader_state);
}

// The well-formed parts the cases start from. This common chunk has no compression type, which is
// right for plain AIFF but makes the same chunk too short in an AIFF-C file, as aifc_short_comm
// checks.
const std::string comm = aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100));
const std::string data_be = ssnd(stereo16(4, true));

// Most cases spoil one thing in a file that would otherwise open. The sowt case stores its samples
// little-endian and must give the same values as the big-endian ones. With the sound chunk ahead
// of the common chunk, the search for it runs on from the common chunk and finds nothing. The
// infinite rate has all exponent bits set, and the huge one is 2^32, too large for a 32-bit rate.
INSTANTIATE_TEST_SUITE_P(
    Headers, AiffOpen,
    testing::Values(
        aiff_case{"aiff", aiff_file(false, comm + data_be), true, ""},
        aiff_case{"aifc_none", aiff_file(true, aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100, "NONE")) + data_be), true, ""},
        aiff_case{"aifc_sowt",
                  aiff_file(true, aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100, "sowt")) + ssnd(stereo16(4, false))),
                  true, ""},
        aiff_case{"aifc_fl32", aiff_file(true, aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100, "fl32")) + data_be),
                  false, "Warning: Can't handle compressed AIFF-C (fl32)\n"},
        aiff_case{"aifc_short_comm", aiff_file(true, comm + data_be), false, "Warning: AIFF-C header truncated.\n"},
        aiff_case{"comm_17", aiff_file(false, aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100).substr(0, 17)) + data_be),
                  false, "Warning: Truncated common chunk in AIFF header\n"},
        aiff_case{"comm_cut", aiff_file(false, aiff_chunk_with_length("COMM", 18, "\0\2"s)), false,
                  "Warning: Unexpected EOF in reading AIFF header\n"},
        aiff_case{"no_comm", aiff_file(false, data_be), false,
                  "Warning: Unexpected EOF in AIFF chunk\nWarning: No common chunk found in AIFF file\n"},
        aiff_case{"ssnd_before_comm", aiff_file(false, data_be + comm), false,
                  "Warning: Unexpected EOF in AIFF chunk\nWarning: No SSND chunk found in AIFF file\n"},
        aiff_case{"odd_chunk_skipped_with_pad", aiff_file(false, aiff_chunk("ANNO", "abc") + comm + data_be), true, ""},
        aiff_case{"ssnd_offset_4", aiff_file(false, comm + ssnd(stereo16(4, true), 4)), true, ""},
        aiff_case{"ssnd_7", aiff_file(false, comm + aiff_chunk("SSND", "1234567")), false,
                  "Warning: Corrupted SSND chunk in AIFF header\n"},
        aiff_case{"ssnd_cut", aiff_file(false, comm + aiff_chunk_with_length("SSND", 8, "1234")), false,
                  "Warning: Unexpected EOF reading AIFF header\n"},
        aiff_case{"block_size_8", aiff_file(false, comm + ssnd(stereo16(4, true), 0, 8)), false, unsupported},
        aiff_case{"bits_24", aiff_file(false, aiff_chunk("COMM", aiff_comm(2, 4, 24, 44100)) + data_be), false,
                  unsupported},
        aiff_case{"no_channels", aiff_file(false, aiff_chunk("COMM", aiff_comm(0, 4, 16, 44100)) + data_be), false,
                  unsupported},
        aiff_case{"infinite_rate",
                  aiff_file(false, aiff_chunk("COMM", aiff_comm(2, 4, 16, 44100).substr(0, 8) + "\x7f\xff\x80" +
                                                          std::string(7, '\0')) +
                                       data_be),
                  false, "Warning: Unsupported sample rate in AIFF header\n"},
        aiff_case{"huge_rate", aiff_file(false, aiff_chunk("COMM", aiff_comm(2, 4, 16, 4294967296.0)) + data_be), false,
                  "Warning: Unsupported sample rate in AIFF header\n"},
        // A chunk length of 2^31 or more is not skipped (never backwards).
        aiff_case{"huge_chunk", aiff_file(false, aiff_chunk_with_length("JUNK", 0xfffffffeu, "") + comm + data_be), false,
                  "Warning: No common chunk found in AIFF file\n"}),
    [](const testing::TestParamInfo<aiff_case> &info) { return std::string(info.param.name); });

// The rate is an 80-bit extended float: sign and exponent in two bytes, then a 64-bit mantissa.
// Exponent 0x400e is 15 above the bias 0x3fff, so the top 16 mantissa bits are the integer part
// and 0xac44 reads as 44100; 0x400d halves that to 22050. Fractions are cut off, not rounded, and
// zero is accepted here.
TEST(AiffRate, ExtendedToInteger) {
    struct {
        std::string bytes;
        int32_t rate;
    } cases[] = {
        {"\x40\x0e\xac\x44\0\0\0\0\0\0"s, 44100},
        {"\x40\x0d\xac\x44\0\0\0\0\0\0"s, 22050},
        {"\x40\x0e\xbb\x80\0\0\0\0\0\0"s, 48000},
        {extended_rate(44100.75), 44100},
        {"\xc0\x0e\xac\x44\0\0\0\0\0\0"s, 44100},  // the sign bit is not used
        {std::string(10, '\0'), 0},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so the all-zero input passes only if the function
        // really stores 0.
        int32_t rate = -1;
        ASSERT_TRUE(trellic::aiff_rate_from_extended(reinterpret_cast<const unsigned char *>(c.bytes.data()), &rate));
        EXPECT_EQ(rate, c.rate);
    }
    int32_t rate = 0;
    // An exponent of all ones means infinity or not-a-number, which has no integer value, so the
    // conversion reports failure.
    EXPECT_FALSE(trellic::aiff_rate_from_extended(reinterpret_cast<const unsigned char *>("\x7f\xff\xc0\0\0\0\0\0\0\0"), &rate));
}

TEST(AiffReader, EightBitSamplesAreSigned) {
    // The bytes are -128, 0 and 127, divided by 128. Read as unsigned, as in 8-bit WAV, 0x80 would
    // come out as silence instead of -1.
    std::string file = aiff_file(false, aiff_chunk("COMM", aiff_comm(1, 3, 8, 8000)) + ssnd("\x80\x00\x7f"s));
    Input in(file);
    encode_options opt = blank_options();
    ASSERT_NE(trellic::detect_input_format(in.file(), &opt), nullptr);
    EXPECT_EQ(read_all(opt)[0], (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
    trellic::pcm_close(opt.reader_state);
}

TEST(AiffReader, FrameCountOfCommonChunkLimitsAndWarns) {
    // Trailing chunks after SSND are not audio; a file shorter than the
    // frame count warns once.
    for (uint32_t frames : {3u, 10u}) {
        std::string file =
            aiff_file(false, aiff_chunk("COMM", aiff_comm(2, frames, 16, 44100)) + ssnd(stereo16(4, true)) +
                                 aiff_chunk("ANNO", "tail"));
        // Without a chunk behind the samples the file itself ends after four frames, six short of
        // the ten announced.
        if (frames == 10) file = aiff_file(false, aiff_chunk("COMM", aiff_comm(2, frames, 16, 44100)) + ssnd(stereo16(4, true)));
        Input in(file);
        encode_options opt = blank_options();
        ASSERT_NE(trellic::detect_input_format(in.file(), &opt), nullptr);
        // Capturing starts after the probe, so only what reading prints is compared.
        testing::internal::CaptureStderr();
        auto got = read_all(opt);
        std::string err = testing::internal::GetCapturedStderr();
        // The smaller of the announced count and the four stored frames wins.
        EXPECT_EQ(got[0].size(), frames == 3 ? 3u : 4u);
        EXPECT_EQ(err, frames == 3 ? ""
                                   : "WARNING: Input file \"fixture\" ends early: 4 of 10 sample frames read; encoding "
                                     "what was read\n");
        trellic::pcm_close(opt.reader_state);
    }
}

}  // namespace
