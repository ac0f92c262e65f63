// Decoding of the shared conformance vectors against their reference decodes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/decode/decode_test_util.h"
#include "tests/support/test_support.h"

namespace {

using decode_test::Decoded;
using decode_test::MemorySource;

// Decodes each vector from memory and compares it sample by sample with its reference WAV. An
// empty name list gives a skip, not a failure.
TEST(Conformance, VectorsMatchReferenceDecodes) {
    const auto names = decode_test::vector_names();
    if (names.empty()) GTEST_SKIP() << "conformance vectors not present";
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        testing_support::WavData reference;
        ASSERT_TRUE(testing_support::parse_wav(
            testing_support::read_file(decode_test::reference_path(name)), &reference));
        MemorySource source;
        source.bytes = testing_support::read_file(decode_test::vector_path(name));
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        Decoded decoded;
        EXPECT_EQ(decode_test::read_all(&vf, &decoded), 0);
        EXPECT_EQ(decoded.channels, reference.channels);
        EXPECT_EQ(decoded.rate, reference.rate);
        // Asserted rather than expected, because the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(decoded.samples.size(), reference.samples.size());
        EXPECT_EQ(ov_pcm_total(&vf, -1), decoded.frames());
        float worst = 0;
        for (size_t i = 0; i < decoded.samples.size(); ++i) {
            worst = std::max(worst, std::fabs(decoded.samples[i] - reference.samples[i]));
        }
        // Only the largest difference is checked, so a bad vector gives one failure instead of one
        // per sample. The limit is about 3.3 steps of a 16-bit sample (1/32768 is about 3.05e-5).
        EXPECT_LE(worst, 1e-4f);
        ov_clear(&vf);
    }
}

}  // namespace
