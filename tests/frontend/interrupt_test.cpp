// Signals during an encode: the first one ends the input, so the stream is
// finished as a valid, shorter file and no further file is started; a second
// one ends the program at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::read_file;

// The frame count the interruption warning states, or -1.
int64_t frames_in_warning(const std::string &err) {
    const std::string head = "WARNING: Encoding interrupted by signal ";
    const size_t at = err.find(head);
    if (at == std::string::npos) return -1;
    const size_t line_end = err.find('\n', at);
    const std::string line = err.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
    const std::string mid = "\" ends after ";
    const size_t m = line.find(mid);
    if (m == std::string::npos || line.find(" sample frames of \"", m) == std::string::npos) return -1;
    const char *digits = line.c_str() + m + mid.size();
    char *end = nullptr;
    const long long frames = std::strtoll(digits, &end, 10);
    return end == digits ? -1 : frames;
}

// A finished stream: clean pages, the end-of-stream flag on the last one and
// nowhere else, and the last granule position equal to the frames encoded.
void expect_finished(const std::string &bytes, int64_t frames) {
    StreamInfo info;
    ASSERT_TRUE(read_stream(bytes, &info));
    ASSERT_GE(info.pages.size(), 3u);
    for (size_t i = 0; i + 1 < info.pages.size(); ++i) EXPECT_EQ(info.pages[i].flags & 4, 0) << i;
    EXPECT_EQ(info.pages.back().flags & 4, 4);
    EXPECT_EQ(info.pages.back().granule, frames);
}

TEST(Interrupt, EachEndingSignalFinishesTheStream) {
    const int one_second = 44100;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        ProgramDir dir;
        RunningProgram program(dir, {"-r", "-o", "out.ogg", "-"});
        program.write_input(raw_pcm(2 * one_second));
        ASSERT_TRUE(program.wait_for_error("at quality 3.00\n"));
        program.send_signal(number);
        usleep(300000);  // handled before more input arrives
        // A read that was waiting for input completes; then the input ends.
        program.write_input(raw_pcm(one_second));
        ProcessResult r = program.wait();
        EXPECT_EQ(r.status, 128 + number) << r.err;
        const int64_t frames = frames_in_warning(r.err);
        EXPECT_GT(frames, 0) << r.err;
        EXPECT_LT(frames, 3 * one_second);
        EXPECT_NE(r.err.find("Done encoding file \"out.ogg\""), std::string::npos) << r.err;
        expect_finished(read_file(dir.file("out.ogg")), frames);
    }
}

TEST(Interrupt, SecondSignalEndsTheProgramAtOnce) {
    ProgramDir dir;
    RunningProgram program(dir, {"-r", "-o", "out.ogg", "-"});
    program.write_input(raw_pcm(44100));
    ASSERT_TRUE(program.wait_for_error("at quality 3.00\n"));
    // Once the program has read everything it waits for more input; the
    // first signal leaves it waiting, the second takes its default action.
    usleep(500000);
    program.send_signal(SIGINT);
    usleep(100000);
    program.send_signal(SIGTERM);
    ProcessResult r = program.wait();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(frames_in_warning(r.err), -1);
}

// A signal that was ignored when the program started (as under nohup) stays
// ignored: the encode goes on to the end of its input.
TEST(Interrupt, IgnoredSignalsStayIgnored) {
    ProgramDir dir;
    void (*previous)(int) = signal(SIGHUP, SIG_IGN);
    RunningProgram program(dir, {"-Q", "-r", "-o", "out.ogg", "-"});
    signal(SIGHUP, previous);
    program.write_input(raw_pcm(44100));
    usleep(200000);
    program.send_signal(SIGHUP);
    program.write_input(raw_pcm(44100));
    ProcessResult r = program.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_finished(read_file(dir.file("out.ogg")), 2 * 44100);
}

TEST(Interrupt, NoFileStartsAfterTheSignal) {
    ProgramDir dir;
    ASSERT_EQ(mkfifo(dir.file("a.raw").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("b.raw").c_str(), 0644), 0);
    RunningProgram program(dir, {"-r", "-Q", "a.raw", "b.raw"});
    const int a = open(dir.file("a.raw").c_str(), O_WRONLY);  // waits for the program to open it
    ASSERT_GE(a, 0);
    const std::string pcm = raw_pcm(44100);
    ASSERT_EQ(write(a, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
    program.send_signal(SIGTERM);
    usleep(300000);  // handled before the input ends, or b.raw could start first
    close(a);
    ProcessResult r = program.wait();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    expect_finished(read_file(dir.file("a.ogg")), frames_in_warning(r.err));
    // b.raw was never opened: a writer finds no reader.
    const int b = open(dir.file("b.raw").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(errno, ENXIO);
    if (b >= 0) close(b);
    EXPECT_FALSE(file_exists(dir.file("b.ogg")));
}

}  // namespace
}  // namespace trellic_tests
