/*
 * Checks that FLAC input, native or wrapped in Ogg, is recognised, described and decoded to exact
 * float samples. A typical test encodes a known integer signal in memory, opens it with the format
 * probe, reads through the callback the probe left in the options, and compares the result with
 * the signal. Faulty or mixed streams are made by editing the encoder's pieces or the Ogg pages
 * before opening. The reader's state hangs on `opt`, so probing comes before reading, and closing
 * comes last, while the Input is still in scope.
 */
#include <gtest/gtest.h>

#include "frontend/input/flac_reader.h"
#include "frontend/input/input_format.h"
#include "tests/input/input_fixtures.h"

using namespace input_test;
using trellic::encode_options;

namespace {

// Interleaved test signal covering the full range of `bits`, with the
// extreme values at frames 0 and 1.
std::vector<int32_t> signal(int frames, int channels, int bits) {
    const int32_t top = int32_t((int64_t(1) << (bits - 1)) - 1), bottom = -top - 1;
    std::vector<int32_t> s;
    uint32_t x = 12345;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            x = x * 1103515245u + 12345u;
            // Drops the low 8 bits and reduces the rest to 0..top; channel 0 keeps the value and
            // the others negate it, so swapped channels show up in a comparison. The seed is
            // constant, so equal arguments give equal signals.
            int32_t v = int32_t(int64_t(x >> 8) % (int64_t(top) + 1)) * (c ? -1 : 1);
            if (i == 0) v = c ? top : bottom;
            if (i == 1) v = c ? bottom : top;
            s.push_back(v);
        }
    return s;
}

class FlacInput : public testing::Test {
protected:
    void SetUp() override { bind_test_codec(); }

    // Opens the bytes through the probe, which prints nothing, and checks the row.
    const trellic::input_format *open(Input &in, encode_options &opt, const char *row_name) {
        return expect_probe(in, opt, row_name, "");
    }

    // Sample i of the interleaved reference belongs to channel i % channels and frame i /
    // channels: with two channels, i = 5 is channel 1, frame 2. A failed ASSERT leaves this helper
    // but not the calling test.
    static void expect_samples(const std::vector<std::vector<float>> &got, const std::vector<int32_t> &ref,
                               int channels, int bits) {
        ASSERT_EQ(got.size(), size_t(channels));
        ASSERT_EQ(got[0].size() * size_t(channels), ref.size());
        // The scale is a power of two, 1/32768 for 16 bits, and samples of up to 24 bits fit a
        // float exactly, so equality can be demanded instead of a tolerance.
        const float scale = 1.0f / float(int64_t(1) << (bits - 1));
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_EQ(got[i % size_t(channels)][i / size_t(channels)], float(ref[i]) * scale) << "sample " << i;
    }
};

// Each case ends in a short block, for example 10000 = 2 * 4096 + 1808, while 2000 frames do not
// even fill one block of 4096.
TEST_F(FlacInput, DecodesDepthsAndLayouts) {
    struct {
        int channels, bits, rate, frames, blocksize;
    } cases[] = {{2, 16, 44100, 10000, 4096}, {1, 24, 96000, 5000, 1152}, {2, 8, 8000, 3000, 576},
                 {6, 16, 48000, 2000, 4096}, {1, 12, 22050, 700, 192}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        flac_spec spec;
        spec.channels = c.channels;
        spec.bits = c.bits;
        spec.rate = c.rate;
        spec.blocksize = c.blocksize;
        std::vector<int32_t> ref = signal(c.frames, c.channels, c.bits);
        Input in(flac_file(spec, ref));
        encode_options opt = blank_options();
        const trellic::input_format *row = open(in, opt, "flac");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(opt.channels, c.channels);
        EXPECT_EQ(opt.rate, c.rate);
        EXPECT_EQ(opt.total_frames, c.frames);
        expect_samples(read_all(opt, 1000), ref, c.channels, c.bits);
        // Close has to come before `in` leaves scope, because its destructor closes the file.
        row->close(opt.reader_state);
    }
}

// 24-bit samples are divided by 2^23 = 8388608, so the lowest gives exactly -1.0, 4194304 gives
// 0.5 and the highest stays just below 1.
TEST_F(FlacInput, ExtremeValuesScaleExactly) {
    flac_spec spec;
    spec.channels = 1;
    spec.bits = 24;
    Input in(flac_file(spec, {-8388608, 4194304, 8388607, -1}));
    encode_options opt = blank_options();
    const trellic::input_format *row = open(in, opt, "flac");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(read_all(opt)[0], (std::vector<float>{-1.0f, 0.5f, 8388607.0f / 8388608, -1.0f / 8388608}));
    row->close(opt.reader_state);

    spec.bits = 16;
    Input in16(flac_file(spec, {-32768, 32767}));
    encode_options opt16 = blank_options();
    row = open(in16, opt16, "flac");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(read_all(opt16)[0], (std::vector<float>{-1.0f, 32767.0f / 32768}));
    row->close(opt16.reader_state);
}

