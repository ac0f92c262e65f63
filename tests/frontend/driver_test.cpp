// The per-file loop: operands and standard input/output, the fatal operand
// checks, titles and track numbers across files, serial numbers, comment
// order, per-file failures and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

// Parses an encoded file and fails the test if it holds no readable stream. ASSERT_TRUE cannot be
// used in a function that returns a value, so the caller goes on with whatever was filled in;
// callers that take pages[0] or pages.back() need a successful parse.
StreamInfo stream_of(const std::string &path) {
    StreamInfo info;
    EXPECT_TRUE(read_stream(read_file(path), &info)) << path;
    return info;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Builds a 16-bit WAV image with a repeating ramp. frames counts samples per channel, so the loop
// pushes two interleaved values for each. i % 200 - 100 runs from -100 to 99, which gives samples
// from -0.25 to 0.2475, well inside full scale.
std::string stereo_wav(int frames, int rate = 44100) {
    testing_support::WavData wav;
    wav.channels = 2;
    wav.rate = rate;
    wav.bits = 16;
    for (int i = 0; i < frames * 2; ++i) wav.samples.push_back(0.25f * static_cast<float>((i % 200) - 100) / 100.0f);
    return testing_support::make_wav(wav);
}

// Tries - both after and before a named file. The check must come before the first file is
// encoded: with a.raw first, a later check would already have left a.ogg behind.
TEST(Driver, StandardInputAmongSeveralOperandsIsFatal) {
    ProgramDir dir;
    write_file(dir.file("a.raw"), raw_pcm(2048));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", "a.raw", "-"}, std::vector<std::string>{"-r", "-", "a.raw"}}) {
        // Standard input holds usable PCM, so the failure comes from the operand check and not
        // from a lack of data.
        ProcessResult r = dir.run(args, raw_pcm(2048));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Multiple files specified when using stdin\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(dir.file("a.ogg")));
    }
}

// One output name cannot serve two inputs. Neither the given name nor the two derived names may
// appear, which shows that the run stops before any encoding.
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
    // The count is in frames. The last page of a Vorbis stream carries the total number of samples
    // per channel as its granule position, so 5000 there shows that nothing was lost or added.
    const std::string pcm = raw_pcm(5000);

    // - alone: the stream goes to standard output.
    ProcessResult piped = dir.run({"-r", "-"}, pcm);
    EXPECT_EQ(piped.status, 0) << piped.err;
    StreamInfo info;
    // An assertion, because pages.back() below needs at least one page.
    ASSERT_TRUE(read_stream(piped.out, &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.pages.back().granule, 5000);
    EXPECT_TRUE(contains(piped.err, "Encoding standard input to \n         standard output \nat quality 3.00\n"))
        << piped.err;
    // With standard output as the target there is no file name to report, so the closing line is
    // the short form.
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
    // The explicit -o - replaces the derived name, so no named.ogg may appear beside the input.
    EXPECT_FALSE(file_exists(dir.file("named.ogg")));
    EXPECT_TRUE(contains(named.err, "Encoding \"named.raw\" to \n         standard output \n")) << named.err;

    // Standard input with a naming template still goes to standard output.
    ProcessResult templated = dir.run({"-r", "-n", "t.ogg", "-"}, pcm);
    EXPECT_EQ(templated.status, 0);
    EXPECT_FALSE(templated.out.empty());
    EXPECT_FALSE(file_exists(dir.file("t.ogg")));
}

// Titles and track numbers run out differently. With two titles for three files, the last title is
// repeated and a warning given; with one track number, the second and third files get no
// tracknumber at all. The -c comment and the artist go to all three files.
TEST(Driver, TagsAcrossThreeFiles) {
    ProgramDir dir;
    for (const char *name : {"one.raw", "two.raw", "three.raw"}) write_file(dir.file(name), raw_pcm(2048));
    const std::vector<std::string> args = {"-r", "-t", "First", "-t", "Second", "-a", "Band", "-N", "1",
                                           "-c", "note=shared", "one.raw", "two.raw", "three.raw"};
    ProcessResult r = dir.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const char title_warning[] = "WARNING: Insufficient titles specified, defaulting to final title.\n";
    size_t warnings = 0;
    // Counts the occurrences by searching again from one past each hit. The warning is due once in
    // the run.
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
    // -Q goes in front of the other options, and the same run must then print nothing, not even
    // the title warning.
    quiet.insert(quiet.begin(), "-Q");
    ProcessResult q = dir.run(quiet);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
}

