// Damaged sources: truncated, bit-flipped and random bytes give result codes
// or a shorter decode, never a crash or a hang (run under the sanitizers);
// likewise null file records and buffers.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/decode/decode_test_util.h"
#include "tests/decode/null_arguments.h"
#include "tests/support/test_support.h"

namespace {

using decode_test::Decoded;
using decode_test::MemorySource;

// Results an open of damaged data may give, success included, since some damage still leaves a
// stream that opens.
const std::set<int> kOpenCodes = {0, MELOD_EREAD, MELOD_EFAULT, MELOD_EINVAL, MELOD_ENOTVORBIS,
                                  MELOD_EBADHEADER, MELOD_EVERSION, MELOD_EBADLINK, MELOD_EOF,
                                  MELOD_FALSE};

// Opens and reads everything, seeking once when possible; returns the frames read.
int64_t exercise(const std::string &bytes, bool seekable, int *open_result) {
    MemorySource source;
    source.bytes = bytes;
    source.seekable = seekable;
    ov_file vf;
    *open_result = decode_test::open_memory(&source, &vf);
    // Keeps a failed open apart from a stream that opens but yields 0 frames.
    if (*open_result != 0) return -1;
    Decoded d;
    decode_test::read_all(&vf, &d, 1000);
    if (seekable && ov_pcm_total(&vf, -1) > 0) {
        // Seek results are ignored because damaged data may refuse them; the calls only have to
        // return. The second read then decodes from wherever the seeks left the stream.
        ov_pcm_seek(&vf, ov_pcm_total(&vf, -1) / 2);
        ov_raw_seek_lap(&vf, static_cast<int64_t>(bytes.size()) / 3);
        Decoded rest;
        decode_test::read_all(&vf, &rest, 1000);
    }
    ov_clear(&vf);
    // Counts only the first straight pass, not the frames read after seeking, so callers can
    // compare it with an undamaged decode.
    return d.frames();
}

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A real file of another encoder when present, else one of ours.
        bytes_ = decode_test::vector_names().empty()
                     ? decode_test::encode_clip(2, 44100, 0.4f, 1.5, 303)
                     : testing_support::read_file(decode_test::vector_path("complete"));
        // A fatal failure here keeps the test body from running on an empty string.
        ASSERT_FALSE(bytes_.empty());
    }
    std::string bytes_;
};

TEST_F(DamagedFiles, CutAtEveryPageAndInBetween) {
    int full_open = 0;
    const int64_t full = exercise(bytes_, true, &full_open);
    ASSERT_EQ(full_open, 0);
    std::vector<size_t> cuts;
    // Starting at 1 skips the page at offset 0, so no cut is empty. The second cut, 13 bytes into
    // a page, splits its 27-byte header within the granule position.
    for (size_t p = bytes_.find("OggS", 1); p != std::string::npos; p = bytes_.find("OggS", p + 1)) {
        cuts.push_back(p);
        cuts.push_back(p + 13);
    }
    for (size_t cut : cuts) {
        for (bool seekable : {true, false}) {
            int open_result;
            const int64_t frames = exercise(bytes_.substr(0, cut), seekable, &open_result);
            EXPECT_TRUE(kOpenCodes.count(open_result)) << open_result;
            // A failed open returns -1 and passes too; the code check above covers that case.
            EXPECT_LE(frames, full) << "cut " << cut;
        }
    }
}

TEST_F(DamagedFiles, FlippedBits) {
    // The fixed seed repeats the same damage on every run, so a failing trial can be reproduced.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        std::string damaged = bytes_;
        // One to four flips. Even trials, which stay within the first 5000 bytes, get 1 or 3; odd
        // trials, which range over the whole file, get 2 or 4.
        const int flips = 1 + trial % 4;
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers and first pages, where a flip reaches the most code.
            const size_t limit = trial % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 5000);
            damaged[rng() % limit] ^= static_cast<char>(1 << (rng() % 8));
        }
        int open_result;
        // Every third trial is unseekable. As 2 and 3 share no factor, both damage ranges meet
        // both kinds of source.
        exercise(damaged, trial % 3 != 0, &open_result);
        EXPECT_TRUE(kOpenCodes.count(open_result)) << open_result;
    }
}

TEST(DamagedSources, RandomBytesAndReadErrors) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::string junk(rng() % 30000, '\0');
        for (char &c : junk) c = static_cast<char>(rng());
        // Every fifth trial gets a page marker, so the search for pages finds a candidate in the
        // noise. The + 1 allows appending and avoids a modulo by zero when junk is empty.
        if (trial % 5 == 0) junk.insert(rng() % (junk.size() + 1), "OggS");
        int open_result;
        EXPECT_EQ(exercise(junk, trial % 2 == 0, &open_result), -1);
        EXPECT_TRUE(kOpenCodes.count(open_result)) << open_result;
        EXPECT_NE(open_result, 0);
    }
    MemorySource empty;
    ov_file vf;
    // No data at all counts as "not Vorbis" rather than as a read error.
    EXPECT_EQ(decode_test::open_memory(&empty, &vf), MELOD_ENOTVORBIS);

    MemorySource failing;
    // The clip itself is intact, so the error must come from the failing reads.
    failing.bytes = decode_test::encode_clip(1, 8000, 0.0f, 0.5, 404);
    failing.fail_reads_after = 0;
    EXPECT_EQ(decode_test::open_memory(&failing, &vf), MELOD_EREAD);
}

TEST(DamagedSources, NullRecordsAndBuffersAreRefused) {
    decode_test::check_null_arguments(decode_test::encode_clip(2, 22050, 0.2f, 0.3, 505));
}

}  // namespace
