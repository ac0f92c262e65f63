// -j: several files encoded at once give the same files as one after another
// (serial numbers, tags, names, refusals), each file's lines whole and in
// operand order; a signal finishes the streams in flight and starts no other;
// a write error fails only its own file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

std::string wav_file(int frames, int rate, int channels) {
    testing_support::WavData wav;
    wav.channels = channels;
    wav.rate = rate;
    wav.bits = 16;
    for (int i = 0; i < frames * channels; ++i)
        wav.samples.push_back(0.3f * static_cast<float>(std::sin(i * 0.01 * (1 + i % channels))));
    return testing_support::make_wav(wav);
}

// Standard error without what depends on timing: the progress lines, which
// only a run of one file at a time shows, and the elapsed time and speed.
std::string timeless(const std::string &err) {
    std::string text;
    for (size_t i = 0; i < err.size();) {
        if (err.compare(i, 2, "\r\t") == 0) {  // a progress line, up to the next line end or progress line
            i += 2;
            while (i < err.size() && err[i] != '\n' && err[i] != '\r') ++i;
            continue;
        }
        const size_t end = err.find('\n', i);
        const std::string line = err.substr(i, end == std::string::npos ? std::string::npos : end + 1 - i);
        if (line.rfind("\tElapsed time: ", 0) == 0 && end != std::string::npos)
            text += "\tElapsed time: -\n";
        else if (line.rfind("\tRate: ", 0) == 0 && end != std::string::npos)
            text += "\tRate: -\n";
        else
            text += line;
        i = end == std::string::npos ? err.size() : end + 1;
    }
    return text;
}

const char *const outputs[] = {"long.ogg", "mono.ogg", "short.ogg", "narrow.ogg", "tagged.ogg", "p.ogg"};

TEST(Jobs, SameFilesAndLinesAsOneAfterAnother) {
    ProgramDir dir;
    write_file(dir.file("long.wav"), wav_file(200000, 44100, 2));
    write_file(dir.file("mono.wav"), wav_file(90000, 22050, 1));
    write_file(dir.file("short.wav"), wav_file(3000, 44100, 2));
    write_file(dir.file("narrow.wav"), wav_file(30000, 8000, 2));
    write_file(dir.file("tagged.wav"), wav_file(50000, 48000, 2));
    write_file(dir.file("text.wav"), "not audio\n");
    // p.wav's output would replace the input p.ogg, whose own output is itself.
    write_file(dir.file("p.wav"), wav_file(5000, 44100, 2));
    const std::string p_ogg = wav_file(4000, 44100, 2);
    const std::vector<std::string> operands = {"long.wav", "missing.wav", "mono.wav", "short.wav", "text.wav",
                                               "narrow.wav", "tagged.wav", "p.wav", "p.ogg"};
    std::vector<std::string> args = {"-s", "4294967290", "-q", "5", "-t", "One", "-t", "Two", "-N", "1",
                                     "-N", "2", "-a", "Band", "-c", "note=x"};
    args.insert(args.end(), operands.begin(), operands.end());

    std::map<std::string, std::string> sequential_files;
    ProcessResult sequential;
    for (const char *jobs : {"", "3", "0", "9"}) {
        SCOPED_TRACE(jobs);
        for (const char *name : outputs) std::remove(dir.file(name).c_str());
        write_file(dir.file("p.ogg"), p_ogg);
        std::vector<std::string> run_args = args;
        if (*jobs) run_args.insert(run_args.begin(), {"-j", jobs});
        ProcessResult r = dir.run(run_args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(read_file(dir.file("p.ogg")), p_ogg);
        if (!*jobs) {
            sequential = r;
            for (const char *name : outputs) sequential_files[name] = read_file(dir.file(name));
            EXPECT_NE(timeless(r.err), r.err);  // it did show progress
            continue;
        }
        for (const char *name : outputs) EXPECT_EQ(read_file(dir.file(name)), sequential_files[name]) << name;
        EXPECT_EQ(r.err.find('\r'), std::string::npos);
        EXPECT_EQ(timeless(r.err), timeless(sequential.err));
    }
    // What the comparison compared: serials in operand order (one per
    // operand, failed ones too, wrapping), per-file tags, both builds.
    auto stream = [&](const char *name) {
        StreamInfo info;
        EXPECT_TRUE(read_stream(sequential_files[name], &info)) << name;
        return info;
    };
    EXPECT_EQ(stream("long.ogg").pages[0].serial, 4294967290u);
    EXPECT_EQ(stream("long.ogg").comments,
              (std::vector<std::string>{"note=x", "title=One", "artist=Band", "tracknumber=1"}));
    EXPECT_EQ(stream("mono.ogg").comments, (std::vector<std::string>{"note=x", "title=Two", "artist=Band"}));
    EXPECT_EQ(stream("narrow.ogg").pages[0].serial, 4294967295u);
    EXPECT_EQ(stream("narrow.ogg").vendor, reference_vendor);  // the tuned build has no 8 kHz mode at -q 5
    EXPECT_EQ(stream("tagged.ogg").pages[0].serial, 0u);
    EXPECT_NE(sequential.err.find("ERROR: Output file \"p.ogg\" is the same file as input file \"p.ogg\""),
              std::string::npos);

    // Under -Q only the errors remain, identical.
    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "-Q");
    ProcessResult one = dir.run(quiet);
    quiet.insert(quiet.begin(), {"-j", "4"});
    ProcessResult four = dir.run(quiet);
    EXPECT_EQ(four.err, one.err);
    EXPECT_EQ(four.status, one.status);
}