// The options are given in a different order from the expected tags, so the result shows a fixed
// order: the -c comments first, in the order given, then title, artist, genre, date, album and
// tracknumber. A -c comment with nothing after the equals sign is kept.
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
    // The numbers start at 7. The missing second file still uses up 8, so c.raw gets 9, and the
    // run goes on but ends with status 1.
    ProcessResult r = dir.run({"-r", "-s", "7", "a.raw", "missing.raw", "c.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR: Cannot open input file \"missing.raw\": No such file or directory\n"));
    for (const OggPage &page : stream_of(dir.file("a.ogg")).pages) EXPECT_EQ(page.serial, 7u);
    for (const OggPage &page : stream_of(dir.file("c.ogg")).pages) EXPECT_EQ(page.serial, 9u);
    EXPECT_FALSE(file_exists(dir.file("missing.ogg")));

    // 4294967295 is the largest 32-bit serial number, so the second file wraps round to 0.
    ProcessResult wrap = dir.run({"-r", "-Q", "-s", "4294967295", "a.raw", "c.raw"});
    EXPECT_EQ(wrap.status, 0) << wrap.err;
    EXPECT_EQ(stream_of(dir.file("a.ogg")).pages[0].serial, 0xFFFFFFFFu);
    EXPECT_EQ(stream_of(dir.file("c.ogg")).pages[0].serial, 0u);
}

