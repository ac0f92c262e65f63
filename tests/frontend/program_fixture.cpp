/*
 * Runs the encoder program for the tests and takes its output apart. A ProgramDir holds copies of
 * the program and of the chosen codec libraries in a temporary directory; its run method starts
 * the program there and returns status and output, while a RunningProgram forks it with an open
 * input pipe, so that a test can feed, signal and watch it on the way. In the latter, a positive
 * pid_ means the process is not yet reaped; afterwards status_ holds the result. raw_pcm makes the
 * input, and read_stream reads the encoded result through parse_ogg.
 */
#include "tests/frontend/program_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace trellic_tests {

namespace fs = std::filesystem;
using namespace testing_support;

// The program runs against the real builds of the build folder. Setting this
// to true puts the stand-in library of tests/frontend/stub in their place
// (for working on the program while the codec is broken); the tests of the
// encoder requests use the stand-in in any case, since only it logs them.
const bool use_stand_in_codec = false;

const char *const reference_vendor =
    use_stand_in_codec ? "stub reference" : "Velmar.Org libMelod I 20030909";
const char *const tuned_vendor = use_stand_in_codec
                                     ? "stub tuned"
                                     : "Velmar.Org/Sorvane.Org libMelod I 20020717 (Pellum 3, beta 1)";

namespace {

// The stand-in builds, compiled once per test program run.
struct stand_in_builds {
    // Owns the files that the paths below point to, so it must live as long as they are used.
    TempDir dir;
    std::string reference, tuned, no_symbols;
};

// Compiles on the first call and hands out the same builds afterwards. If a compilation throws,
// the static stays unset and the next call tries again.
const stand_in_builds &stand_ins() {
    static stand_in_builds *builds = [] {
        auto *b = new stand_in_builds;
        const std::string source = source_dir() + "/tests/frontend/stub/stub_codec.c";
        auto compile = [&](const std::string &out, const std::string &vendor) {
            // The nested quotes make the macro a C string literal: the shell strips the single
            // quotes, which protect the space in the vendor text, and the compiler receives the
            // double quotes.
            ProcessResult r = run_process({"/bin/sh", "-c",
                                           "cc -std=c11 -O1 -shared -fPIC -I'" + source_dir() +
                                               "/include' -DSTUB_VENDOR='\"" + vendor + "\"' '" +
                                               source + "' -o '" + out + "'"});
            if (r.status != 0) throw std::runtime_error("stand-in codec build failed: " + r.err);
        };
        b->reference = b->dir.file("reference.so");
        b->tuned = b->dir.file("tuned.so");
        compile(b->reference, "stub reference");
        compile(b->tuned, "stub tuned");
        // A real shared library without any codec function.
        b->no_symbols = b->dir.file("empty.so");
        write_file(b->dir.file("empty.c"), "int trellic_test_nothing(void) { return 0; }\n");
        ProcessResult r = run_process({"/bin/sh", "-c",
                                       "cc -shared -fPIC '" + b->dir.file("empty.c") + "' -o '" +
                                           b->no_symbols + "'"});
        if (r.status != 0) throw std::runtime_error("empty library build failed");
        return b;
    }();
    return *builds;
}

std::string library_source(build_kind kind) {
    switch (kind) {
    case build_kind::reference:
        return use_stand_in_codec ? stand_ins().reference : build_dir() + "/libmelod101.so";
    case build_kind::tuned:
        return use_stand_in_codec ? stand_ins().tuned : build_dir() + "/libkestrel.so";
    case build_kind::stand_in: return stand_ins().reference;
    case build_kind::no_symbols: return stand_ins().no_symbols;
    case build_kind::garbage: return "";
    }
    return "";
}

// Reads four bytes, lowest first: 44 AC 00 00 gives 44100. The step through unsigned char keeps a
// byte above 127 from being sign-extended over the upper bits. The caller must have checked that
// four bytes remain at pos.
uint32_t get_le32(const std::string &s, size_t pos) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[pos])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 3])) << 24;
}

}  // namespace

std::map<std::string, build_kind> ProgramDir::default_libraries() {
    std::map<std::string, build_kind> libraries = {{"libmelod101.so", build_kind::reference}};
    // The tuned build is optional; listing it when it was not built would make the copy in the
    // constructor throw.
    if (use_stand_in_codec || file_exists(build_dir() + "/libkestrel.so"))
        libraries["libkestrel.so"] = build_kind::tuned;
    return libraries;
}

