// The encoding loop: mode choice and the encoder requests it issues (seen
// through the logging stand-in library), advanced options, header pages and
// streams without audio.
#include <gtest/gtest.h>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::read_file;
using testing_support::write_file;

struct RequestCase {
    std::vector<std::string> args;
    std::string requests;  // the stand-in's log of the setup and control requests
};

const RequestCase request_cases[] = {
    // Quality mode, management off.
    {{}, "vbr 300\nctl 17 null\nctl 16\n"},
    {{"-b", "-5"}, "vbr 300\nctl 17 null\nctl 16\n"},
    // -q wins over -b for the mode; the request still names no limits.
    {{"-q", "5", "-b", "128"}, "vbr 500\nctl 17 null\nctl 16\n"},
    // Bitrate mode, free-running VBR aimed at the nominal rate.
    {{"-b", "128"}, "managed -1 128000 -1\nctl 17 null\nctl 16\n"},
    // Managed with only a hard minimum: the average limits are removed.
    {{"--managed", "-m", "64"}, "managed -1 -1000 64000\nctl 18 null\nctl 16\n"},
    {{"--managed", "-b", "128", "-M", "160"}, "managed 160000 128000 -1\nctl 16\n"},
    // Quality mode with limits: the hard window is written with request 17.
    {{"-q", "4", "--managed", "-M", "200"}, "vbr 400\nctl 16\nctl 17 -1 200000\nctl 18 null\nctl 16\n"},
    // Hard limits go before average limits whatever the order of the pairs.
    {{"--advanced-encode-option", "bitrate_average_low=1000", "--advanced-encode-option",
      "bitrate_hard_max=abc"},
     "vbr 300\nctl 17 null\nctl 16\nctl 19 -1 -1\nctl 18\n"},
    {{"--advanced-encode-option", "bitrate_hard_min=5000000000", "--advanced-encode-option",
      "bitrate_hard_min=64000"},
     "vbr 300\nctl 17 null\nctl 16\nctl 19 64000 -1\n"},
    {{"--advanced-encode-option", "impulse_noisetune=-7.5", "--advanced-encode-option",
      "lowpass_frequency=16", "--advanced-encode-option", "lowpass_frequency=18"},
     "vbr 300\nctl 17 null\nctl 16\nctl 49\nctl 32\nctl 33\nctl 32\nctl 33\n"},
    {{"--advanced-encode-option", "impulse_noisetune=x", "--advanced-encode-option",
      "Lowpass_frequency=16"},
     "vbr 300\nctl 17 null\nctl 16\n"},
};

TEST(EncodeLoop, EncoderRequests) {
    ProgramDir dir({{"libmelod101.so", build_kind::stand_in}, {"libkestrel.so", build_kind::stand_in}});
    write_file(dir.file("in.raw"), raw_pcm(3000));
    for (const RequestCase &c : request_cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-Q", "-r", "in.raw"});
        std::remove(dir.file("log").c_str());
        ProcessResult r = dir.run(args, "", {{"TRELLIC_STUB_LOG", dir.file("log")}});
        std::string label;
        for (const std::string &a : c.args) label += a + " ";
        EXPECT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(read_file(dir.file("log")), c.requests) << label;
    }
}

