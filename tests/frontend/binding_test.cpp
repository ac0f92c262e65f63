// Choice and loading of the codec build: the automatic rule, the options that
// name a build, the fallback and its warnings, and builds that cannot be used.
#include <gtest/gtest.h>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::read_file;
using testing_support::write_file;

const char tuned_missing[] = "WARNING: libkestrel.dll not found, trying 101.\n";
const char reference_missing[] = "WARNING: libmelod101.dll not found, trying kestrel.\n";
const char none_found[] = "ERROR: No dlls found, exiting.\n";

std::string vendor_of(const std::string &path) {
    StreamInfo info;
    return read_stream(read_file(path), &info) ? info.vendor : "(no stream)";
}

struct ChoiceCase {
    std::vector<std::string> args;
    bool tuned_first;
};

const ChoiceCase choice_cases[] = {
    {{}, false},
    {{"-q", "4"}, true},
    {{"-q", "3.99"}, false},
    {{"-q", "10"}, true},
    {{"-b", "128"}, false},
    {{"-b", "129"}, true},
    {{"-q", "2", "-b", "192"}, true},
    {{"--usekestrel"}, true},
    {{"-q", "8", "--use101"}, false},
    {{"--use101", "--usekestrel"}, true},
    {{"--usekestrel", "--use101"}, false},
};

// With only the reference build present, a tuned first choice shows as the
// fallback warning; with both present the vendor string names the build used.
TEST(Binding, ChoiceRule) {
    ProgramDir reference_only({{"libmelod101.so", build_kind::reference}});
    ProgramDir both;
    write_file(reference_only.file("in.raw"), raw_pcm(2048));
    write_file(both.file("in.raw"), raw_pcm(2048));
    const bool have_tuned = ProgramDir::default_libraries().count("libkestrel.so") > 0;
    for (const ChoiceCase &c : choice_cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-r", "in.raw"});
        std::string label;
        for (const std::string &a : c.args) label += a + " ";

        ProcessResult r = reference_only.run(args);
        EXPECT_EQ(r.err.find(tuned_missing) != std::string::npos, c.tuned_first) << label << r.err;
        EXPECT_EQ(vendor_of(reference_only.file("in.ogg")), reference_vendor) << label;

        if (have_tuned) {
            ProcessResult b = both.run(args);
            EXPECT_EQ(b.err.find("not found"), std::string::npos) << label << b.err;
            EXPECT_EQ(vendor_of(both.file("in.ogg")), c.tuned_first ? tuned_vendor : reference_vendor)
                << label;
        }
    }
}

