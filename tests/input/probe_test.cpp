/*
 * Checks how an input's format is recognised from its first bytes. The table tests pin the order
 * of the rows, their probe sizes and what each identify function accepts. The probe tests then run
 * detection on whole inputs, where a row must both identify the bytes and open the stream to be
 * returned. Bytes read for earlier rows are gone from the stream, so a later reader has to get
 * them back by replay.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/input/flac_reader.h"
#include "frontend/input/input_format.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;

using namespace std::string_literals;

namespace {

TEST(FormatTable, RowsInSearchOrder) {
    struct {
        const char *name;
        int32_t probe;
        const char *description;
    } expected[] = {{"wav", 12, "WAV file reader"},
                    {"aiff", 12, "AIFF/AIFC file reader"},
                    {"flac", 4, "FLAC file reader"},
                    {"ogg", 33, "Ogg FLAC file reader"}};
    // Order matters because detection tries the rows in turn. A row with a null identify pointer
    // ends the table, and the walk must land on it after the last expected entry.
    const trellic::input_format *row = trellic::input_formats;
    for (const auto &e : expected) {
        ASSERT_NE(row->identify, nullptr);
        EXPECT_STREQ(row->name, e.name);
        EXPECT_EQ(row->probe_size, e.probe);
        EXPECT_STREQ(row->description, e.description);
        ++row;
    }
    EXPECT_EQ(row->identify, nullptr);
}

TEST(FormatTable, Identification) {
    // The page head takes 28 bytes, and the longest marker after it takes 5, which gives the
    // 33-byte probe size. A head plus "fLaC" is only 32 bytes and must still match. Cutting the
    // head to 27 bytes moves the marker off its place. In the literals below, "\x7f" stands apart
    // from "FLAC" because F is a hex digit and would be read as part of the escape.
    const std::string ogg_head = "OggS" + std::string(24, '\0');
    struct {
        const char *row;
        std::string bytes;
        bool match;
    } cases[] = {
        {"wav", "RIFF\x01\x02\x03\x04WAVE", true},
        {"wav", "RIFF\x01\x02\x03\x04WAV", false},
        {"wav", "RIFX\x01\x02\x03\x04WAVE", false},
        {"wav", "riff\x01\x02\x03\x04wave", false},
        {"aiff", "FORM\0\0\0\0AIFF"s, true},
        {"aiff", "FORM\0\0\0\0AIFC"s, true},
        {"aiff", "FORM\0\0\0\0AIFX"s, false},
        {"flac", "fLaC", true},
        {"flac", "fLa", false},
        {"flac", "flac", false},
        {"ogg", ogg_head + "fLaC", true},
        {"ogg", ogg_head + "\x7f" "FLAC", true},
        {"ogg", ogg_head + "\x7f" "FLA", false},
        {"ogg", ogg_head + "\x01vor", false},
        {"ogg", ogg_head.substr(0, 27) + "fLaC", false},
    };
    for (const auto &c : cases) {
        const trellic::input_format *row = trellic::input_formats;
        while (row->identify && std::strcmp(row->name, c.row) != 0) ++row;
        ASSERT_NE(row->identify, nullptr);
        EXPECT_EQ(row->identify(reinterpret_cast<const unsigned char *>(c.bytes.data()), int32_t(c.bytes.size())) != 0,
                  c.match)
            << c.row << " on " << testing::PrintToString(c.bytes);
    }
}

TEST(Probe, RecognisedWavThatFailsFallsThroughToNone) {
    // Exactly the 12 bytes the WAV row needs to identify the input, so its reader meets the end of
    // the file at once. Its warning must be the only output; the rows tried afterwards stay
    // silent.
    Input in("RIFF\x01\x02\x03\x04WAVE");
    encode_options opt = blank_options();
    testing::internal::CaptureStderr();
    EXPECT_EQ(trellic::detect_input_format(in.file(), &opt), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unexpected EOF in reading WAV header\n");
}

TEST(Probe, UnknownInputsMatchNoRow) {
    // These include inputs shorter than the smallest probe and containers whose outer id is right
    // but whose content is not.
    const std::string cases[] = {""s, "x"s, "FORM\0\0\0\0AIFX"s + std::string(40, '\0'),
                                 "OggS" + std::string(24, '\0') + "\x01vorbis" + std::string(40, '\0'),
                                 std::string(100, 'z')};
    for (const std::string &bytes : cases) {
        Input in(bytes);
        encode_options opt = blank_options();
        testing::internal::CaptureStderr();
        EXPECT_EQ(trellic::detect_input_format(in.file(), &opt), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(Probe, FlacRowReceivesEveryConsumedByte) {
    // Twelve bytes were consumed by the WAV probe; the reader replays them
    // and decodes the stream from its first byte.
    bind_test_codec();
    // 5000 stereo frames exceed the default block size of 4096, so decoding has to cross into a
    // second FLAC frame.
    const std::string bytes = flac_file(flac_spec{}, std::vector<int32_t>(2 * 5000, 7));
    Input in(bytes);
    encode_options opt = blank_options();
    const trellic::input_format *row = trellic::detect_input_format(in.file(), &opt);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "flac");
    auto *r = static_cast<trellic::flac_reader *>(opt.reader_state);
    // Twelve bytes and not the FLAC row's own four: the replay covers the largest amount read so
    // far. It is checked before read_all, while the reader has not yet been asked for samples.
    EXPECT_EQ(r->replay_len, 12);
    EXPECT_EQ(std::memcmp(r->replay, bytes.data(), 12), 0);
    EXPECT_EQ(opt.channels, 2);
    EXPECT_EQ(read_all(opt)[0].size(), 5000u);
    row->close(opt.reader_state);

    // A file shorter than the WAV probe reaches the reader too, which finds
    // nothing usable in it.
    Input short_file("fLaCabcd");
    encode_options none = blank_options();
    expect_probe(short_file, none, nullptr,
                 "ERROR: FLAC stream in \"fixture\" has no usable stream information (sample rate 0, channels 0)\n");
}

}  // namespace
