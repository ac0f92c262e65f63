// Shared helpers of the test programs: temporary folders, files, running a
// program with captured output, and simple WAV files.
#ifndef MELOD_TESTS_SUPPORT_H
#define MELOD_TESTS_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system temporary folder, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

struct ProcessResult {
    int status = -1;     // exit status, or 128 + signal number
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs argv[0] with the arguments, feeding `input` to its standard input.
// `env` entries are added to (or replace) the environment; an empty value
// removes the variable. `cwd` empty means the current directory.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input = "",
                          const std::map<std::string, std::string> &env = {},
                          const std::string &cwd = "");

// Paths of the build outputs and of the shared conformance vectors (empty
// when that folder is absent).
std::string build_dir();
std::string source_dir();
std::string testvectors_dir();

// Interleaved samples of a WAV file.
struct WavData {
    int channels = 0;
    int rate = 0;
    int bits = 0;          // 8, 16, 24 (integer) or 32 (float)
    bool is_float = false;
    std::vector<float> samples;  // interleaved, full scale +-1.0
};

// Writes a canonical WAV (format tag 1, or 3 when bits is 32).
std::string make_wav(const WavData &wav);
// Parses a canonical WAV; returns false when the bytes are not one we write.
bool parse_wav(const std::string &bytes, WavData *out);

}  // namespace testing_support

#endif