TEST(Jobs, SignalFinishesTheStreamsInFlightAndStartsNoOther) {
    ProgramDir dir;
    for (const char *name : {"a.raw", "b.raw", "c.raw"}) ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0644), 0);
    RunningProgram program(dir, {"-r", "-j", "2", "a.raw", "b.raw", "c.raw"});
    const int a = open(dir.file("a.raw").c_str(), O_WRONLY);  // each waits for the program to open it
    const int b = open(dir.file("b.raw").c_str(), O_WRONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::string pcm = raw_pcm(20000);
    ASSERT_EQ(write(a, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
    ASSERT_EQ(write(b, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
    program.send_signal(SIGINT);
    // The inputs end only once the signal has surely been handled, or a
    // finished job could start c.raw first.
    usleep(300000);
    close(a);
    close(b);
    ProcessResult r = program.wait();
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    for (const char *name : {"a", "b"}) {
        StreamInfo info;
        ASSERT_TRUE(read_stream(read_file(dir.file(std::string(name) + ".ogg")), &info)) << name;
        EXPECT_EQ(info.pages.back().flags & 4, 4) << name;
    }
    // Both files' lines, whole and in order.
    const size_t first = r.err.find("\" ends after "), second = r.err.find("\" ends after ", first + 1);
    ASSERT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("Encoding \"a.raw\""), r.err.find("Encoding \"b.raw\"")) << r.err;
    EXPECT_LT(r.err.find("Done encoding file \"a.ogg\""), r.err.find("Encoding \"b.raw\"")) << r.err;
    // c.raw was never opened: a writer finds no reader.
    const int c = open(dir.file("c.raw").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(errno, ENXIO);
    if (c >= 0) close(c);
    EXPECT_FALSE(file_exists(dir.file("c.ogg")));
}

TEST(Jobs, WriteErrorFailsOnlyItsFile) {
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    ProgramDir dir;
    for (const char *name : {"a.raw", "b.raw", "c.raw"}) write_file(dir.file(name), raw_pcm(100000));
    ASSERT_EQ(symlink("/dev/full", dir.file("b.ogg").c_str()), 0);
    ProcessResult r = dir.run({"-Q", "-r", "-j", "3", "a.raw", "b.raw", "c.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFailed writing header to output stream\n\n");
    for (const char *name : {"a.ogg", "c.ogg"}) {
        StreamInfo info;
        ASSERT_TRUE(read_stream(read_file(dir.file(name)), &info)) << name;
        EXPECT_EQ(info.pages.back().granule, 100000) << name;
    }
}

}  // namespace
}  // namespace trellic_tests