// The list already holds a title when the file is opened. With copy 1 the file's comments are
// expected after it, in file order and including the value with a second '=', so TITLE does not
// replace the own tag; with copy 0 the list stays as it was.
TEST_F(FlacInput, CommentsFollowTheProgramsTagsUnlessDiscarded) {
    flac_spec spec;
    spec.comments = {"ARTIST=Somebody", "TITLE=Something", "DESCRIPTION=a=b"};
    std::string file = flac_file(spec, signal(100, 2, 16));
    for (int copy : {1, 0}) {
        Input in(file);
        encode_options opt = blank_options();
        vorbis_comment list;
        vorbis_comment_init(&list);
        vorbis_comment_add_tag(&list, "title", "own tag");
        opt.comments = &list;
        opt.copy_comments = copy;
        const trellic::input_format *row = open(in, opt, "flac");
        ASSERT_NE(row, nullptr);
        std::vector<std::string> expected = {"title=own tag"};
        if (copy) expected.insert(expected.end(), spec.comments.begin(), spec.comments.end());
        EXPECT_EQ(std::vector<std::string>(list.entries, list.entries + list.entry_count), expected);
        row->close(opt.reader_state);
        vorbis_comment_clear(&list);
    }
}

// A total of 0 stands for an unknown length. There is then nothing to measure the end of the
// stream against, so reading to the end must not print the warning about an early end.
TEST_F(FlacInput, UnstatedLengthIsUnknown) {
    flac_spec spec;
    spec.state_total = false;
    std::vector<int32_t> ref = signal(3000, 2, 16);
    Input in(flac_file(spec, ref), true);  // and from a pipe
    encode_options opt = blank_options();
    const trellic::input_format *row = open(in, opt, "flac");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(opt.total_frames, 0);
    // Capture starts only after open, because expect_probe runs a capture of its own and
    // googletest allows one at a time.
    testing::internal::CaptureStderr();
    expect_samples(read_all(opt), ref, 2, 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    row->close(opt.reader_state);
}

// 8192 frames make two blocks of 4096. Four reads of 1024 take buffer_avail through 3072, 2048,
// 1024 and 0 while buffer_frames stays 4096; the fifth needs the next block.
TEST_F(FlacInput, HandsOutOneFrameOverSeveralReads) {
    std::vector<int32_t> ref = signal(8192, 2, 16);
    Input in(flac_file(flac_spec{}, ref));
    encode_options opt = blank_options();
    const trellic::input_format *row = open(in, opt, "flac");
    ASSERT_NE(row, nullptr);
    auto *r = static_cast<trellic::flac_reader *>(opt.reader_state);
    ASSERT_EQ(r->buffer_avail, 4096);  // the first frame was decoded by open
    float left[1024], right[1024], *b[2] = {left, right};
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(opt.read_frames(opt.reader_state, b, 1024), 1024);
        EXPECT_EQ(r->buffer_frames, 4096);
        EXPECT_EQ(r->buffer_avail, 4096 - 1024 * i);
        // left[1023] is the last frame of read i, and left samples sit at even indexes: ref[2046]
        // for i = 1, ref[8190] for i = 4.
        EXPECT_EQ(left[1023], float(ref[size_t(2 * (1024 * i - 1))]) / 32768);
    }
    ASSERT_EQ(opt.read_frames(opt.reader_state, b, 1024), 1024);  // decodes the second frame
    EXPECT_EQ(r->buffer_avail, 3072);
    row->close(opt.reader_state);
}