ProgramDir::ProgramDir(const std::map<std::string, build_kind> &libraries) {
    fs::copy_file(build_dir() + "/trellic", dir_.file("trellic"));
    fs::permissions(dir_.file("trellic"), fs::perms::owner_all);
    for (const auto &[name, kind] : libraries) {
        if (kind == build_kind::garbage)
            write_file(dir_.file(name), "this is not a shared library\n");
        else
            fs::copy_file(library_source(kind), dir_.file(name));
    }
}

// Values given by the caller win over the defaults, as try_emplace leaves existing names alone.
// Without a cwd the program runs in its own directory, where relative file names of the tests
// resolve.
ProcessResult ProgramDir::run(const std::vector<std::string> &args, const std::string &input,
                              std::map<std::string, std::string> env, const std::string &cwd) const {
    std::vector<std::string> argv = {dir_.file("trellic")};
    argv.insert(argv.end(), args.begin(), args.end());
    env.try_emplace("LC_ALL", "C.UTF-8");
    env.try_emplace("POSIXLY_CORRECT", "");
    return run_process(argv, input, env, cwd.empty() ? dir_.path() : cwd);
}

RunningProgram::RunningProgram(const ProgramDir &dir, const std::vector<std::string> &args,
                               std::map<std::string, std::string> env) {
    env.try_emplace("LC_ALL", "C.UTF-8");
    env.try_emplace("POSIXLY_CORRECT", "");
    const std::string program = dir.file("trellic");
    const std::string out = captured_.file("out"), err = captured_.file("err");
    int in_pipe[2];
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    // Writing to a program that has already ended would otherwise kill the test process; now write
    // fails and write_input stops.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        close(in_pipe[0]);
        // If the child kept its copy of the write end, it would never see the end of its own
        // input.
        close(in_pipe[1]);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves the child without running the exit handlers or flushing the buffers copied
        // from the test process.
        if (out_fd < 0 || err_fd < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The test process ignores SIGPIPE; the program starts with the defaults.
        signal(SIGPIPE, SIG_DFL);
        for (const auto &[name, value] : env) {
            // An empty value means that the variable is removed, which is how POSIXLY_CORRECT is
            // switched off by default.
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed.
        _exit(127);
    }
    // With the read end closed here, a write fails once the program is gone instead of blocking on
    // a full pipe.
    close(in_pipe[0]);
    input_ = in_pipe[1];
}

// Kills a program that was not waited for and reaps it, so that a failed test leaves no process
// behind.
RunningProgram::~RunningProgram() {
    close_input();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Writes in as many pieces as the pipe accepts and blocks while it is full. After close_input it
// does nothing.
void RunningProgram::write_input(const std::string &bytes) {
    size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the program closed its end
        done += static_cast<size_t>(n);
    }
}

// May be called repeatedly, as wait and the destructor both do; the -1 prevents a second close.
void RunningProgram::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

// To be called before wait, which gives up the process id.
void RunningProgram::send_signal(int number) { kill(pid_, number); }

// Polls the captured file for up to 30 seconds and tells whether the text appeared.
bool RunningProgram::wait_for_error(const std::string &text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (read_file(captured_.file("err")).find(text) != std::string::npos) return true;
        int status;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal is reported as 128 plus its number, as shells do: SIGINT, 2, gives
            // 130.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The text may have been written between the read above and the exit, so the file is read
        // once more now that it is complete.
        if (pid_ < 0) return read_file(captured_.file("err")).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

ProcessResult RunningProgram::wait() {
    ProcessResult result;
    // A program that reads its input to the end would not finish while the pipe is open.
    close_input();
    // A program that hangs is killed after a minute; its status then says so.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Skipped when wait_for_error has already reaped the program; its status_ then stands.
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() > end) {
            // The loop goes on after the kill, so a later pass reaps the process and records 137.
            kill(pid_, SIGKILL);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.status = status_;
    result.out = read_file(captured_.file("out"));
    result.err = read_file(captured_.file("err"));
    return result;
}

// A sine of about 100 frames per period, 440 Hz at a rate of 44100, as 16-bit little-endian
// samples, the same in each channel. 2048 frames in 2 channels make 8192 bytes.
std::string raw_pcm(int frames, int channels) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(8000.0 * std::sin(i * 0.0627));
        for (int c = 0; c < channels; ++c) {
            bytes += static_cast<char>(v & 0xff);
            bytes += static_cast<char>((v >> 8) & 0xff);
        }
    }
    return bytes;
}

