// Real streams made by other encoders: every byte belongs to a checked page,
// and the packets come out whole, without holes. Skipped when the shared
// vectors are absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/ogg/ogg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace ogg_test;

// Reads each file twice: first with the sync layer alone, to count pages and ending packets, then
// through the whole decoder, whose packet count must match.
TEST(Vectors, ForeignStreamsReadCleanly) {
    std::string dir = testing_support::testvectors_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test vectors not present";
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".oga") continue;
        SCOPED_TRACE(entry.path().filename().string());
        files++;
        std::string raw = testing_support::read_file(entry.path().string());
        Bytes bytes(raw.begin(), raw.end());

        // Every page found, back to back, covering the whole file.
        ogg_sync oy;
        ogg_sync_init(&oy);
        // Room for the whole file is requested at once, so the seek loop below never has to wait
        // for more input.
        char *dest = ogg_sync_buffer(&oy, static_cast<int32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), dest);
        ogg_sync_wrote(&oy, static_cast<int32_t>(bytes.size()));
        ogg_page og;
        std::vector<Bytes> pages;
        int ending = 0;
        int32_t serial = 0;
        for (int32_t n; (n = ogg_sync_pageseek(&oy, &og)) != 0;) {
            // A negative result would mean skipped bytes, which a clean file must not have.
            ASSERT_GT(n, 0);
            // The serial is not known beforehand; the first page supplies it for the decode below.
            if (pages.empty()) serial = ogg_page_serialno(&og);
            ending += ogg_page_packets(&og);
            pages.push_back(page_bytes(og));
        }
        ogg_sync_clear(&oy);
        EXPECT_EQ(join(pages), bytes);

        std::mt19937 rng(1);
        // Pieces limited to 997 bytes make pages arrive split, unlike the single copy above.
        Decoded d = decode_bytes(bytes, serial, rng, 997);
        EXPECT_EQ(d.holes, 0);
        EXPECT_EQ(d.sync_losses, 0);
        EXPECT_EQ(static_cast<int>(d.data.size()), ending);
        ASSERT_GE(d.data.size(), 3u);
        for (int h = 0; h < 3; h++) {
            // The three header packets start with the type bytes 1, 3 and 5, each followed by the
            // codec name.
            EXPECT_EQ(d.data[h][0], 1 + 2 * h);
            EXPECT_EQ(std::string(d.data[h].begin() + 1, d.data[h].begin() + 7), "vorbis");
        }
        EXPECT_NE(d.meta.front().packet_bos, 0);
        EXPECT_NE(d.meta.back().packet_eos, 0);
        EXPECT_GT(d.meta.back().packet_granule, 0);
    }
    // A vector directory that exists but holds no .oga file fails here instead of passing without
    // testing anything.
    EXPECT_GT(files, 0);
}

}  // namespace
