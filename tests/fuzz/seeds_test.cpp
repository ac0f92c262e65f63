// The decoder fuzz target reads its first byte as the way to read the rest
// (fuzz/decode_file.cpp); its real-file seeds must open and decode behind
// that byte, or the fuzzer starts from nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "melod/file.h"
#include "tests/support/test_support.h"

namespace {

struct Memory {
    const std::string *bytes;
    size_t position;
};

size_t memory_read(void *into, size_t size, size_t count, void *source) {
    auto *m = static_cast<Memory *>(source);
    size_t n = size * count;
    if (n > m->bytes->size() - m->position) n = m->bytes->size() - m->position;
    std::memcpy(into, m->bytes->data() + m->position, n);
    m->position += n;
    return size ? n / size : 0;
}

TEST(FuzzSeeds, DecoderSeedsOpenBehindTheModeByte) {
    const std::filesystem::path dir = testing_support::source_dir() + "/fuzz/corpus/decode_file";
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ogg") continue;  // the named real files
        ++seeds;
        const std::string bytes = testing_support::read_file(entry.path().string());
        ASSERT_GT(bytes.size(), 1u);
        Memory source{&bytes, 1};  // byte 0 is the target's
        ov_callbacks callbacks{memory_read, nullptr, nullptr, nullptr};
        ov_file vf;
        ASSERT_EQ(ov_open_callbacks(&source, &vf, nullptr, 0, callbacks), 0) << entry.path();
        int64_t frames = 0;
        float **pcm;
        for (long got; (got = ov_read_float(&vf, &pcm, 1024, nullptr)) > 0;) frames += got;
        EXPECT_GT(frames, 0) << entry.path();
        ov_clear(&vf);
    }
    EXPECT_GE(seeds, 4);
}

}  // namespace