// Each row provokes a different kind of failure, from an unknown input format to an output that
// cannot be opened and parameters the encoder refuses. The exit status must be 1 each time. All
// rows share one directory, so an output left behind by one row would still be there for the
// checks after the loop.
TEST(Driver, PerFileFailuresCountOnceAndProcessingGoesOn) {
    ProgramDir dir;
    write_file(dir.file("good.raw"), raw_pcm(2048));
    write_file(dir.file("text.txt"), "plain text is no audio format\n");
    // A directory cannot be opened as an output file, and a regular file cannot hold the subpath
    // blocker/x.ogg. These two entries provoke the two output errors.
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
        // -Q silences the informational lines but not the errors, which are still expected on
        // stderr.
        std::vector<std::string> args = {"-Q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = dir.run(args, c.input);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        if (c.absent) {
            EXPECT_FALSE(file_exists(dir.file(c.absent)));
        }
    }

    // A failed downmix check removes the output it had already created.
    EXPECT_FALSE(file_exists(dir.file("good.ogg")));
    // 256 channels fail before the announcement.
    ProcessResult wide = dir.run({"-r", "-C", "256", "good.raw"});
    EXPECT_FALSE(contains(wide.err, "Encoding \"good.raw\""));
    // A failing operand uses up its serial number; the next one is still encoded.
    ProcessResult mixed = dir.run({"-Q", "-r", "-s", "3", "missing.raw", "good.raw"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(stream_of(dir.file("good.ogg")).pages[0].serial, 4u);
}

// A write error fails the file: the error, no statistics that read like a
// success, and the next file is still encoded. A file size limit is a write
// error too, not the end of the program.
TEST(Driver, WriteFailureIsReported) {
    ProgramDir dir;
    // Long enough for its encoded form to exceed the file size limit below, while next.raw is
    // short enough to fit. The limit applies to each file separately, which is why the second file
    // can succeed.
    write_file(dir.file("in.raw"), raw_pcm(400000));
    write_file(dir.file("next.raw"), raw_pcm(2048));
    struct Case {
        const char *name;
        std::string command;
        const char *message;
        bool next_succeeds;  // whether next.raw gets a success line
    };
    // In the first row the fixed -n name sends both outputs to /dev/full, where writes fail for
    // lack of space, so next.raw fails as well. In the second, exec replaces the shell with the
    // program, so the status seen is the program's own. Neither row uses -Q, because the
    // announcements and the statistics are what is checked.
    const Case cases[] = {
        {"disk full", "exec ./trellic -r -n /dev/full in.raw next.raw", "\nFailed writing header to output stream\n",
         false},
        {"file size limit", "ulimit -f 40; exec ./trellic -r in.raw next.raw",
         "\nFailed writing data to output stream\n", true},
    };
    for (const Case &c : cases) {
        if (std::string(c.name) == "disk full") {
            // Not all systems have /dev/full; without it the row is skipped.
            struct stat st;
            if (stat("/dev/full", &st) != 0) continue;
        }
        ProcessResult r = testing_support::run_process({"/bin/sh", "-c", "cd '" + dir.path() + "' && " + c.command},
                                                       "", {{"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(r.status, 1) << c.name << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << r.err;
        // The announcement of next.raw splits the log in two: text before it belongs to in.raw,
        // text from there on to next.raw. The assertion is needed because substr would throw on
        // npos.
        const size_t next = r.err.find("Encoding \"next.raw\"");
        ASSERT_NE(next, std::string::npos) << c.name << r.err;
        // No success line for the failed file; the next file has its own.
        EXPECT_FALSE(contains(r.err.substr(0, next), "Done encoding")) << c.name << r.err;
        EXPECT_EQ(contains(r.err.substr(next), "Done encoding file \"next.ogg\""), c.next_succeeds) << c.name;
    }
}

// An output that is an input of the run, or the output of an earlier operand,
// is refused before anything is opened for writing: the input stays intact,
// the file counts as failed and the run goes on.
TEST(Driver, OutputsNeverOverwriteInputsOrEarlierOutputs) {
    ProgramDir dir;
    const std::string wav = stereo_wav(20000);
    // The path sub/../same.wav resolves only if sub exists.
    mkdir(dir.file("sub").c_str(), 0755);
    // Each row gives the arguments after -Q and the complete list of errors, so an empty list
    // means that the run prints nothing.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> errors;  // in order
        int status;
    };
    // The middle part shared by the messages, from the closing quote of the output name to the
    // opening quote of the input name.
    const std::string same = "\" is the same file as input file \"";
    // The rows reach one file by different routes: the same name, a hard link, a symbolic link or
    // another spelling of the path. Comparing names as text would miss the last three. In the row
    // with %t the titles give sub/x.ogg and sub/../sub/x.ogg, which likewise match only once the
    // path is resolved.
    const Case cases[] = {
        {"-o names the input", {"-o", "same.wav", "same.wav"},
         {"ERROR: Output file \"same.wav" + same + "same.wav\"; not overwriting it\n"}, 1},
        // The derived name of an input that ends in .ogg is its own name.
        {"derived name", {"song.ogg"}, {"ERROR: Output file \"song.ogg" + same + "song.ogg\"; not overwriting it\n"}, 1},
        {"hard link", {"-o", "hard.wav", "same.wav"},
         {"ERROR: Output file \"hard.wav" + same + "same.wav\"; not overwriting it\n"}, 1},
        {"symbolic link", {"-o", "soft.ogg", "same.wav"},
         {"ERROR: Output file \"soft.ogg" + same + "same.wav\"; not overwriting it\n"}, 1},
        {"other spelling", {"-o", "sub/../same.wav", "same.wav"},
         {"ERROR: Output file \"sub/../same.wav" + same + "same.wav\"; not overwriting it\n"}, 1},
        // The first output would replace the second input before it is read.
        {"input of a later operand", {"same.wav", "same.ogg"},
         {"ERROR: Output file \"same.ogg" + same + "same.ogg\"; not overwriting it\n",
          "ERROR: Output file \"same.ogg" + same + "same.ogg\"; not overwriting it\n"},
         1},
        {"second output on the first", {"-s", "5", "-n", "one.ogg", "same.wav", "song.ogg"},
         {"ERROR: Output file \"one.ogg\" is also the output of input file \"same.wav\" in this run; not "
          "overwriting it\n"},
         1},
        {"same new file, two spellings", {"-s", "5", "-X", "", "-n", "%t.ogg", "-t", "sub/x", "-t", "sub/../sub/x",
                                          "same.wav", "song.ogg"},
         {"ERROR: Output file \"sub/../sub/x.ogg\" is also the output of input file \"same.wav\" in this "
          "run; not overwriting it\n"},
         1},
        // Devices are not files that could be overwritten.
        {"device", {"-n", "/dev/null", "same.wav", "song.ogg"}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs are written afresh for each row, so damage done in one row cannot carry over
        // to the next. They must exist before the links are made, as link needs an existing
        // target.
        for (const char *name : {"same.wav", "song.ogg", "same.ogg"}) write_file(dir.file(name), wav);
        // link and symlink fail if the name is already there, so the links of the previous row are
        // removed first.
        std::remove(dir.file("hard.wav").c_str());
        std::remove(dir.file("soft.ogg").c_str());
        ASSERT_EQ(link(dir.file("same.wav").c_str(), dir.file("hard.wav").c_str()), 0);
        ASSERT_EQ(symlink("same.wav", dir.file("soft.ogg").c_str()), 0);
        std::vector<std::string> args = {"-Q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = dir.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string expected;
        for (const std::string &e : c.errors) expected += e;
        // Compared as a whole, so an extra, missing or misplaced message fails the row too.
        EXPECT_EQ(r.err, expected);
        for (const char *name : {"same.wav", "song.ogg", "same.ogg"}) EXPECT_EQ(read_file(dir.file(name)), wav) << name;
    }
    // The first of two operands with one output name was encoded.
    EXPECT_EQ(stream_of(dir.file("one.ogg")).pages[0].serial, 5u);
    EXPECT_EQ(stream_of(dir.file("sub/x.ogg")).pages[0].serial, 5u);
}

// A file that fails before anything was written to its output leaves no
// output behind; an existing file of that name is not removed.
TEST(Driver, FailedFilesLeaveNoEmptyOutput) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(3000));
    // The second argument makes this input mono, which gives --downmix nothing to reduce.
    write_file(dir.file("mono.raw"), raw_pcm(3000, 1));
    // Has the FLAC marker, so it is taken for a FLAC file, but the filler after it holds no usable
    // stream information. The expected message therefore reports rate 0 and 0 channels.
    write_file(dir.file("nothing.flac"), "fLaC" + std::string(100, '\x22'));
    struct Case {
        std::vector<std::string> args;
        const char *output;
        const char *message;
    };
    const Case cases[] = {
        {{"-r", "-b", "0", "in.raw"}, "in.ogg", "Mode initialisation failed: invalid parameters for bitrate\n"},
        {{"-r", "-q", "-3", "in.raw"}, "in.ogg", "Mode initialisation failed: invalid parameters for quality\n"},
        {{"-r", "-C", "1", "--downmix", "mono.raw"}, "mono.ogg", "ERROR: Can't downmix except from stereo to mono\n"},
        {{"nothing.flac"}, "nothing.ogg",
         "ERROR: FLAC stream in \"nothing.flac\" has no usable stream information (sample rate 0, channels 0)\n"
         "ERROR: Input file \"nothing.flac\" is not a supported format\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-Q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProcessResult r = dir.run(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(file_exists(dir.file(c.output))) << c.output;
    }
    // Uses the same encoder setup failure as the first row, but with an output name that was there
    // before the run. The check is that the name survives; it says nothing about the contents.
    write_file(dir.file("existing.ogg"), "old contents");
    ProcessResult r = dir.run({"-Q", "-r", "-b", "0", "-o", "existing.ogg", "in.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(dir.file("existing.ogg")));
}

}  // namespace
}  // namespace trellic_tests

namespace trellic_tests {
namespace {

// Checks the reader and the conversion stages through their messages and through the stream that
// results. The messages follow the order resampling, downmixing, scaling, whatever the order of
// the options: the second row gives --downmix first and --resample last.
TEST(Driver, InputFormatAndStages) {
    ProgramDir dir;
    write_file(dir.file("in.wav"), stereo_wav(30000));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // informational lines, in order, before the announcement
        int channels;
        uint32_t rate;
    };
    // The last row asks for the rate the input already has and a scale of 0. Neither adds a stage,
    // so only the reader's line is expected and the stream keeps 2 channels at 44100 Hz.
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
        // The announcement must start exactly where the expected lines end, so an unexpected line
        // in between fails the check.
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
    // A percentage line has its bracket right after the tab, whereas the elapsed form puts the
    // word Encoding there and ends in "so far]".
    EXPECT_TRUE(contains(r.err, "\r\t[")) << r.err;
    EXPECT_FALSE(contains(r.err, "so far]"));
}

}  // namespace
}  // namespace trellic_tests
