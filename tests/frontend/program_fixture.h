// Runs the trellic program from a private directory that holds a copy of the
// program and the codec builds a test asks for, and reads back what it wrote.
#ifndef TRELLIC_TESTS_PROGRAM_FIXTURE_H
#define TRELLIC_TESTS_PROGRAM_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace trellic_tests {

using testing_support::ProcessResult;

// What stands in a program directory under a build's file name.
enum class build_kind {
    reference,   // the reference build (or its stand-in, see use_stand_in_codec)
    tuned,       // the tuned build (or its stand-in)
    stand_in,    // the stand-in library that logs the encoder requests
    no_symbols,  // a loadable library that lacks the codec functions
    garbage,     // a file that is no library at all
};

// Whether `reference` and `tuned` are the stand-in library for now.
extern const bool use_stand_in_codec;

// Vendor strings written by the reference and the tuned build.
extern const char *const reference_vendor;
extern const char *const tuned_vendor;

// A temporary directory with a copy of the program and the chosen files
// under the names libmelod101.so and libkestrel.so.
class ProgramDir {
public:
    explicit ProgramDir(const std::map<std::string, build_kind> &libraries = default_libraries());
    static std::map<std::string, build_kind> default_libraries();

    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }

    // Runs the program with `args` in this directory (the working directory
    // unless `cwd` says otherwise), in the C.UTF-8 locale unless `env`
    // overrides it.
    ProcessResult run(const std::vector<std::string> &args, const std::string &input = "",
                      std::map<std::string, std::string> env = {}, const std::string &cwd = "") const;

private:
    testing_support::TempDir dir_;
};

// The program running in the background, with a pipe to its standard input
// that the test feeds, for tests that signal it while it encodes.
class RunningProgram {
public:
    RunningProgram(const ProgramDir &dir, const std::vector<std::string> &args,
                   std::map<std::string, std::string> env = {});
    ~RunningProgram();  // kills the program if it still runs
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    // Writes to its standard input (ignoring a closed pipe), or closes it.
    void write_input(const std::string &bytes);
    void close_input();
    void send_signal(int number);
    // Waits until its standard error holds `text`; false after 30 s or when
    // the program ended without it.
    bool wait_for_error(const std::string &text);
    // Waits for the end: exit status (or 128 + signal; 137 when it had to be
    // killed after a minute) and what it printed.
    ProcessResult wait();

private:
    testing_support::TempDir captured_;
    int pid_ = -1;     // -1 once it has been waited for
    int status_ = -1;  // exit status, or 128 + signal
    int input_ = -1;
};

// Headerless 16-bit little-endian stereo PCM: `frames` frames of a quiet tone.
std::string raw_pcm(int frames, int channels = 2);

// One Ogg page as read back from a file.
struct OggPage {
    int flags = 0;  // 1 continued, 2 first, 4 last
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<std::string> packets;  // packets that end on this page
    size_t bytes = 0;                  // header plus body
};

// Splits a byte stream into pages; returns false when it is not a clean
// sequence of Ogg pages.
bool parse_ogg(const std::string &bytes, std::vector<OggPage> *pages);

struct StreamInfo {
    std::vector<OggPage> pages;
    std::string vendor;
    std::vector<std::string> comments;
    int channels = 0;
    uint32_t rate = 0;
    int32_t bitrate_max = 0, bitrate_nominal = 0, bitrate_min = 0;
};

// Reads the identification and comment headers; false when malformed.
bool read_stream(const std::string &bytes, StreamInfo *info);

}  // namespace trellic_tests

#endif
