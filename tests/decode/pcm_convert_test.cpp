// ov_read's integer conversion: the SSE2 path writes the same bytes as the
// portable one for every layout, and the portable one rounds and limits as
// documented.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec/decode/pcm_convert.h"

namespace {

// Samples with exact halves of the 16-bit step (ties to even), the range
// ends and beyond, signed zeros and non-finite values.
std::vector<float> probe_samples(long n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.1f, 1.1f);
    // Steps run past the 16-bit range of -32768 to 32767, so half steps beyond both limits occur
    // too.
    std::uniform_int_distribution<int> kind(0, 7), step(-70000, 70000);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.f, -0.f, 1.f, -1.f, 32767.f / 32768.f, inf, -inf,
                              std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> x(static_cast<size_t>(n));
    for (float &v : x) {
        const int k = kind(rng);
        // On average one sample in eight is a special value, one in eight an exact half step, and
        // the rest noise up to 10% beyond full scale. Step 5 gives 5.5 / 32768, which a float
        // holds exactly, so scaling brings back 5.5.
        v = k == 0 ? specials[rng() % 8] : k == 1 ? (static_cast<float>(step(rng)) + .5f) / 32768.f : dist(rng);
    }
    return x;
}

TEST(PcmConvert, FastPathWritesTheSameBytes) {
    for (int channels : {1, 2, 3}) {
        // No frames at all, counts on both sides of 8, and 1027 = 128 * 8 + 3, so that block loops
        // run with and without a remainder.
        for (long frames : {0L, 1L, 7L, 8L, 9L, 64L, 1027L}) {
            std::vector<std::vector<float>> data;
            std::vector<float *> pcm;
            // Each channel has a seed of its own, so swapped channels would show.
            for (int c = 0; c < channels; c++) data.push_back(probe_samples(frames, 10u * c + 3u));
            for (auto &d : data) pcm.push_back(d.data());
            for (int word : {1, 2})
                for (bool sgned : {true, false})
                    for (bool big : {true, false}) {
                        const size_t bytes = static_cast<size_t>(frames * channels * word);
                        // One byte more than the output needs, with the same filling in both: if
                        // one path alone writes past the end, the comparison fails.
                        std::vector<unsigned char> fast(bytes + 1, 0xa5), plain(bytes + 1, 0xa5);
                        melod::pcm_to_integers(pcm.data(), channels, frames, word, sgned, big, fast.data());
                        melod::pcm_to_integers_portable(pcm.data(), channels, frames, word, sgned, big, plain.data());
                        ASSERT_EQ(fast, plain) << channels << " channels, " << frames << " frames, word " << word
                                               << (sgned ? " signed" : " unsigned") << (big ? " big" : " little");
                    }
        }
    }
}

TEST(PcmConvert, RoundsHalvesToEvenAndLimits) {
    // Half steps go to the even neighbour: 0.5 to 0, 1.5 to 2, -2.5 to -2. An input of 1.0 scales
    // to 32768 and is limited to 32767, while -1.0 is exactly -32768. NaN gives 0.
    const struct {
        float in;
        int expect;
    } cases[] = {{.5f / 32768.f, 0},     {1.5f / 32768.f, 2},  {-2.5f / 32768.f, -2}, {1.f, 32767},
                 {-1.f, -32768},         {-2.f, -32768},       {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 32767}};
    for (const auto &c : cases) {
        float sample = c.in;
        float *pcm[1] = {&sample};
        unsigned char out[2];
        melod::pcm_to_integers_portable(pcm, 1, 1, 2, true, false, out);
        // The low byte comes first, and the cast restores the sign: bytes 0x00, 0x80 make 0x8000,
        // which is -32768.
        EXPECT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), c.expect) << c.in;
    }
}

}  // namespace
