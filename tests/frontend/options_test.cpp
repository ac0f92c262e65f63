// Command-line options: the usage text, the version line, and the warnings
// and effects of option values, observed through the program's messages.
#include <gtest/gtest.h>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::write_file;

// The whole help text, compared character by character with standard output, so a change to the
// program's usage text or version line has to be made here as well. It is plain text and not a
// printf format: percent signs stand here as they appear on the screen.
const char expected_usage[] =
    "Trellic v1.0.1d (libmelod 1.0.1)\n"
    "A command-line Ogg Vorbis encoder built on the libmelod codec library.\n"
    "\n"
    "Usage: trellic [options] input.wav [...]\n"
    "\n"
    "OPTIONS:\n"
    " General:\n"
    " -Q, --quiet          Produce no output to stderr\n"
    " -h, --help           Print this help text\n"
    " -r, --raw            Raw mode. Input files are read directly as PCM data\n"
    " -B, --raw-bits=n     Set bits/sample for raw input. Default is 16\n"
    " -C, --raw-chan=n     Set number of channels for raw input. Default is 2\n"
    " -R, --raw-rate=n     Set samples/sec for raw input. Default is 44100\n"
    " --raw-endianness     1 for bigendian, 0 for little (defaults to 0)\n"
    " -b, --bitrate        Choose a nominal bitrate to encode at. Attempt\n"
    "                      to encode at a bitrate averaging this. Takes an\n"
    "                      argument in kbps. This uses the bitrate management\n"
    "                      engine, and is not recommended for most users.\n"
    "                      See -q, --quality for a better alternative.\n"
    " -m, --min-bitrate    Specify a minimum bitrate (in kbps). Useful for\n"
    "                      encoding for a fixed-size channel.\n"
    " -M, --max-bitrate    Specify a maximum bitrate in kbps. Useful for\n"
    "                      streaming applications.\n"
    " -q, --quality        Specify quality between 0 (low) and 10 (high),\n"
    "                      instead of specifying a particular bitrate.\n"
    "                      This is the normal mode of operation.\n"
    "                      Fractional qualities (e.g. 2.75) are permitted\n"
    "                      Quality -1 is also possible, but may not be of\n"
    "                      acceptable quality.\n"
    " --resample n         Resample input data to sampling rate n (Hz)\n"
    " --downmix            Downmix stereo to mono. Only allowed on stereo\n"
    "                      input.\n"
    " --scale n            Scale input data to n (n = between 0.00 and 1.00)\n"
    " -s, --serial         Specify a serial number for the stream. If encoding\n"
    "                      multiple files, this will be incremented for each\n"
    "                      stream after the first.\n"
    " --discard-comments   Prevents comments in FLAC and Ogg FLAC files from\n"
    "                      being copied to the output Ogg Vorbis file.\n"
    " -j, --jobs=n         Encode up to n files at the same time (0 for one per\n"
    "                      processor core). Default is 1\n"
    "\n"
    " ENCODING LIBRARIES:\n"
    " --use101             Use libmelod release 1.0.1 encoding library.\n"
    " --usekestrel         Use Kestrel tuned libmelod release 1.0 encoding library.\n"
    " DEFAULT encoding library selected based upon quality//bitrate selected.\n"
    " Quality > 4.00/bitrate > 128kbps uses Kestrel tuned libmelod release 1.0,\n"
    " and Quality/bitrate selection below these uses libmelod release 1.0.1.\n"
    "\n"
    " Naming:\n"
    " -o, --output=fn      Write file to fn (only valid in single-file mode)\n"
    " -n, --names=string   Produce filenames as this string, with %a, %t, %l,\n"
    "                      %n, %d replaced by artist, title, album, track number,\n"
    "                      and date, respectively (see below for specifying these).\n"
    "                      %% gives a literal %.\n"
    " -X, --name-remove=s  Remove the specified characters from parameters to the\n"
    "                      -n format string. Useful to ensure legal filenames.\n"
    " -P, --name-replace=s Replace characters removed by --name-remove with the\n"
    "                      characters specified. If this string is shorter than the\n"
    "                      --name-remove list or is not specified, the extra\n"
    "                      characters are just removed.\n"
    "                      Default settings for the above two arguments are platform\n"
    "                      specific.\n"
    " -c, --comment=c      Add the given string as an extra comment. This may be\n"
    "                      used multiple times. The argument should be in the\n"
    "                      format \"tag=value\".\n"
    " -d, --date           Date for track (usually date of performance)\n"
    " -N, --tracknum       Track number for this track\n"
    " -t, --title          Title for this track\n"
    " -l, --album          Name of album\n"
    " -a, --artist         Name of artist\n"
    " -G, --genre          Genre of track\n"
    "                      If multiple input files are given, then multiple\n"
    "                      instances of the previous five arguments will be used,\n"
    "                      in the order they are given. If fewer titles are\n"
    "                      specified than files, Trellic will print a warning, and\n"
    "                      reuse the final one for the remaining files. If fewer\n"
    "                      track numbers are given, the remaining files will be\n"
    "                      unnumbered. For the others, the final tag will be reused\n"
    "                      for all others without warning (so you can specify a date\n"
    "                      once, for example, and have it used for all the files)\n"
    "\n"
    "INPUT FILES:\n"
    " Trellic input files must currently be 24, 16, or 8 bit PCM WAV, AIFF, or AIFF/C\n"
    " files, 32 bit IEEE floating point WAV, and optionally FLAC or Ogg FLAC. Files\n"
    "  may be mono or stereo (or more channels) and any sample rate.\n"
    " Alternatively, the --raw option may be used to use a raw PCM data file, which\n"
    " must be 16 bit stereo little-endian PCM ('headerless wav'), unless additional\n"
    " parameters for raw mode are specified.\n"
    " You can specify taking the file from stdin by using - as the input filename.\n"
    " In this mode, output is to stdout unless an output filename is specified\n"
    " with -o\n"
    "\n";

