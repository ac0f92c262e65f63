// The melod-decode example program: WAV output, standard streams, failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "melod/version.h"
#include "tests/decode/decode_test_util.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run_process;

std::string program() { return testing_support::build_dir() + "/melod-decode"; }

// The reference samples come from decoding the same bytes through the library in this process. The
// test thus compares the program with the library, not with the signal that was encoded.
TEST(MelodDecode, WritesWavFilesAndStreams) {
    if (!testing_support::file_exists(program())) GTEST_SKIP() << "melod-decode not built";
    testing_support::TempDir dir;
    const std::string ogg = decode_test::encode_clip(2, 44100, 0.3f, 1.0, 505);
    testing_support::write_file(dir.file("in.ogg"), ogg);

    decode_test::MemorySource source;
    source.bytes = ogg;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    decode_test::Decoded expected;
    decode_test::read_all(&vf, &expected);
    ov_clear(&vf);

    // Float output needs no rounding, so the samples are compared for exact equality further down.
    auto result = run_process({program(), "-f", dir.file("in.ogg"), dir.file("out.wav")});
    ASSERT_EQ(result.status, 0) << result.err;
    testing_support::WavData wav;
    ASSERT_TRUE(testing_support::parse_wav(testing_support::read_file(dir.file("out.wav")), &wav));
    EXPECT_TRUE(wav.is_float);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.samples, expected.samples);

    // 16-bit, from standard input to standard output: shaped rounding moves
    // a sample by at most a few steps, plain rounding (-r) by one.
    struct Case { const char *option; double steps; };
    for (const Case c : {Case{nullptr, 2.0}, Case{"-r", 1.0}}) {
        SCOPED_TRACE(c.option ? c.option : "shaped");
        std::vector<std::string> command = {program(), "-", "-"};
        // Options go right after the program name, ahead of the two dashes that stand for standard
        // input and output.
        if (c.option) command.insert(command.begin() + 1, c.option);
        result = run_process(command, ogg);
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(testing_support::parse_wav(result.out, &wav));
        EXPECT_EQ(wav.bits, 16);
        ASSERT_EQ(wav.samples.size(), expected.samples.size());
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            // One 16-bit step is 1/32768, so two steps allow about 0.000061; the 1e-6 absorbs
            // float error. ASSERT stops at the first bad sample instead of reporting thousands.
            ASSERT_NEAR(wav.samples[i], expected.samples[i], c.steps / 32768 + 1e-6) << i;
        }
    }
}

