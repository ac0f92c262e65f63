/*
 * Prints the help text from two constant tables, one for the options and one for the input
 * formats. The order of the table entries is the order on screen, and which of an entry's two
 * pointers are null decides how its line is laid out. Changing the help therefore mostly means
 * editing table rows; the layout itself sits in a single loop.
 */
#include "frontend/usage.h"

#include <cstdio>

namespace trellic {

// A const array is normally private to its source file; the extern declaration in the header,
// included above, is what lets other files link to this one and the next.
const char version_line[] = "Trellic v1.0.1d (libmelod 1.0.1)\n";
const char attribution_line[] = "A command-line Ogg Vorbis encoder built on the libmelod codec library.\n";

namespace {

// One printed line: a label (empty for a continuation line) and its help text.
// Headings and free paragraph lines have no help text and are printed after
// one space; the help text starts in column 23.
struct usage_line {
    // Null, not empty, makes a blank line. An empty label still prints its padding, so that
    // continued help lines up under the line before.
    const char *label;
    const char *help;
};

// Labels must stay within 20 characters to keep a space before the help: the field is 21 wide, and
// the longest label now, "-P, --name-replace=s", takes exactly 20. Long help is broken by hand
// into rows with an empty label, since nothing here wraps lines. The last row of nulls is not an
// end mark; it prints the blank line before the input file section.
const usage_line option_lines[] = {
    {"General:", nullptr},
    {"-Q, --quiet", "Produce no output to stderr"},
    {"-h, --help", "Print this help text"},
    {"-r, --raw", "Raw mode. Input files are read directly as PCM data"},
    {"-B, --raw-bits=n", "Set bits/sample for raw input. Default is 16"},
    {"-C, --raw-chan=n", "Set number of channels for raw input. Default is 2"},
    {"-R, --raw-rate=n", "Set samples/sec for raw input. Default is 44100"},
    {"--raw-endianness", "1 for bigendian, 0 for little (defaults to 0)"},
    {"-b, --bitrate", "Choose a nominal bitrate to encode at. Attempt"},
    {"", "to encode at a bitrate averaging this. Takes an"},
    {"", "argument in kbps. This uses the bitrate management"},
    {"", "engine, and is not recommended for most users."},
    {"", "See -q, --quality for a better alternative."},
    {"-m, --min-bitrate", "Specify a minimum bitrate (in kbps). Useful for"},
    {"", "encoding for a fixed-size channel."},
    {"-M, --max-bitrate", "Specify a maximum bitrate in kbps. Useful for"},
    {"", "streaming applications."},
    {"-q, --quality", "Specify quality between 0 (low) and 10 (high),"},
    {"", "instead of specifying a particular bitrate."},
    {"", "This is the normal mode of operation."},
    {"", "Fractional qualities (e.g. 2.75) are permitted"},
    {"", "Quality -1 is also possible, but may not be of"},
    {"", "acceptable quality."},
    {"--resample n", "Resample input data to sampling rate n (Hz)"},
    {"--downmix", "Downmix stereo to mono. Only allowed on stereo"},
    {"", "input."},
    {"--scale n", "Scale input data to n (n = between 0.00 and 1.00)"},
    {"-s, --serial", "Specify a serial number for the stream. If encoding"},
    {"", "multiple files, this will be incremented for each"},
    {"", "stream after the first."},
    {"--discard-comments", "Prevents comments in FLAC and Ogg FLAC files from"},
    {"", "being copied to the output Ogg Vorbis file."},
    {"-j, --jobs=n", "Encode up to n files at the same time (0 for one per"},
    {"", "processor core). Default is 1"},
    {nullptr, nullptr},
    {"ENCODING LIBRARIES:", nullptr},
    {"--use101", "Use libmelod release 1.0.1 encoding library."},
    {"--usekestrel", "Use Kestrel tuned libmelod release 1.0 encoding library."},
    {"DEFAULT encoding library selected based upon quality//bitrate selected.", nullptr},
    {"Quality > 4.00/bitrate > 128kbps uses Kestrel tuned libmelod release 1.0,", nullptr},
    {"and Quality/bitrate selection below these uses libmelod release 1.0.1.", nullptr},
    {nullptr, nullptr},
    {"Naming:", nullptr},
    {"-o, --output=fn", "Write file to fn (only valid in single-file mode)"},
    {"-n, --names=string", "Produce filenames as this string, with %a, %t, %l,"},
    {"", "%n, %d replaced by artist, title, album, track number,"},
    {"", "and date, respectively (see below for specifying these)."},
    {"", "%% gives a literal %."},
    {"-X, --name-remove=s", "Remove the specified characters from parameters to the"},
    {"", "-n format string. Useful to ensure legal filenames."},
    {"-P, --name-replace=s", "Replace characters removed by --name-remove with the"},
    {"", "characters specified. If this string is shorter than the"},
    {"", "--name-remove list or is not specified, the extra"},
    {"", "characters are just removed."},
    {"", "Default settings for the above two arguments are platform"},
    {"", "specific."},
    {"-c, --comment=c", "Add the given string as an extra comment. This may be"},
    {"", "used multiple times. The argument should be in the"},
    {"", "format \"tag=value\"."},
    {"-d, --date", "Date for track (usually date of performance)"},
    {"-N, --tracknum", "Track number for this track"},
    {"-t, --title", "Title for this track"},
    {"-l, --album", "Name of album"},
    {"-a, --artist", "Name of artist"},
    {"-G, --genre", "Genre of track"},
    {"", "If multiple input files are given, then multiple"},
    {"", "instances of the previous five arguments will be used,"},
    {"", "in the order they are given. If fewer titles are"},
    {"", "specified than files, Trellic will print a warning, and"},
    {"", "reuse the final one for the remaining files. If fewer"},
    {"", "track numbers are given, the remaining files will be"},
    {"", "unnumbered. For the others, the final tag will be reused"},
    {"", "for all others without warning (so you can specify a date"},
    {"", "once, for example, and have it used for all the files)"},
    {nullptr, nullptr},
};

// Each line gets one space in front and a newline behind when printed, so the entries carry no
// newline of their own.
const char *const input_file_lines[] = {
    "Trellic input files must currently be 24, 16, or 8 bit PCM WAV, AIFF, or AIFF/C",
    "files, 32 bit IEEE floating point WAV, and optionally FLAC or Ogg FLAC. Files",
    " may be mono or stereo (or more channels) and any sample rate.",
    "Alternatively, the --raw option may be used to use a raw PCM data file, which",
    "must be 16 bit stereo little-endian PCM ('headerless wav'), unless additional",
    "parameters for raw mode are specified.",
    "You can specify taking the file from stdin by using - as the input filename.",
    "In this mode, output is to stdout unless an output filename is specified",
    "with -o",
};

}  // namespace

void print_usage() {
    // This line and the next already end in a newline, and fputs adds none.
    std::fputs(version_line, stdout);
    std::fputs(attribution_line, stdout);
    std::fputs("\nUsage: trellic [options] input.wav [...]\n\nOPTIONS:\n", stdout);
    for (const usage_line &line : option_lines) {
        // The label has to be tested first: a blank row has both pointers null, and the heading
        // branch would pass its null label to %s. Rows with help get one space and a padded label,
        // 1 + 21 = 22 columns, which puts the help in column 23. The texts are passed as
        // arguments, never as the format, so the percent signs in them, as in "%a, %t, %l," or "%%
        // gives a literal %.", come out exactly as written in the table.
        if (!line.label)
            std::fputs("\n", stdout);
        else if (!line.help)
            std::printf(" %s\n", line.label);
        else
            std::printf(" %-21s%s\n", line.label, line.help);
    }
    // No newline is needed in front, because the option table has just ended with a blank line.
    std::fputs("INPUT FILES:\n", stdout);
    for (const char *line : input_file_lines) std::printf(" %s\n", line);
    std::fputs("\n", stdout);
}

}  // namespace trellic