// Damage may cost at most one of the four blocks, so 12288 to 16384 frames are accepted, whether
// the bad block is dropped or filled in. The cut file keeps exactly two whole blocks, 8192 frames,
// against the 16384 stated in its header.
TEST_F(FlacInput, DamagedOrShortStreamsWarnButDeliverTheRest) {
    std::vector<std::string> pieces;
    std::vector<int32_t> ref = signal(4096 * 4, 2, 16);
    std::string file = flac_file(flac_spec{}, ref, &pieces);
    ASSERT_EQ(pieces.size(), 3u + 4u);  // "fLaC", STREAMINFO, comments, four frames
    const size_t frame2 = pieces[0].size() + pieces[1].size() + pieces[2].size() + pieces[3].size();

    std::string damaged = file;
    // Altering a byte inside the second frame breaks that frame's CRC but keeps the file size.
    damaged[frame2 + 100] = char(damaged[frame2 + 100] ^ 0x55);
    std::string cut = file.substr(0, frame2 + pieces[4].size());
    struct {
        const char *name;
        std::string bytes;
        size_t frames_at_least, frames_at_most;
        std::string warning;
    } cases[] = {
        {"damaged", damaged, 4096 * 3, 4096 * 4,
         "WARNING: Input file \"song.flac\" is damaged: data that could not be decoded was skipped\n"},
        {"cut", cut, 4096 * 2, 4096 * 2,
         "WARNING: Input file \"song.flac\" ends early: 8192 of 16384 sample frames read; encoding what was read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Input in(c.bytes);
        encode_options opt = blank_options();
        opt.input_name = "song.flac";
        const trellic::input_format *row = open(in, opt, "flac");
        ASSERT_NE(row, nullptr);
        testing::internal::CaptureStderr();
        auto got = read_all(opt);
        float s[2][4], *b[2] = {s[0], s[1]};
        // A read after the end must return 0 again. It lies inside the same capture, so it also
        // shows that the warning is not printed twice.
        EXPECT_EQ(opt.read_frames(opt.reader_state, b, 4), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_GE(got[0].size(), c.frames_at_least);
        EXPECT_LE(got[0].size(), c.frames_at_most);
        EXPECT_EQ(got[0][4095], float(ref[2 * 4095]) / 32768);
        row->close(opt.reader_state);
    }
}

// A stream whose sample rate or channel count cannot be known is refused by
// the reader (the encoder would refuse it anyway, after the output exists);
// a stream with STREAMINFO but no frames is an empty input of that layout.
TEST_F(FlacInput, StreamsWithoutUsableStreamInfoAreRefused) {
    std::vector<std::string> pieces;
    const std::string file = flac_file(flac_spec{}, signal(4096, 2, 16), &pieces);
    std::string no_rate = file;
    // 4 bytes of marker, 4 of block header and 10 of size fields put the rate at offset 18.
    const size_t rate_at = pieces[0].size() + 4 + 10;  // 20 bits after the block and frame sizes
    no_rate[rate_at] = 0;
    no_rate[rate_at + 1] = 0;
    // The 20-bit rate ends in the middle of this byte. The low four bits begin with the channel
    // count and are kept, so 0x42 becomes 0x02 and the message still reports 2 channels.
    no_rate[rate_at + 2] = char(no_rate[rate_at + 2] & 0x0f);
    std::vector<std::string> no_rate_pieces = pieces;
    no_rate_pieces[1] = no_rate.substr(pieces[0].size(), pieces[1].size());

    std::vector<std::string> empty_pieces;
    const std::string empty = flac_file(flac_spec{}, {}, &empty_pieces);

    // The third row has 0x11 bytes where the STREAMINFO block belongs, so neither value is found
    // and both are reported as 0.
    struct {
        const char *name;
        std::string bytes;
        const char *row;  // null when refused
        std::string messages;
    } cases[] = {
        {"rate 0", no_rate, nullptr,
         "ERROR: FLAC stream in \"song\" has no usable stream information (sample rate 0, channels 2)\n"},
        {"Ogg FLAC, rate 0", ogg_flac_file(no_rate_pieces, ogg_flac_mapping::current), nullptr,
         "ERROR: Ogg FLAC stream in \"song\" has no usable stream information (sample rate 0, channels 2)\n"},
        {"no STREAMINFO, no frames", std::string("fLaC") + std::string(64, '\x11'), nullptr,
         "ERROR: FLAC stream in \"song\" has no usable stream information (sample rate 0, channels 0)\n"},
        {"STREAMINFO without frames", empty, "flac", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Input in(c.bytes);
        encode_options opt = blank_options();
        opt.input_name = "song";
        const trellic::input_format *row = expect_probe(in, opt, c.row, c.messages);
        // A refused stream yields no row, so there is nothing to read or close.
        if (!row) continue;
        EXPECT_EQ(opt.channels, 2);
        EXPECT_EQ(opt.rate, 44100);
        EXPECT_EQ(read_all(opt)[0].size(), 0u);
        row->close(opt.reader_state);
    }
}

}  // namespace

namespace {

class OggFlacInput : public FlacInput {};

TEST_F(OggFlacInput, BothMappingsDecodeLikeNativeFlac) {
    flac_spec spec;
    spec.comments = {"ARTIST=Somebody", "TITLE=Something"};
    std::vector<std::string> pieces;
    const std::vector<int32_t> ref = signal(20000, 2, 16);
    flac_file(spec, ref, &pieces);
    for (auto mapping : {ogg_flac_mapping::older, ogg_flac_mapping::current}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(testing::Message() << (mapping == ogg_flac_mapping::older ? "older" : "current")
                                            << (pipe ? " from a pipe" : ""));
            const std::string file = ogg_flac_file(pieces, mapping);
            // Input throws for a pipe fixture above 60000 bytes, so a larger file is read from the
            // temporary file only.
            if (pipe && file.size() > 60000) continue;
            Input in(file, pipe);
            encode_options opt = blank_options();
            vorbis_comment list;
            vorbis_comment_init(&list);
            opt.comments = &list;
            const trellic::input_format *row = open(in, opt, "ogg");
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(opt.channels, 2);
            EXPECT_EQ(opt.rate, 44100);
            EXPECT_EQ(opt.total_frames, 20000);
            EXPECT_EQ(std::vector<std::string>(list.entries, list.entries + list.entry_count), spec.comments);
            testing::internal::CaptureStderr();
            expect_samples(read_all(opt), ref, 2, 16);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            row->close(opt.reader_state);
            vorbis_comment_clear(&list);
        }
    }
}

// Our stream has serial 1 and its first page opens the file. Pages with serial 2 or 3 must neither
// change the decoded samples nor cause a warning.
TEST_F(OggFlacInput, OtherStreamsAreIgnored) {
    std::vector<std::string> pieces, other_pieces;
    const std::vector<int32_t> ref = signal(9000, 1, 16);
    flac_spec spec;
    spec.channels = 1;
    flac_file(spec, ref, &pieces);
    flac_file(spec, signal(9000, 1, 16) /* same shape, other serial */, &other_pieces);
    for (auto &p : other_pieces) p = std::string(p.size(), '\x5a');  // payload that must never be decoded
    // With the marker kept, the foreign stream still begins as the older mapping does; its other
    // packets are filler of the original sizes.
    other_pieces[0] = "fLaC";
    const std::vector<std::string> mine = split_pages(ogg_flac_file(pieces, ogg_flac_mapping::current, 1));
    const std::vector<std::string> theirs = split_pages(ogg_flac_file(other_pieces, ogg_flac_mapping::older, 2));
    // Interleave the pages of a second stream, and chain a third one after
    // the end of ours.
    std::string file;
    for (size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
        if (i < mine.size()) file += mine[i];
        if (i < theirs.size()) file += theirs[i];
    }
    file += ogg_flac_file(other_pieces, ogg_flac_mapping::older, 3);
    Input in(file);
    encode_options opt = blank_options();
    const trellic::input_format *row = open(in, opt, "ogg");
    ASSERT_NE(row, nullptr);
    testing::internal::CaptureStderr();
    expect_samples(read_all(opt), ref, 1, 16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    row->close(opt.reader_state);
}

// Page 0 holds the first packet and page 1 the remaining header, so page 4 carries audio. A
// changed byte makes that page unusable, and the FLAC frames with data on it are lost with it.
TEST_F(OggFlacInput, LostPageWarnsAndDecodingGoesOn) {
    std::vector<std::string> pieces;
    const std::vector<int32_t> ref = signal(4096 * 6, 2, 16);
    flac_file(flac_spec{}, ref, &pieces);
    std::vector<std::string> pages = split_pages(ogg_flac_file(pieces, ogg_flac_mapping::current));
    ASSERT_GT(pages.size(), 5u);
    std::string file;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i == 4) pages[i][pages[i].size() / 2] ^= 0x21;  // fails its checksum
        file += pages[i];
    }
    Input in(file);
    encode_options opt = blank_options();
    opt.input_name = "song.oga";
    const trellic::input_format *row = open(in, opt, "ogg");
    ASSERT_NE(row, nullptr);
    testing::internal::CaptureStderr();
    auto got = read_all(opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Input file \"song.oga\" is damaged: data that could not be decoded was skipped\n");
    // At least 12288 of the 24576 frames must survive, yet the total must fall short, so the gap
    // is not padded to full length.
    EXPECT_GE(got[0].size(), 4096u * 3);
    EXPECT_LT(got[0].size(), ref.size() / 2);
    // The final right sample has to arrive, which shows that decoding resumed after the gap and
    // reached the end.
    EXPECT_EQ(got[1].back(), float(ref.back()) / 32768);
    row->close(opt.reader_state);
}

}  // namespace