TEST(MelodDecode, RefusesWhatItCannotDecode) {
    if (!testing_support::file_exists(program())) GTEST_SKIP() << "melod-decode not built";
    testing_support::TempDir dir;
    // The file exists and can be opened but holds no Ogg page, which separates this message from
    // the one for a missing file.
    testing_support::write_file(dir.file("junk.ogg"), std::string(5000, 'x'));
    auto result = run_process({program(), dir.file("junk.ogg"), dir.file("out.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a decodable Ogg Vorbis file"), std::string::npos) << result.err;
    result = run_process({program(), dir.file("missing.ogg"), dir.file("out.wav")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot open"), std::string::npos);
    result = run_process({program(), "only-one"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Usage: melod-decode"), std::string::npos);
}

TEST(MelodDecode, HelpAndVersion) {
    for (const char *help : {"-h", "--help"}) {
        const auto r = run_process({program(), help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_TRUE(r.err.empty()) << r.err;
        // The spaces around each option keep it from matching inside a longer word of the help
        // text.
        for (const char *option : {" -f ", " -r ", " -h, --help ", " --version "}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option << "\n" << r.out;
        }
    }
    const auto r = run_process({program(), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("melod-decode ") + MELOD_VERSION_STRING + "\n");
    const auto bad = run_process({program(), "-x", "a.ogg", "b.wav"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("unknown option -x"), std::string::npos) << bad.err;
}

// Reads four bytes, lowest first, by starting at the highest and shifting: 01 02 00 00 gives 513.
// The checked at() throws on output that is too short.
uint32_t le32_at(const std::string &bytes, size_t pos) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(pos + static_cast<size_t>(i)));
    return v;
}

// Writing to a pipe, the output is streamed: its header says the length is
// unknown, and samples come out while the input is still arriving.
TEST(MelodDecode, StreamsToAPipe) {
    const std::string ogg = decode_test::encode_clip(2, 44100, 0.3f, 4.0, 506);
    // The empty string means no option, which selects shaped 16-bit output.
    for (const char *option : {"", "-f", "-r"}) {
        SCOPED_TRACE(*option ? option : "shaped");
        std::vector<std::string> command = {program(), "-", "-"};
        if (*option) command.insert(command.begin() + 1, option);
        const auto r = run_process(command, ogg);
        ASSERT_EQ(r.status, 0) << r.err;
        // The header is 44 bytes long, with the RIFF size at 4, the "data" tag at 36 and its size
        // at 40, so this check must come before those reads.
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(le32_at(r.out, 4), 0xffffffffu);   // RIFF size
        EXPECT_EQ(r.out.compare(36, 4, "data"), 0);
        EXPECT_EQ(le32_at(r.out, 40), 0xffffffffu);  // data size
        testing_support::WavData wav;
        ASSERT_TRUE(testing_support::parse_wav(r.out, &wav));
        // Four seconds at 44100 for two channels make 352800 values. The parser has to take the
        // length from the bytes present, as the header does not give it.
        EXPECT_EQ(wav.samples.size(), static_cast<size_t>(2 * 44100 * 4));
    }

    // Half the input, and the output must begin before the rest is sent.
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(out_pipe), 0);
    // Built before the fork, so the child only has to make system calls before it becomes the
    // program.
    const std::string path = program();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // The child must drop its copy of the input's write end, or it would hold its own input
        // open and never see the end. The copies on 0 and 1 remain.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        execl(path.c_str(), path.c_str(), "-", "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    // With the parent's copy of the write end gone, a read returns 0 once the program exits, and
    // the loop below can stop.
    close(out_pipe[1]);
    const size_t half = ogg.size() / 2;  // well within a pipe's buffer
    // The write end stays open until the loop is over, so the program cannot take the end of its
    // input as the signal to start writing.
    ASSERT_EQ(write(in_pipe[1], ogg.data(), half), static_cast<ssize_t>(half));
    std::string early;
    pollfd fd = {out_pipe[0], POLLIN, 0};
    char buffer[65536];
    // Stops at the header plus 4096 bytes of samples, or after 300 rounds. A round without data
    // lasts 100 ms, so a silent program is given about 30 seconds.
    for (int waited = 0; early.size() < 44 + 4096 && waited < 300; ++waited) {
        if (poll(&fd, 1, 100) > 0) {
            const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            early.append(buffer, static_cast<size_t>(n));
        }
    }
    close(in_pipe[1]);
    close(out_pipe[0]);
    // The program may still be running, as it got only half of the clip. It is killed and then
    // waited for, so that no process is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_GE(early.size(), 44u + 4096u) << "no samples before the input ended";
}

// A damaged or truncated file: what can be read is decoded and kept, the
// damage is named, and the exit status is 1.
TEST(MelodDecode, NamesTheDamageAndKeepsTheOutput) {
    testing_support::TempDir dir;
    const std::string ogg = decode_test::encode_clip(2, 44100, 0.3f, 3.0, 507);
    // The start of a page in the middle of the file.
    size_t middle = ogg.find("OggS", ogg.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    // Searching from middle + 4 steps over the mark just found. The bytes from middle up to next
    // are then one whole page, which the lost-page case removes.
    const size_t next = ogg.find("OggS", middle + 4);
    ASSERT_NE(next, std::string::npos);
    struct Case {
        const char *name;
        std::string bytes;
        const char *damage;  // nullptr: a sound file
    };
    std::string flipped = ogg;
    // An Ogg page header is at most 27 + 255 = 282 bytes, so offset 300 lies past it. The flipped
    // bit spoils the checksum but not the page length.
    flipped[middle + 300] ^= 0x20;
    // A page dropped for its checksum also leaves a hole in the page numbers, so that case names
    // two kinds of damage, while a page that is simply absent names one.
    const Case cases[] = {
        {"sound", ogg, nullptr},
        {"cut inside a page", ogg.substr(0, middle + 500), "truncated end"},
        {"cut at a page boundary", ogg.substr(0, middle), "truncated end"},
        {"a page fails its checksum", flipped, "1 page(s) failing the checksum, 1 gap(s) in the page sequence"},
        {"a page lost", ogg.substr(0, middle) + ogg.substr(next), "1 gap(s) in the page sequence"},
        {"stray bytes", ogg.substr(0, middle) + std::string(77, '#') + ogg.substr(middle), "1 run(s) of stray bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::write_file(dir.file("in.ogg"), c.bytes);
        decode_test::MemorySource source;
        source.bytes = c.bytes;
        ov_file vf;
        // The damaged bytes must still open in the library. What it can read from them sets how
        // many samples the program has to keep.
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        decode_test::Decoded expected;
        decode_test::read_all(&vf, &expected);
        ov_clear(&vf);
        ASSERT_GT(expected.samples.size(), 0u);

        // From a file to a file, and through pipes (the reader cannot seek).
        const auto to_file = run_process({program(), "-f", dir.file("in.ogg"), dir.file("out.wav")});
        const auto piped = run_process({program(), "-f", "-", "-"}, c.bytes);
        // Both runs must report the same damage, although only the first can seek in its input.
        for (const auto *r : {&to_file, &piped}) {
            EXPECT_EQ(r->status, c.damage ? 1 : 0) << r->err;
            if (c.damage) {
                EXPECT_NE(r->err.find("is damaged ("), std::string::npos) << r->err;
                EXPECT_NE(r->err.find(c.damage), std::string::npos) << r->err;
            } else {
                EXPECT_EQ(r->err, "");
            }
        }
        testing_support::WavData wav;
        ASSERT_TRUE(testing_support::parse_wav(testing_support::read_file(dir.file("out.wav")), &wav));
        // Only the number of samples is compared here, for the file and then for the piped output.
        EXPECT_EQ(wav.samples.size(), expected.samples.size());
        ASSERT_TRUE(testing_support::parse_wav(piped.out, &wav));
        EXPECT_EQ(wav.samples.size(), expected.samples.size());
    }
}

}  // namespace
