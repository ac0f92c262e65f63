// Exact seeks of every kind in chains whose links differ in block sizes,
// sample rates and channel counts.
#include <gtest/gtest.h>

#include "tests/decode/chained_seeks.h"

namespace {

using decode_test::SeekKind;

TEST(ChainedSeeks, ExactInEveryLink) {
    const std::vector<SeekKind> kinds = {SeekKind::pcm, SeekKind::time, SeekKind::pcm_lap, SeekKind::time_lap};
    for (const auto &chain : decode_test::seek_chains()) {
        SCOPED_TRACE(testing::Message() << "chain starting " << chain[0].channels << " ch " << chain[0].rate << " Hz");
        const std::string file = decode_test::encode_chain(chain);
        ASSERT_FALSE(file.empty());
        decode_test::check_chained_seeks(file, chain, decode_test::seek_cases(static_cast<int>(chain.size()), kinds));
    }
}

}  // namespace
