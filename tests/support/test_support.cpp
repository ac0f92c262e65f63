/*
 * Gives tests a scratch directory, whole-file access, a child process runner and WAV conversion in
 * memory. Files, process input and captured output are all plain byte strings, so the result of
 * one helper can feed another, such as read_file into parse_wav. run_process serves the child's
 * three pipes from a single poll loop, so large input and output cannot block each other. make_wav
 * and parse_wav share two little-endian helpers and use interleaved float samples with full scale
 * at 1.0.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace testing_support {

// mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of the
// pattern. An empty TMPDIR counts as unset.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/melod-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// argv[0] must be a path, since execve does not search PATH. An empty value in env removes that
// variable from the child's environment.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input,
                          const std::map<std::string, std::string> &env, const std::string &cwd) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop the original descriptors too: while it held the write end of its own
        // stdin, it would never see end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto &[name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execve(args[0], args.data(), environ);
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent gives up the child's ends; if it kept the output write ends, its reads would
    // never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Writing to a child that has already exited then fails with EPIPE instead of killing the test
    // process. The setting stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // poll promises room for some bytes, not for the whole input. A blocking write could hang
        // while the child itself waits for its output to be read.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int open_outputs = 2;
    char buffer[65536];
    while (open_outputs > 0 || in_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_pipe[0] >= 0) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_pipe[0] >= 0) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t n = write(in_fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // A real error, such as EPIPE from a child that stopped reading, counts as all
                // written, so the pipe is closed and the rest of the input dropped.
                if (n < 0 && errno != EAGAIN) written = input.size();
                if (written >= input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                if (fds[i].fd == out_pipe[0]) out_pipe[0] = -1; else err_pipe[0] = -1;
                --open_outputs;
            }
        }
    }
    int status = 0;
    // Waiting comes after the pipes are drained, because a child stuck on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way shells do: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string build_dir() { return MELOD_BUILD_DIR; }
std::string source_dir() { return MELOD_SOURCE_DIR; }

std::string testvectors_dir() {
    std::string dir = MELOD_TESTVECTORS_DIR;
    if (const char *over = std::getenv("MELOD_TESTVECTORS")) dir = over;
    // README.md marks a usable directory; an empty result means there is none.
    return file_exists(dir + "/README.md") ? dir : std::string();
}

namespace {

void put_le(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_le(const std::string &s, size_t pos, int bytes) {
    uint32_t v = 0;
    // The cast through unsigned char stops bytes from 0x80 up being sign-extended over the higher
    // bits.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[pos + i])) << (8 * i);
    return v;
}

}  // namespace

std::string make_wav(const WavData &wav) {
    int bytes_per_sample = wav.bits / 8;
    std::string data;
    for (float x : wav.samples) {
        if (wav.bits == 32) {
            uint32_t bits;
            std::memcpy(&bits, &x, 4);
            put_le(data, bits, 4);
        } else if (wav.bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128: -1.0 gives 0, and 1.0 gives 256,
            // which is clamped to 255.
            long v = std::lround(x * 128.0f) + 128;
            data.push_back(static_cast<char>(std::clamp(v, 0L, 255L)));
        } else {
            double scale = wav.bits == 16 ? 32768.0 : 8388608.0;
            long v = std::lround(x * scale);
            // The signed range is lopsided: at 16 bits -1.0 fits as -32768, but 1.0 scales to
            // 32768 and is clamped to 32767.
            v = std::clamp(v, static_cast<long>(-scale), static_cast<long>(scale - 1));
            put_le(data, static_cast<uint32_t>(v), bytes_per_sample);
        }
    }
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 44 header bytes less 8 is 36, so 100 data bytes
    // give 136.
    put_le(out, static_cast<uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, wav.bits == 32 ? 3 : 1, 2);
    put_le(out, static_cast<uint32_t>(wav.channels), 2);
    put_le(out, static_cast<uint32_t>(wav.rate), 4);
    put_le(out, static_cast<uint32_t>(wav.rate * wav.channels * bytes_per_sample), 4);
    put_le(out, static_cast<uint32_t>(wav.channels * bytes_per_sample), 2);
    put_le(out, static_cast<uint32_t>(wav.bits), 2);
    out += "data";
    put_le(out, static_cast<uint32_t>(data.size()), 4);
    return out + data;
}

// Walks the chunks until the data chunk, which must follow the format chunk and ends the search.
// On failure *out may already be reset or partly filled.
bool parse_wav(const std::string &bytes, WavData *out) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) return false;
    size_t pos = 12;
    int tag = 0, block = 0;
    *out = WavData();
    while (pos + 8 <= bytes.size()) {
        std::string id = bytes.substr(pos, 4);
        uint32_t len = get_le(bytes, pos + 4, 4);
        pos += 8;
        if (id == "fmt " && len >= 16 && pos + 16 <= bytes.size()) {
            tag = static_cast<int>(get_le(bytes, pos, 2));
            out->channels = static_cast<int>(get_le(bytes, pos + 2, 2));
            out->rate = static_cast<int>(get_le(bytes, pos + 4, 4));
            block = static_cast<int>(get_le(bytes, pos + 12, 2));
            out->bits = static_cast<int>(get_le(bytes, pos + 14, 2));
            out->is_float = tag == 3;
        } else if (id == "data") {
            if (!out->channels || !block) return false;
            // A data length that runs past the end of the file is cut to the bytes present.
            size_t end = std::min(bytes.size(), pos + static_cast<size_t>(len));
            int bps = out->bits / 8;
            for (size_t p = pos; p + static_cast<size_t>(bps) <= end; p += static_cast<size_t>(bps)) {
                uint32_t v = get_le(bytes, p, bps);
                if (out->is_float && bps == 4) {
                    float f;
                    std::memcpy(&f, &v, 4);
                    out->samples.push_back(f);
                } else if (bps == 1) {
                    out->samples.push_back((static_cast<int>(v) - 128) / 128.0f);
                } else {
                    int shift = 32 - 8 * bps;
                    // Moves the sample's sign bit to bit 31 and shifts back to extend it: the
                    // 24-bit value 0x800000 becomes -8388608, which the next line scales to -1.0.
                    int32_t s = static_cast<int32_t>(v << shift) >> shift;
                    out->samples.push_back(static_cast<float>(s / std::ldexp(1.0, 8 * bps - 1)));
                }
            }
            return tag == 1 || tag == 3;
        }
        pos += len;
    }
    return false;
}

}  // namespace testing_support
