// The per-file loop: operands and standard input/output, the fatal operand
// checks, titles and track numbers across files, serial numbers, comment
// order, per-file failures and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

StreamInfo stream_of(const std::string &path) {
    StreamInfo info;
    EXPECT_TRUE(read_stream(read_file(path), &info)) << path;
    return info;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(Driver, StandardInputAmongSeveralOperandsIsFatal) {
    ProgramDir dir;
    write_file(dir.file("a.raw"), raw_pcm(2048));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", "a.raw", "-"}, std::vector<std::string>{"-r", "-", "a.raw"}}) {
        ProcessResult r = dir.run(args, raw_pcm(2048));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Multiple files specified when using stdin\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(dir.file("a.ogg")));
    }
}

TEST(Driver, OutputNameWithSeveralOperandsIsFatal) {
    ProgramDir dir;
    write_file(dir.file("a.raw"), raw_pcm(2048));
    write_file(dir.file("b.raw"), raw_pcm(2048));
    ProcessResult r = dir.run({"-r", "-o", "x.ogg", "a.raw", "b.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Multiple input files with specified output filename: suggest using -n\n");
    for (const char *name : {"x.ogg", "a.ogg", "b.ogg"}) EXPECT_FALSE(file_exists(dir.file(name)));
}

TEST(Driver, StandardInputAndOutput) {
    ProgramDir dir;
    const std::string pcm = raw_pcm(5000);

    // - alone: the stream goes to standard output.
    ProcessResult piped = dir.run({"-r", "-"}, pcm);
    EXPECT_EQ(piped.status, 0) << piped.err;
    StreamInfo info;
    ASSERT_TRUE(read_stream(piped.out, &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.pages.back().granule, 5000);
    EXPECT_TRUE(contains(piped.err, "Encoding standard input to \n         standard output \nat quality 3.00\n"))
        << piped.err;
    EXPECT_TRUE(contains(piped.err, "\n\nDone encoding.\n")) << piped.err;

    // -o name with -: standard input into that file, standard output untouched.
    ProcessResult to_file = dir.run({"-r", "-o", "fromstdin.ogg", "-"}, pcm);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(stream_of(dir.file("fromstdin.ogg")).pages.back().granule, 5000);
    EXPECT_TRUE(contains(to_file.err, "Done encoding file \"fromstdin.ogg\"")) << to_file.err;

    // -o - with a named operand: that file to standard output.
    write_file(dir.file("named.raw"), pcm);
    ProcessResult named = dir.run({"-r", "-o", "-", "named.raw"});
    EXPECT_EQ(named.status, 0) << named.err;
    ASSERT_TRUE(read_stream(named.out, &info));
    EXPECT_FALSE(file_exists(dir.file("named.ogg")));
    EXPECT_TRUE(contains(named.err, "Encoding \"named.raw\" to \n         standard output \n")) << named.err;

    // Standard input with a naming template still goes to standard output.
    ProcessResult templated = dir.run({"-r", "-n", "t.ogg", "-"}, pcm);
    EXPECT_EQ(templated.status, 0);
    EXPECT_FALSE(templated.out.empty());
    EXPECT_FALSE(file_exists(dir.file("t.ogg")));
}

TEST(Driver, TagsAcrossThreeFiles) {
    ProgramDir dir;
    for (const char *name : {"one.raw", "two.raw", "three.raw"}) write_file(dir.file(name), raw_pcm(2048));
    const std::vector<std::string> args = {"-r", "-t", "First", "-t", "Second", "-a", "Band", "-N", "1",
                                           "-c", "note=shared", "one.raw", "two.raw", "three.raw"};
    ProcessResult r = dir.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const char title_warning[] = "WARNING: Insufficient titles specified, defaulting to final title.\n";
    size_t warnings = 0;
    for (size_t p = r.err.find(title_warning); p != std::string::npos; p = r.err.find(title_warning, p + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);

    const std::vector<std::vector<std::string>> expected = {
        {"note=shared", "title=First", "artist=Band", "tracknumber=1"},
        {"note=shared", "title=Second", "artist=Band"},
        {"note=shared", "title=Second", "artist=Band"},
    };
    const char *outputs[] = {"one.ogg", "two.ogg", "three.ogg"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stream_of(dir.file(outputs[i])).comments, expected[i]) << outputs[i];

    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "-Q");
    ProcessResult q = dir.run(quiet);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
}

TEST(Driver, CommentOrder) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(2048));
    ProcessResult r = dir.run({"-r", "-N", "7", "-l", "Album", "-d", "2003", "-G", "Jazz", "-a", "Artist",
                               "-t", "Title", "-c", "x=1", "-c", "empty=", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(stream_of(dir.file("in.ogg")).comments,
              (std::vector<std::string>{"x=1", "empty=", "title=Title", "artist=Artist", "genre=Jazz",
                                        "date=2003", "album=Album", "tracknumber=7"}));
}

TEST(Driver, SerialNumbersAreConsecutiveAndWrap) {
    ProgramDir dir;
    write_file(dir.file("a.raw"), raw_pcm(2048));
    write_file(dir.file("c.raw"), raw_pcm(2048));
    ProcessResult r = dir.run({"-r", "-s", "7", "a.raw", "missing.raw", "c.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR: Cannot open input file \"missing.raw\": No such file or directory\n"));
    for (const OggPage &page : stream_of(dir.file("a.ogg")).pages) EXPECT_EQ(page.serial, 7u);
    for (const OggPage &page : stream_of(dir.file("c.ogg")).pages) EXPECT_EQ(page.serial, 9u);
    EXPECT_FALSE(file_exists(dir.file("missing.ogg")));

    ProcessResult wrap = dir.run({"-r", "-Q", "-s", "4294967295", "a.raw", "c.raw"});
    EXPECT_EQ(wrap.status, 0) << wrap.err;
    EXPECT_EQ(stream_of(dir.file("a.ogg")).pages[0].serial, 0xFFFFFFFFu);
    EXPECT_EQ(stream_of(dir.file("c.ogg")).pages[0].serial, 0u);
}

TEST(Driver, PerFileFailuresCountOnceAndProcessingGoesOn) {
    ProgramDir dir;
    write_file(dir.file("good.raw"), raw_pcm(2048));
    write_file(dir.file("text.txt"), "plain text is no audio format\n");
    mkdir(dir.file("adir").c_str(), 0755);
    write_file(dir.file("blocker"), "a file where a directory should be");

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
        const char *absent;  // output that must not exist afterwards, or null
    };
    const Case cases[] = {
        {{"text.txt", "good.raw"}, "", "ERROR: Input file \"text.txt\" is not a supported format\n", "text.ogg"},
        {{"-"}, "plain text", "ERROR: Input file \"(stdin)\" is not a supported format\n", nullptr},
        {{"-r", "-o", "adir", "good.raw"}, "", "ERROR: Cannot open output file \"adir\": Is a directory\n", nullptr},
        {{"-r", "-o", "blocker/x.ogg", "good.raw"}, "",
         "Error: path segment \"blocker\" is not a directory\n"
         "ERROR: Could not create required subdirectories for output filename \"blocker/x.ogg\"\n",
         nullptr},
        {{"-r", "-C", "1", "--downmix", "good.raw"}, "", "ERROR: Can't downmix except from stereo to mono\n",
         nullptr},
        {{"-r", "-C", "256", "good.raw"}, "",
         "255 channels should be enough for anyone. (Sorry, vorbis doesn't support more)\n", nullptr},
        {{"-r", "-b", "0", "good.raw"}, "", "Mode initialisation failed: invalid parameters for bitrate\n",
         nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-Q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = dir.run(args, c.input);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        if (c.absent) {
            EXPECT_FALSE(file_exists(dir.file(c.absent)));
        }
    }

    // A failed downmix check leaves the output it had already created, empty.
    EXPECT_EQ(read_file(dir.file("good.ogg")), "");
    // 256 channels fail before the announcement.
    ProcessResult wide = dir.run({"-r", "-C", "256", "good.raw"});
    EXPECT_FALSE(contains(wide.err, "Encoding \"good.raw\""));
    // A failing operand uses up its serial number; the next one is still encoded.
    ProcessResult mixed = dir.run({"-Q", "-r", "-s", "3", "missing.raw", "good.raw"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(stream_of(dir.file("good.ogg")).pages[0].serial, 4u);
}

TEST(Driver, WriteFailureIsReported) {
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(20000));
    ProcessResult r = dir.run({"-r", "-o", "/dev/full", "in.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "output stream\n\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nFailed writing ")) << r.err;
}

}  // namespace
}  // namespace trellic_tests

namespace trellic_tests {
namespace {

std::string stereo_wav(int frames, int rate = 44100) {
    testing_support::WavData wav;
    wav.channels = 2;
    wav.rate = rate;
    wav.bits = 16;
    for (int i = 0; i < frames * 2; ++i) wav.samples.push_back(0.25f * static_cast<float>((i % 200) - 100) / 100.0f);
    return testing_support::make_wav(wav);
}

TEST(Driver, InputFormatAndStages) {
    ProgramDir dir;
    write_file(dir.file("in.wav"), stereo_wav(30000));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // informational lines, in order, before the announcement
        int channels;
        uint32_t rate;
    };
    const Case cases[] = {
        {{}, {"Opening with wav module: WAV file reader\n"}, 2, 44100},
        {{"--downmix", "--scale", "0.5", "--resample", "22050"},
         {"Opening with wav module: WAV file reader\n", "Resampling input from 44100 Hz to 22050 Hz\n",
          "Downmixing stereo to mono\n", "Scaling input to 0.500000\n"},
         1, 22050},
        {{"--resample", "44100", "--scale", "0"}, {"Opening with wav module: WAV file reader\n"}, 2, 44100},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("in.wav");
        ProcessResult r = dir.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const std::string &line : c.lines) expected += line;
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        const std::string announcement = "Encoding \"in.wav\" to \n         \"in.ogg\" \n";
        EXPECT_EQ(r.err.compare(expected.size(), announcement.size(), announcement), 0) << r.err;
        StreamInfo info = stream_of(dir.file("in.ogg"));
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.rate, c.rate);

        // -Q silences every informational line.
        args.insert(args.begin(), "-Q");
        ProcessResult quiet = dir.run(args);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
    // Known length: the progress line shows a percentage, not elapsed time.
    write_file(dir.file("long.wav"), stereo_wav(441000));
    ProcessResult r = dir.run({"long.wav"});
    EXPECT_TRUE(contains(r.err, "\r\t[")) << r.err;
    EXPECT_FALSE(contains(r.err, "so far]"));
}

}  // namespace
}  // namespace trellic_tests