TEST(Binding, ReferenceMissingFallsBackToTuned) {
    if (!ProgramDir::default_libraries().count("libkestrel.so")) GTEST_SKIP() << "no tuned build";
    ProgramDir dir({{"libkestrel.so", build_kind::tuned}});
    write_file(dir.file("in.raw"), raw_pcm(2048));
    ProcessResult r = dir.run({"-r", "--use101", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(reference_missing), std::string::npos) << r.err;
    EXPECT_EQ(vendor_of(dir.file("in.ogg")), tuned_vendor);
}

struct UnusableCase {
    const char *name;
    std::map<std::string, build_kind> libraries;
    std::vector<std::string> expect;
};

TEST(Binding, UnusableBuilds) {
    const UnusableCase cases[] = {
        {"none at all", {}, {reference_missing, none_found}},
        {"garbage reference, no tuned",
         {{"libmelod101.so", build_kind::garbage}},
         {reference_missing, none_found}},
        {"reference without the functions, tuned without them too",
         {{"libmelod101.so", build_kind::no_symbols}, {"libkestrel.so", build_kind::no_symbols}},
         {"lacks the function vorbis_info_init", reference_missing, none_found}},
    };
    for (const UnusableCase &c : cases) {
        ProgramDir dir(c.libraries);
        write_file(dir.file("in.raw"), raw_pcm(2048));
        ProcessResult r = dir.run({"-r", "-Q", "in.raw"});
        EXPECT_EQ(r.status, 1) << c.name;
        for (const std::string &e : c.expect) EXPECT_NE(r.err.find(e), std::string::npos) << c.name << r.err;
        EXPECT_FALSE(testing_support::file_exists(dir.file("in.ogg"))) << c.name;
    }
}

TEST(Binding, UnusableFirstChoiceFallsBack) {
    for (build_kind broken : {build_kind::garbage, build_kind::no_symbols}) {
        ProgramDir dir({{"libmelod101.so", build_kind::reference}, {"libkestrel.so", broken}});
        write_file(dir.file("in.raw"), raw_pcm(2048));
        ProcessResult r = dir.run({"-r", "-q", "6", "in.raw"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(tuned_missing), std::string::npos) << r.err;
        EXPECT_EQ(vendor_of(dir.file("in.ogg")), reference_vendor);
    }
}

// A file whose mode the automatically chosen build lacks (the tuned build
// has no 8 kHz template at -q 4 and above) is encoded with the other build,
// with a warning; the next file uses the chosen build again. A build named
// by an option is kept, and the file fails.
TEST(Binding, AutomaticChoiceFallsBackPerFile) {
    if (!ProgramDir::default_libraries().count("libkestrel.so")) GTEST_SKIP() << "no tuned build";
    ProgramDir dir;
    write_file(dir.file("narrow.raw"), raw_pcm(8000));
    write_file(dir.file("wide.raw"), raw_pcm(8000));
    const char warning[] = "WARNING: libkestrel has no encoder mode for this file (rate 8000 Hz, channels 2); using libmelod101\n";

    ProcessResult r = dir.run({"-Q", "-r", "-q", "4", "-R", "8000", "narrow.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(vendor_of(dir.file("narrow.ogg")), reference_vendor);

    // Per file: the 44.1 kHz file of the same run stays with the tuned build.
    for (int rate : {8000, 44100}) {
        testing_support::WavData wav;
        wav.channels = 1;
        wav.rate = rate;
        wav.bits = 16;
        wav.samples.assign(static_cast<size_t>(rate / 4), 0.125f);
        write_file(dir.file(rate == 8000 ? "narrow.wav" : "wide.wav"), testing_support::make_wav(wav));
    }
    ProcessResult two = dir.run({"-Q", "-q", "5", "narrow.wav", "wide.wav"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "WARNING: libkestrel has no encoder mode for this file (rate 8000 Hz, channels 1); using libmelod101\n");
    EXPECT_EQ(vendor_of(dir.file("narrow.ogg")), reference_vendor);
    EXPECT_EQ(vendor_of(dir.file("wide.ogg")), tuned_vendor);

    std::remove(dir.file("narrow.ogg").c_str());
    ProcessResult named = dir.run({"-Q", "-r", "-q", "4", "-R", "8000", "--usekestrel", "narrow.raw"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "Mode initialisation failed: invalid parameters for quality\n");
    EXPECT_FALSE(testing_support::file_exists(dir.file("narrow.ogg")));
}

// The builds are loaded where they lie: their files keep their names and two
// runs from the same directory at once do not disturb each other.
TEST(Binding, BuildsAreLoadedInPlace) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(2048));
    ProcessResult r = dir.run({"-r", "-Q", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing_support::file_exists(dir.file("libmelod101.so")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("libmelod.so")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("libmelod.dll")));

    ProcessResult both = testing_support::run_process(
        {"/bin/sh", "-c",
         "cd '" + dir.path() + "' && (./trellic -Q -r -o a.ogg in.raw & ./trellic -Q -r -o b.ogg in.raw; "
         "s2=$?; wait $!; s1=$?; echo $s1$s2)"},
        "", {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(both.out, "00\n") << both.err;
}

}  // namespace
}  // namespace trellic_tests
