// The decoder fuzz target reads its first byte as the way to read the rest
// (fuzz/decode_file.cpp); its real-file seeds must open and decode behind
// that byte, or the fuzzer starts from nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/decode/decode_test_util.h"
#include "tests/support/test_support.h"

namespace {

TEST(FuzzSeeds, DecoderSeedsOpenBehindTheModeByte) {
    const std::filesystem::path dir = testing_support::source_dir() + "/fuzz/corpus/decode_file";
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ogg") continue;  // the named real files
        ++seeds;
        decode_test::MemorySource source;
        source.bytes = testing_support::read_file(entry.path().string()).substr(1);  // byte 0 is the target's
        source.seekable = false;
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0) << entry.path();
        decode_test::Decoded decoded;
        EXPECT_EQ(decode_test::read_all(&vf, &decoded), 0) << entry.path();
        EXPECT_GT(decoded.frames(), 0) << entry.path();
        ov_clear(&vf);
    }
    EXPECT_GE(seeds, 4);
}

}  // namespace
