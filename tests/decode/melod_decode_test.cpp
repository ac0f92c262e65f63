// The melod-decode example program: WAV output, standard streams, failures.
#include <gtest/gtest.h>

#include "tests/decode/decode_test_util.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run_process;

std::string program() { return testing_support::build_dir() + "/melod-decode"; }

TEST(MelodDecode, WritesWavFilesAndStreams) {
    if (!testing_support::file_exists(program())) GTEST_SKIP() << "melod-decode not built";
    testing_support::TempDir dir;
    const std::string ogg = decode_test::encode_clip(2, 44100, 0.3f, 1.0, 505);
    testing_support::write_file(dir.file("in.ogg"), ogg);

    decode_test::MemorySource source;
    source.bytes = ogg;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    decode_test::Decoded expected;
    decode_test::read_all(&vf, &expected);
    ov_clear(&vf);

    auto result = run_process({program(), "-f", dir.file("in.ogg"), dir.file("out.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    testing_support::WavData wav;
    ASSERT_TRUE(testing_support::parse_wav(testing_support::read_file(dir.file("out.wav")), &wav));
    EXPECT_TRUE(wav.is_float);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.samples, expected.samples);

    // 16-bit, from standard input to standard output: shaped rounding moves
    // a sample by at most a few steps, plain rounding (-r) by one.
    struct Case { const char *option; double steps; };
    for (const Case c : {Case{nullptr, 2.0}, Case{"-r", 1.0}}) {
        SCOPED_TRACE(c.option ? c.option : "shaped");
        std::vector<std::string> command = {program(), "-", "-"};
        if (c.option) command.insert(command.begin() + 1, c.option);
        result = run_process(command, ogg);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(testing_support::parse_wav(result.out, &wav));
        EXPECT_EQ(wav.bits, 16);
        ASSERT_EQ(wav.samples.size(), expected.samples.size());
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_NEAR(wav.samples[i], expected.samples[i], c.steps / 32768 + 1e-6) << i;
        }
    }
}

TEST(MelodDecode, RefusesWhatItCannotDecode) {
    if (!testing_support::file_exists(program())) GTEST_SKIP() << "melod-decode not built";
    testing_support::TempDir dir;
    testing_support::write_file(dir.file("junk.ogg"), std::string(5000, 'x'));
    auto result = run_process({program(), dir.file("junk.ogg"), dir.file("out.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a decodable Ogg Vorbis file"), std::string::npos) << result.err;
    result = run_process({program(), dir.file("missing.ogg"), dir.file("out.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot open"), std::string::npos);
    result = run_process({program(), "only-one"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("usage: melod-decode"), std::string::npos);
}

}  // namespace
