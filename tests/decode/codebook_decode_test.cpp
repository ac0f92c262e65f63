// Codebook decode tables: entry decoding against the canonical codewords,
// edge cases of short and incomplete codes, and value vectors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/decode/codebook_decode.h"

namespace {

using melod::codebook;
using melod::static_codebook;

struct Book {
    std::vector<int32_t> lengths;
    std::vector<int32_t> quant;
    static_codebook source{};
    codebook book{};
    explicit Book(std::vector<int32_t> l, int dim = 1) : lengths(std::move(l)) {
        source.dim = dim;
        source.entries = static_cast<int32_t>(lengths.size());
        source.lengths = lengths.data();
        melod::codebook_init_decode(&book, &source);
    }
    ~Book() { melod::codebook_clear(&book); }
};

struct Bits {
    oggpack w;
    Bits() { oggpack_writeinit(&w); }
    ~Bits() { oggpack_writeclear(&w); }
    // Writes a codeword MSb first.
    void code(uint32_t word, int length) {
        for (int i = length - 1; i >= 0; --i) oggpack_write(&w, (word >> i) & 1, 1);
    }
    oggpack reader() {
        oggpack r;
        oggpack_readinit(&r, oggpack_get_buffer(&w), oggpack_bytes(&w));
        return r;
    }
};

TEST(CodebookDecode, EveryEntryOfRandomCodesDecodes) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        // A complete code from random splits, with some entries unused.
        std::vector<int32_t> lengths;
        std::vector<int> pending = {0};
        while (!pending.empty()) {
            const int depth = pending.back();
            pending.pop_back();
            const int max_depth = trial < 30 ? 12 : 32;
            if (depth > 0 && (depth == max_depth || rng() % 3 == 0)) {
                lengths.push_back(depth);
            } else {
                pending.push_back(depth + 1);
                pending.push_back(depth + 1);
            }
        }
        std::shuffle(lengths.begin(), lengths.end(), rng);
        for (size_t i = 0; i < lengths.size(); i += 7) lengths.insert(lengths.begin() + i, 0);
        Book b(lengths);
        uint32_t *words = melod::make_codewords(lengths.data(), static_cast<int32_t>(lengths.size()));
        ASSERT_NE(words, nullptr);
        Bits bits;
        std::vector<int> sent;
        for (int k = 0; k < 300; ++k) {
            const int e = static_cast<int>(rng() % lengths.size());
            if (!lengths[e]) continue;
            bits.code(words[e], lengths[e]);
            sent.push_back(e);
        }
        oggpack r = bits.reader();
        for (int e : sent) ASSERT_EQ(melod::codebook_decode_entry(&b.book, &r), e);
        std::free(words);
    }
}

TEST(CodebookDecode, ShortAndIncompleteCodes) {
    {
        Book single({1});  // one entry: either bit value decodes to it
        Bits bits;
        bits.code(0b10, 2);
        oggpack r = bits.reader();
        EXPECT_EQ(melod::codebook_decode_entry(&single.book, &r), 0);
        EXPECT_EQ(melod::codebook_decode_entry(&single.book, &r), 0);
        EXPECT_EQ(oggpack_bits(&r), 2);
    }
    {
        Book over({1, 1, 1});  // over-populated: nothing decodes
        Bits bits;
        bits.code(0, 8);
        oggpack r = bits.reader();
        EXPECT_EQ(over.book.used_entries, 0);
        EXPECT_EQ(melod::codebook_decode_entry(&over.book, &r), -1);
    }
    {
        Book empty({0, 0});
        Bits bits;
        bits.code(0, 8);
        oggpack r = bits.reader();
        EXPECT_EQ(melod::codebook_decode_entry(&empty.book, &r), -1);
    }
    {
        // A codeword cut by the end of the packet does not match zero padding.
        Book deep({1, 20, 20});
        Bits bits;
        bits.code(1, 1);  // the first bit of a 20-bit codeword only
        oggpack r = bits.reader();
        EXPECT_EQ(melod::codebook_decode_entry(&deep.book, &r), -1);
        EXPECT_EQ(oggpack_read(&r, 1), -1);
    }
}

TEST(CodebookDecode, LatticeVectors) {
    // Type 1, 9 entries of dim 2 over the column values [0, 1, 2] - 1: entry 5
    // gives (5 % 3, 5 / 3) - 1 = (1, 0), or (1, 1) as a running sum.
    for (int sequence = 0; sequence < 2; ++sequence) {
        Book b(std::vector<int32_t>(9, 0), 2);
        b.lengths.assign(9, 4);
        b.lengths[5] = 1;  // entries 0..4 take 0000..0100, so entry 5 is "1"
        b.quant = {0, 1, 2};
        b.source.map_type = 1;
        b.source.q_min = static_cast<int32_t>(0xE0100000u);  // -1.0
        b.source.q_delta = 0x60100000;                        // 1.0
        b.source.q_bits = 2;
        b.source.q_sequence = sequence;
        b.source.quant_values = b.quant.data();
        melod::codebook_clear(&b.book);
        melod::codebook_init_decode(&b.book, &b.source);
        Bits bits;
        bits.code(1, 1);
        oggpack r = bits.reader();
        float out[2] = {0.5f, 0.5f};
        ASSERT_EQ(melod::codebook_decode_add(&b.book, out, &r, 2), 0);
        EXPECT_FLOAT_EQ(out[0], 1.5f);
        EXPECT_FLOAT_EQ(out[1], sequence ? 1.5f : 0.5f);
    }
}

}  // namespace