// Splits the bytes into pages and appends them to the caller's list; false for empty input or a
// page that is damaged or cut off. The checksum is not compared.
bool parse_ogg(const std::string &bytes, std::vector<OggPage> *pages) {
    size_t pos = 0;
    // Holds a packet that continues on the next page, so a packet is listed with the page on which
    // it ends.
    std::string partial;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 27 || bytes.compare(pos, 4, "OggS") != 0) return false;
        OggPage page;
        page.flags = static_cast<unsigned char>(bytes[pos + 5]);
        page.granule = static_cast<int64_t>(get_le32(bytes, pos + 6)) |
                       static_cast<int64_t>(get_le32(bytes, pos + 10)) << 32;
        page.serial = get_le32(bytes, pos + 14);
        page.sequence = get_le32(bytes, pos + 18);
        const size_t segments = static_cast<unsigned char>(bytes[pos + 26]);
        if (bytes.size() - pos < 27 + segments) return false;
        size_t body = pos + 27 + segments;
        size_t body_length = 0;
        for (size_t s = 0; s < segments; ++s) body_length += static_cast<unsigned char>(bytes[pos + 27 + s]);
        if (bytes.size() < body + body_length) return false;
        for (size_t s = 0; s < segments; ++s) {
            const size_t lacing = static_cast<unsigned char>(bytes[pos + 27 + s]);
            partial.append(bytes, body, lacing);
            body += lacing;
            // A segment of 255 bytes means that the packet goes on: 300 bytes are stored as 255
            // and 45, and exactly 255 bytes as 255 and 0.
            if (lacing < 255) {
                page.packets.push_back(partial);
                partial.clear();
            }
        }
        page.bytes = 27 + segments + body_length;
        pos += page.bytes;
        pages->push_back(std::move(page));
    }
    return !pages->empty();
}

// Takes the first packet as the Vorbis identification header and the second as the comment header.
// On false, info may already be partly filled.
bool read_stream(const std::string &bytes, StreamInfo *info) {
    if (!parse_ogg(bytes, &info->pages)) return false;
    std::vector<std::string> packets;
    for (const OggPage &page : info->pages)
        for (const std::string &packet : page.packets) packets.push_back(packet);
    if (packets.size() < 2) return false;
    const std::string &id = packets[0];
    if (id.size() < 30 || id.compare(0, 7, "\x01vorbis") != 0) return false;
    info->channels = static_cast<unsigned char>(id[11]);
    info->rate = get_le32(id, 12);
    // The bitrates are signed fields, so the bytes FF FF FF FF must come out as -1.
    info->bitrate_max = static_cast<int32_t>(get_le32(id, 16));
    info->bitrate_nominal = static_cast<int32_t>(get_le32(id, 20));
    info->bitrate_min = static_cast<int32_t>(get_le32(id, 24));
    const std::string &c = packets[1];
    if (c.size() < 11 || c.compare(0, 7, "\x03vorbis") != 0) return false;
    size_t pos = 7;
    // Reads a length and that many bytes, then moves pos past them. Comparing with the bytes that
    // remain, rather than adding to pos, keeps a huge length from overflowing.
    auto take = [&](std::string *out) {
        if (c.size() - pos < 4) return false;
        const size_t length = get_le32(c, pos);
        pos += 4;
        if (c.size() - pos < length) return false;
        *out = c.substr(pos, length);
        pos += length;
        return true;
    };
    if (!take(&info->vendor) || c.size() - pos < 4) return false;
    const uint32_t count = get_le32(c, pos);
    pos += 4;
    for (uint32_t i = 0; i < count; ++i) {
        std::string entry;
        // A count larger than the real number of entries ends here, when the data runs out.
        if (!take(&entry)) return false;
        info->comments.push_back(entry);
    }
    return true;
}

}  // namespace trellic_tests
