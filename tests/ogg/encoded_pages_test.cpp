// Pages of real encoded streams: every page passes the page-by-page granule
// check, in particular the pages that hold only the middle of a packet
// longer than a page (many channels, high quality, huge sample values).
#include <gtest/gtest.h>

#include "tests/decode/decode_test_util.h"
#include "tests/ogg/ogg_test_util.h"

namespace {

TEST(EncodedPages, EveryPageCarriesTheRightGranule) {
    struct Case {
        const char *what;
        int channels, rate;
        float quality;
        double seconds;
        float scale, noise;
        bool packets_span_pages;
    };
    const Case cases[] = {
        {"stereo, default quality", 2, 44100, 0.3f, 1.0, 1.0f, 0.0f, false},
        {"6 channels at -q 10", 6, 44100, 1.0f, 0.5, 1.0f, 0.5f, true},
        {"255 channels", 255, 8000, 0.3f, 0.2, 1.0f, 0.0f, true},
        {"huge sample values", 2, 44100, 0.3f, 0.3, 1e30f, 0.5f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = decode_test::encode_clip(c.channels, c.rate, c.quality, c.seconds, 77, {}, c.scale, c.noise);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(ogg_test::granule_fault(file), "");
        if (c.packets_span_pages) {
            EXPECT_GT(ogg_test::pages_without_packet_end(file), 0);
        }
    }
}

}  // namespace
