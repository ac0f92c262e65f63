// Page checksum: the standard check value, and the sliced formulation
// against the one-table form for every length and alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/ogg/crc.h"

namespace {

TEST(PageCrc, CheckValues) {
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(melod::crc32_update(0, digits, 9), 0x89a1897fu);
    EXPECT_EQ(melod::crc32_update(0, digits, 0), 0u);
    const unsigned char one = 1;
    EXPECT_EQ(melod::crc32_update_bytewise(0, &one, 1), 0x04c11db7u);
}

TEST(PageCrc, SlicedMatchesBytewise) {
    std::mt19937 rng(11);
    std::vector<unsigned char> data(300);
    for (auto &c : data) c = static_cast<unsigned char>(rng());
    for (size_t offset = 0; offset < 8; offset++) {
        for (size_t n = 0; n + offset <= data.size(); n += 1 + n / 16) {
            uint32_t seed = rng();
            ASSERT_EQ(melod::crc32_update_sliced(seed, data.data() + offset, n),
                      melod::crc32_update_bytewise(seed, data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
}

}  // namespace