TEST(EncodeLoop, AdvancedOptionMessages) {
    ProgramDir dir({{"libmelod101.so", build_kind::stand_in}, {"libkestrel.so", build_kind::stand_in}});
    write_file(dir.file("in.raw"), raw_pcm(3000));
    ProcessResult r = dir.run({"-Q", "-r", "--advanced-encode-option", "lowpass_frequency=200",
                               "--advanced-encode-option", "bitrate_hard_max=abc", "--advanced-encode-option",
                               "bitrate_average_window=x", "--advanced-encode-option", "impulse_noisetune=",
                               "--advanced-encode-option", "Lowpass_frequency=3", "in.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Setting advanced encoder option \"lowpass_frequency\" to 200\n"
              "Changed lowpass frequency from 20.500000 kHz to 200.000000 kHz\n"
              "Setting advanced encoder option \"bitrate_hard_max\" to abc\n"
              "For option bitrate_hard_max, couldn't read value abc as integer\n"
              "Setting advanced encoder option \"bitrate_average_window\" to x\n"
              "For option bitrate_average_window, couldn't read value x as double\n"
              "Setting advanced encoder option \"impulse_noisetune\" to \n"
              "For option impulse_noisetune, couldn't read value  as double\n"
              "Setting advanced encoder option \"Lowpass_frequency\" to 3\n"
              "Unrecognised advanced option \"Lowpass_frequency\"\n");
}

TEST(EncodeLoop, RefusedSetups) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(3000));
    ProcessResult bitrate = dir.run({"-r", "-b", "0", "in.raw"});
    EXPECT_EQ(bitrate.status, 1);
    // The announcement comes before the refusal; no statistics follow it.
    EXPECT_NE(bitrate.err.find("using bitrate management (no min or max)\n"
                               "Mode initialisation failed: invalid parameters for bitrate\n"),
              std::string::npos)
        << bitrate.err;
    EXPECT_EQ(bitrate.err.find("Done encoding"), std::string::npos);

    ProcessResult quality = dir.run({"-Q", "-r", "-q", "-3", "in.raw"});
    EXPECT_EQ(quality.status, 1);
    EXPECT_EQ(quality.err, "Mode initialisation failed: invalid parameters for quality\n");
}

TEST(EncodeLoop, StreamWithoutAudio) {
    ProgramDir dir;
    write_file(dir.file("empty.raw"), "");
    ProcessResult r = dir.run({"-r", "empty.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\tFile length:  0m 00.0s\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\tAverage bitrate: 0.0 kb/s\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("nan"), std::string::npos);
    EXPECT_EQ(r.err.find("inf"), std::string::npos);

    StreamInfo info;
    ASSERT_TRUE(read_stream(read_file(dir.file("empty.ogg")), &info));
    ASSERT_GE(info.pages.size(), 3u);
    // The identification header alone on the first page, the other headers
    // on pages of their own, and a last page with the end-of-stream flag.
    EXPECT_EQ(info.pages[0].flags & 2, 2);
    EXPECT_EQ(info.pages[0].packets.size(), 1u);
    EXPECT_EQ(info.pages.back().flags & 4, 4);
    size_t header_packets = 0;
    for (size_t i = 0; i + 1 < info.pages.size(); ++i) header_packets += info.pages[i].packets.size();
    EXPECT_EQ(header_packets, 3u);
    EXPECT_EQ(info.pages.back().granule, 0);
}

TEST(EncodeLoop, AverageBitrateCountsAudioPagesOnly) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(441000));  // 10 s
    ProcessResult r = dir.run({"-r", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    StreamInfo info;
    ASSERT_TRUE(read_stream(read_file(dir.file("in.ogg")), &info));
    size_t audio_bytes = 0;
    int header_packets = 0;
    for (const OggPage &page : info.pages) {
        if (header_packets >= 3) audio_bytes += page.bytes;
        header_packets += static_cast<int>(page.packets.size());
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "\tAverage bitrate: %.1f kb/s\n",
                  static_cast<double>(audio_bytes) / 10.0 * 0.008);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\tFile length:  0m 10.0s\n"), std::string::npos);
}

}  // namespace
}  // namespace trellic_tests

namespace trellic_tests {
namespace {

// The limits the rate options ask for reach the identification header.
TEST(EncodeLoop, RateLimitsInTheHeader) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(20000));
    struct Case {
        std::vector<std::string> args;
        int32_t max, nominal, min;
    };
    const Case cases[] = {
        {{"-b", "128"}, -1, 128000, -1},
        {{"--managed", "-b", "128", "-M", "160"}, 160000, 128000, -1},
        {{"-q", "4", "--managed", "-M", "200"}, 200000, 0, -1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-Q", "-r", "in.raw"});
        ProcessResult r = dir.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        StreamInfo info;
        ASSERT_TRUE(read_stream(read_file(dir.file("in.ogg")), &info));
        EXPECT_EQ(info.bitrate_max, c.max);
        if (c.nominal) {
            EXPECT_EQ(info.bitrate_nominal, c.nominal);
        }
        EXPECT_EQ(info.bitrate_min, c.min);
    }
}

}  // namespace
}  // namespace trellic_tests