// Help and version are results the user asked for: they go to standard output with status 0, and
// standard error stays empty for them.
TEST(Options, UsageAndVersionTexts) {
    ProgramDir dir;
    // "--he" checks that a long option may be shortened as long as the beginning fits a single
    // option.
    for (const char *option : {"-h", "--help", "--he"}) {
        ProcessResult r = dir.run({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, expected_usage) << option;
        EXPECT_EQ(r.err, "");
    }
    // -A takes an argument and also prints the usage, ending the run before operands matter.
    ProcessResult a = dir.run({"-A", "x", "missing.wav"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, expected_usage);

    // The version option prints just the first line of the usage text. Status 0 with an input that
    // does not exist shows that the run ends before inputs are opened.
    for (const char *option : {"-v", "--version"}) {
        ProcessResult r = dir.run({option, "missing.wav"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Trellic v1.0.1d (libmelod 1.0.1)\n");
        EXPECT_EQ(r.err, "");
    }
}

// A run without inputs is a mistake, not a request for help, so the banner goes to standard error
// together with the message, standard output stays empty and the status is 1. A valid option is
// given to show that options alone do not make a run.
TEST(Options, NoOperandPrintsBannerAndFails) {
    ProgramDir dir;
    ProcessResult r = dir.run({"-q", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The comparison covers the whole of standard error, so an additional warning would fail it
    // too.
    EXPECT_EQ(r.err,
              "Trellic v1.0.1d (libmelod 1.0.1)\n"
              "A command-line Ogg Vorbis encoder built on the libmelod codec library.\n"
              "\nERROR: No input files specified. Use -h for help.\n");
}

// One run of the program, judged by its messages. The exact count in expect catches a message that
// is repeated as well as one that is lost: "--managed --managed -b 128" asks for bitrate
// management three times and must announce it once.
struct OptionCase {
    std::vector<std::string> args;        // before the raw operand in.raw
    std::vector<std::string> expect;      // each must appear in stderr exactly once
    std::vector<std::string> forbid;      // none may appear in stderr
};

// Counts the places where part begins in text. The search resumes one character after the last
// hit, so overlapping hits count separately: "aa" is found twice in "aaa". The part must not be
// empty, since an empty one matches at each position, four times in "abc".
size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
    return count;
}

// Giving a raw parameter without -r switches raw mode on, and the warning belongs to that switch.
// A second raw parameter finds the mode already on and stays silent: "-B 8 -B 16" warns once, and
// in "-R x -C 2" the rate warns but the channel count does not.
const char raw_bits_warning[] =
    "WARNING: Raw bits/sample specified for non-raw data. Assuming input is raw.\n";
// Printed at the moment an option first turns the engine on, so the position of -Q decides whether
// it shows: "-Q -m 96" hides the line, while in "-m 96 -Q" it is already out when quiet mode
// begins. A bitrate that cannot be read, as in "-m x", still turns the engine on.
const char managed_line[] = "Enabling bitrate management engine\n";

// Values out of range are clamped and unreadable ones fall back to the default: quality 11 becomes
// 10.00, "abc" becomes 3.00. A leading number is enough for a bitrate, so "128k" is 128. The
// resample hint multiplies by 1000, so 44 suggests 44000, and "abc", read as 0, suggests 0. An
// advanced option splits at its first equals sign: "a=b=c" is name "a" with value "b=c". "--use"
// fits both --use101 and --usekestrel, hence the ambiguity message. Expected texts that begin with
// a line break match only at the start of a line.
const OptionCase option_cases[] = {
    {{"-r", "-q", "10"}, {"\nat quality 10.00\n"}, {"too high"}},
    {{"-r", "-q", "11"},
     {"WARNING: quality setting too high, setting to maximum quality.\n", "\nat quality 10.00\n"},
     {}},
    {{"-r", "-q", "-1"}, {"\nat quality -1.00\n"}, {}},
    {{"-r", "-q", "2.75"}, {"\nat quality 2.75\n"}, {}},
    {{"-r", "-q", "abc"}, {"Quality option \"abc\" not recognised, ignoring\n", "\nat quality 3.00\n"}, {}},
    {{"-r", "-q", "nan"}, {"Quality option \"nan\" not recognised, ignoring\n", "\nat quality 3.00\n"}, {}},
    {{"-r", "--qual", "5"}, {"\nat quality 5.00\n"}, {}},
    {{"-r", "--quality=6.5"}, {"\nat quality 6.50\n"}, {}},
    {{"-B", "24"}, {raw_bits_warning, "WARNING: Invalid bits/sample specified, assuming 16.\n"}, {}},
    {{"-B", "8", "-B", "16"}, {raw_bits_warning}, {"Invalid bits"}},
    {{"-r", "-B", "8"}, {}, {"Assuming input is raw"}},
    {{"-C", "abc"},
     {"WARNING: Raw channel count specified for non-raw data. Assuming input is raw.\n",
      "WARNING: Invalid channel count specified, assuming 2.\n"},
     {}},
    {{"-R", "x", "-C", "2"},
     {"WARNING: Raw sample rate specified for non-raw data. Assuming input is raw.\n",
      "WARNING: Invalid sample rate specified, assuming 44100.\n"},
     {"Raw channel count"}},
    {{"--raw-endianness", "x"},
     {"WARNING: Raw endianness specified for non-raw data. Assuming input is raw.\n",
      "WARNING: Couldn't read endianness argument \"x\"\n"},
     {}},
    {{"-r", "-m", "96", "-M", "160"}, {managed_line}, {}},
    {{"-r", "-Q", "-m", "96"}, {}, {managed_line}},
    {{"-r", "-m", "96", "-Q"}, {managed_line}, {}},
    {{"-r", "--managed", "--managed", "-b", "128"}, {managed_line}, {}},
    {{"-r", "-m", "x"}, {"Warning: minimum bitrate \"x\" not recognised\n", managed_line}, {}},
    {{"-r", "-M", "", "-b", "96"}, {"Warning: maximum bitrate \"\" not recognised\n", managed_line}, {}},
    {{"-r", "-b", "fast"}, {"Warning: nominal bitrate \"fast\" not recognised\n"}, {}},
    {{"-r", "-b", "128k"}, {"at approximate bitrate 128 kbps"}, {"not recognised"}},
    {{"-r", "--resample", "44"}, {"Warning: Resample rate specified as 44 Hz. Did you mean 44000 Hz?\n"}, {}},
    {{"-r", "--resample", "abc"},
     {"WARNING: Couldn't read resampling frequency \"abc\"\n",
      "Warning: Resample rate specified as 0 Hz. Did you mean 0 Hz?\n"},
     {}},
    {{"-r", "--scale", "abc"}, {"Warning: Couldn't parse scaling factor \"abc\"\n"}, {"Scaling input"}},
    {{"-r", "-c", "artist"}, {"Warning: Illegal comment used (\"artist\"), ignoring.\n"}, {}},
    {{"-r", "--advanced-encode-option", "lowpass_frequency"},
     {"No value for advanced encoder option found\n"},
     {"Setting advanced"}},
    {{"-r", "--advanced-encode-option", "a=b=c"},
     {"Setting advanced encoder option \"a\" to b=c\n", "Unrecognised advanced option \"a\"\n"},
     {}},
    {{"-r", "-X", "abc", "-X", "def"},
     {"WARNING: Multiple name format filters specified, using final\n"},
     {}},
    {{"-r", "-X", "abc"}, {}, {"Multiple"}},
    {{"-r", "-n", "a.ogg", "-n", "b.ogg"}, {"WARNING: Multiple name formats specified, using final\n"}, {}},
    {{"-r", "-P", "a", "-P", "b"},
     {"WARNING: Multiple name format filter replacements specified, using final\n"},
     {}},
    {{"-r", "-j", "x"}, {"WARNING: Invalid number of jobs \"x\", using 1\n"}, {}},
    {{"-r", "--jobs=-2"}, {"WARNING: Invalid number of jobs \"-2\", using 1\n"}, {}},
    {{"-r", "-j", "0"}, {}, {"Invalid number of jobs"}},
    {{"-r", "--frobnicate"}, {"WARNING: Unknown option specified, ignoring->\n"}, {}},
    {{"-r", "--use"}, {"ambiguous", "WARNING: Unknown option specified, ignoring->\n"}, {}},
    {{"-r", "-Z"}, {"WARNING: Unknown option specified, ignoring->\n"}, {}},
};

// Runs the cases one after another in the same directory on the same input. The exit status is not
// compared, so a case passes or fails by its messages alone; a case about the status needs a test
// of its own.
TEST(Options, WarningsAndEffectsOfValues) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(3000));
    for (const OptionCase &c : option_cases) {
        std::vector<std::string> args = c.args;
        // The operand goes last, so an option in args that takes a value must bring its own, or it
        // would swallow the file name.
        args.push_back("in.raw");
        ProcessResult r = dir.run(args);
        // The options joined into one line, shown on failure to tell which case broke, as the loop
        // itself does not name it.
        std::string label;
        for (const std::string &a : c.args) label += a + " ";
        // The full standard error goes into the failure text, because a count of 0 or 2 alone does
        // not show what was printed instead.
        for (const std::string &e : c.expect) EXPECT_EQ(count_of(r.err, e), 1u) << label << "\n" << r.err;
        for (const std::string &f : c.forbid) EXPECT_EQ(count_of(r.err, f), 0u) << label << "\n" << r.err;
    }
}

// The last -o counts. The earlier name must leave no file behind, not even an empty one, so its
// absence is checked beside the presence of the later one.
TEST(Options, LaterOutputNameWinsWithWarning) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(3000));
    ProcessResult r = dir.run({"-r", "-o", "a.ogg", "-o", "b.ogg", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: Multiple output files specified, suggest using -n\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("a.ogg")));
    EXPECT_TRUE(file_exists(dir.file("b.ogg")));
}

// Options are collected from the whole command line, operands in between included, as GNU getopt
// does it. With POSIXLY_CORRECT set, the first operand ends the options and the rest are operands
// too.
TEST(Options, OperandsMayPrecedeOptionsUnlessPosixlyCorrect) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(3000));
    // The quality stands after the file and must still apply to it; without it the line would show
    // the default 3.00.
    ProcessResult mixed = dir.run({"in.raw", "-r", "-q", "6"});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.err.find("\nat quality 6.00\n"), std::string::npos) << mixed.err;

    // ProgramDir::run fills in POSIXLY_CORRECT only where the caller did not, so the value given
    // here holds. "-q" and "6" now count as input files, and neither exists.
    ProcessResult posix = dir.run({"-r", "in.raw", "-q", "6"}, "", {{"POSIXLY_CORRECT", "1"}});
    // One input that cannot be opened makes the status 1, even though in.raw before it is a good
    // file.
    EXPECT_EQ(posix.status, 1);
    EXPECT_NE(posix.err.find("ERROR: Cannot open input file \"-q\": No such file or directory\n"),
              std::string::npos)
        << posix.err;

    // "--" ends the options: what follows is an operand even if it looks like one.
    ProcessResult dashes = dir.run({"-r", "--", "-q"});
    EXPECT_EQ(dashes.status, 1);
    // The message must name "-q" as a file; taken as an option it would ask for a value instead.
    EXPECT_NE(dashes.err.find("ERROR: Cannot open input file \"-q\""), std::string::npos) << dashes.err;
}

}  // namespace
}  // namespace trellic_tests
