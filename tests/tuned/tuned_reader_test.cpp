// The tuned build's own page writer and file reader: page granules of
// streams with packets longer than a page, exact seeks in chains whose
// links differ in block sizes, sample rates and channel counts or whose
// second stream reuses the first one's serial number, and null file records.
#include <gtest/gtest.h>

#include "tests/decode/chained_seeks.h"
#include "tests/decode/decode_test_util.h"
#include "tests/decode/null_arguments.h"
#include "tests/ogg/ogg_test_util.h"

namespace {

using decode_test::SeekKind;

TEST(TunedReader, ExactSeeksInChains) {
    for (const auto &chain : decode_test::seek_chains()) {
        SCOPED_TRACE(testing::Message() << "chain starting " << chain[0].channels << " ch " << chain[0].rate << " Hz");
        const std::string file = decode_test::encode_chain(chain);
        ASSERT_FALSE(file.empty());
        decode_test::check_chained_seeks(file, chain,
                                         decode_test::seek_cases(static_cast<int>(chain.size()),
                                                                 {SeekKind::pcm, SeekKind::time}));
    }
}

TEST(TunedReader, SeeksInALinkReusingTheSerialNumber) {
    decode_test::check_seeks_past_a_reused_serial({SeekKind::pcm, SeekKind::time});
}

TEST(TunedReader, PagesOfLongPacketsCarryTheRightGranule) {
    for (int channels : {6, 255}) {
        SCOPED_TRACE(channels);
        const std::string file = decode_test::encode_clip(channels, channels > 6 ? 8000 : 44100,
                                                          channels > 6 ? -0.1f : 1.0f, 0.3, 55, {}, 1.0f, 0.5f);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(ogg_test::granule_fault(file), "");
        EXPECT_GT(ogg_test::pages_without_packet_end(file), 0);
    }
}

TEST(TunedReader, NullRecordsAndBuffersAreRefused) {
    decode_test::check_null_arguments(decode_test::encode_clip(2, 22050, 0.2f, 0.3, 505));
}

}  // namespace
