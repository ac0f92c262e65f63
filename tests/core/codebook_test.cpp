// Codebook header serialisation, canonical codewords, value vectors and the
// entry search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/core/codebook.h"

namespace {

using namespace melod;

// Packs a float as sign, 21-bit mantissa and exponent biased by 788.
int32_t pack_float(double v) {
    uint32_t sign = 0;
    if (v < 0) {
        sign = 0x80000000u;
        v = -v;
    }
    int exp = 0;
    // frexp leaves mant in [0.5, 1), so m has its top bit set for any non-zero value. For -2.0 it
    // gives mant 0.5 and exp 2, so m is 2^20 and the exponent field is 2 - 21 + 788 = 769; reading
    // back, 2^20 * 2^(769 - 788) = 2.
    double mant = std::frexp(v, &exp);  // v = mant * 2^exp, 0.5 <= mant < 1
    const uint32_t m = static_cast<uint32_t>(std::lround(mant * (1 << 21)));
    return static_cast<int32_t>(sign | (static_cast<uint32_t>(exp - 21 + 788) << 21) | m);
}

// Reads the written packet back bit by bit.
struct Bits {
    // The bytes are copied out of the writer, so reading does not depend on what later happens to
    // it. The reader is set up in the body, after the copy exists, because it reads from that
    // copy.
    explicit Bits(oggpack *w) : bytes(oggpack_get_buffer(w), oggpack_get_buffer(w) + oggpack_bytes(w)) {
        oggpack_readinit(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t read(int n) { return oggpack_read(&r, n); }
    std::vector<unsigned char> bytes;
    oggpack r{};
};

// The book borrows the length list instead of copying it, so the vector must outlive the book.
// Everything not set here stays zero, which gives map type 0: a book with codewords but no value
// vectors.
static_codebook scalar_book(const std::vector<int32_t> &lengths) {
    static_codebook b{};
    b.dim = 1;
    b.entries = static_cast<int32_t>(lengths.size());
    b.lengths = lengths.data();
    return b;
}

TEST(CodebookPack, OrderedLengthsWriteCounts) {
    const std::vector<int32_t> lengths = {1, 2, 3, 3};
    static_codebook b = scalar_book(lengths);
    oggpack w{};
    oggpack_writeinit(&w);
    ASSERT_EQ(codebook_pack(&b, &w), 0);
    Bits r(&w);
    EXPECT_EQ(r.read(24), 0x564342);
    EXPECT_EQ(r.read(16), 1);
    EXPECT_EQ(r.read(24), 4);
    EXPECT_EQ(r.read(1), 1);  // ordered
    EXPECT_EQ(r.read(5), 0);  // first length 1
    // Each count is as wide as the number of entries still to be placed needs: 4 left takes 3
    // bits, 3 left takes 2, and 2 left takes 2. A reader must therefore subtract each count before
    // it can size the next one.
    EXPECT_EQ(r.read(3), 1);
    EXPECT_EQ(r.read(2), 1);
    EXPECT_EQ(r.read(2), 2);
    EXPECT_EQ(r.read(4), 0);  // map type
    // The exact total shows that nothing follows the map type when the book has no values.
    EXPECT_EQ(oggpack_bits(&w), 24 + 16 + 24 + 1 + 5 + 3 + 2 + 2 + 4);
    oggpack_writeclear(&w);
}

TEST(CodebookPack, LengthJumpWritesZeroCounts) {
    // Only the first length is stored and each count stands for the next length up, so the jump
    // from 2 to 5 has to be spelled out with zeros. A zero count leaves the remaining number at 4,
    // which keeps the following fields at 3 bits.
    const std::vector<int32_t> lengths = {2, 2, 5, 5, 5, 5};
    static_codebook b = scalar_book(lengths);
    oggpack w{};
    oggpack_writeinit(&w);
    ASSERT_EQ(codebook_pack(&b, &w), 0);
    Bits r(&w);
    r.read(24);
    r.read(16);
    r.read(24);
    EXPECT_EQ(r.read(1), 1);
    EXPECT_EQ(r.read(5), 1);  // first length 2
    EXPECT_EQ(r.read(3), 2);  // two of length 2 (bit_count(6) = 3)
    EXPECT_EQ(r.read(3), 0);  // none of length 3 (bit_count(4) = 3)
    EXPECT_EQ(r.read(3), 0);  // none of length 4
    EXPECT_EQ(r.read(3), 4);  // four of length 5
    oggpack_writeclear(&w);
}

TEST(CodebookPack, UnorderedForms) {
    struct Case {
        std::vector<int32_t> lengths;
        bool sparse;
    };
    // A falling length rules out the ordered form, and so does a zero length anywhere in the list.
    // The zero also selects the sparse form, even where the used lengths are in order.
    const Case cases[] = {
        {{3, 1, 2, 3}, false},  // decreasing: plain list
        {{1, 2, 0, 3, 3}, true},
        {{1, 2, 3, 0}, true},   // a zero as the last entry
        {{0}, true},            // a single empty entry
    };
    for (const Case &c : cases) {
        static_codebook b = scalar_book(c.lengths);
        oggpack w{};
        oggpack_writeinit(&w);
        ASSERT_EQ(codebook_pack(&b, &w), 0);
        Bits r(&w);
        r.read(24);
        r.read(16);
        r.read(24);
        EXPECT_EQ(r.read(1), 0);
        EXPECT_EQ(r.read(1), c.sparse ? 1 : 0);
        for (int32_t len : c.lengths) {
            if (c.sparse) {
                // The used bit comes before the length because the length is stored minus one,
                // which leaves no code for an empty entry. The list 1, 2, 0, 3, 3 thus takes 6 + 6
                // + 1 + 6 + 6 = 25 bits.
                const int used = r.read(1);
                EXPECT_EQ(used, len ? 1 : 0);
                if (!used) continue;
            }
            EXPECT_EQ(r.read(5), len - 1);
        }
        EXPECT_EQ(r.read(4), 0);
        oggpack_writeclear(&w);
    }
}

// The lattice book of the format description: 5 values per dimension,
// -2 .. 2, quantised values ordered so that index 0 stands for 0.0.
struct LatticeBook {
    std::vector<int32_t> lengths = std::vector<int32_t>(25, 5);
    // A cell's value is q_min + q_delta * quant, so 2, 1, 3, 0, 4 stand for 0, -1, 1, -2, 2.
    const int32_t quant[5] = {2, 1, 3, 0, 4};
    const float thresholds[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    // Maps the interval between thresholds to the index in quant. A value below -1.5 falls in
    // interval 0, which gives index 3, and quant[3] = 0 is -2; a value between -0.5 and 0.5 falls
    // in interval 2, which gives index 0, the value 0.
    const int32_t value_map[5] = {3, 1, 0, 2, 4};
    lattice_search search{thresholds, value_map, 5, 5};
    static_codebook book{};
    // The book points into this object's own members, so a copy of the whole struct would still
    // refer to the original. The lengths sum to 4/16 + 1/8 + 2/64 + 18/32 = 0.96875 in powers of
    // two, under 1, so every entry can be given a codeword.
    LatticeBook() {
        lengths[0] = lengths[1] = 4;
        lengths[2] = lengths[3] = 4;
        lengths[4] = 3;
        lengths[5] = 6;
        lengths[6] = 6;
        book.dim = 2;
        book.entries = 25;
        book.lengths = lengths.data();
        book.map_type = 1;
        book.q_min = pack_float(-2.0);
        book.q_delta = pack_float(1.0);
        book.q_bits = 3;
        book.quant_values = quant;
        book.search = &search;
    }
};

TEST(CodebookPack, LatticeValuesAndRefusals) {
    LatticeBook lb;
    oggpack w{};
    oggpack_writeinit(&w);
    ASSERT_EQ(codebook_pack(&lb.book, &w), 0);
    Bits r(&w);
    r.read(24);
    r.read(16);
    r.read(24);
    ASSERT_EQ(r.read(1), 0);  // 4,4,4,4,3,...: not ordered, not sparse
    ASSERT_EQ(r.read(1), 0);
    for (int i = 0; i < 25; ++i) r.read(5);
    EXPECT_EQ(r.read(4), 1);
    // Both sides are compared as unsigned because the packed -2.0 has its top bit set.
    EXPECT_EQ(static_cast<uint32_t>(r.read(32)), static_cast<uint32_t>(lb.book.q_min));
    EXPECT_EQ(static_cast<uint32_t>(r.read(32)), static_cast<uint32_t>(lb.book.q_delta));
    // The value width is stored minus one, so 3 bits are written as 2.
    EXPECT_EQ(r.read(4), 2);
    EXPECT_EQ(r.read(1), 0);
    // Map type 1 stores one value per lattice step, 5 in all, and not one for each of the 25 * 2
    // cells.
    for (int32_t q : lb.quant) EXPECT_EQ(r.read(3), q);
    EXPECT_EQ(oggpack_bytes(&w), (oggpack_bits(&w) + 7) / 8);
    oggpack_writeclear(&w);

    // This is a shallow copy that shares the arrays of lb, so changing its fields leaves the
    // lattice book as it was. An unknown map type and a value-carrying type without values must
    // both be refused.
    static_codebook bad = lb.book;
    bad.map_type = 3;
    oggpack_writeinit(&w);
    EXPECT_EQ(codebook_pack(&bad, &w), -1);
    bad.map_type = 2;
    bad.quant_values = nullptr;
    EXPECT_EQ(codebook_pack(&bad, &w), -1);
    oggpack_writeclear(&w);
}

TEST(Codewords, CanonicalAssignment) {
    struct Case {
        std::vector<int32_t> lengths;
        std::vector<uint32_t> words;  // MSb first
    };
    // Entries are served in list order, each taking the lowest free word of its length. In 2, 0,
    // 1, 3, 3 the first takes 00, so the length 1 entry can only take 1, and the two of length 3
    // fill 010 and 011. An empty entry keeps its slot with word 0.
    const Case cases[] = {
        {{1, 2, 3, 3}, {0b0, 0b10, 0b110, 0b111}},
        {{2, 0, 1, 3, 3}, {0b00, 0, 0b1, 0b010, 0b011}},
        {{3, 3, 2, 2, 2}, {0b000, 0b001, 0b01, 0b10, 0b11}},
        {{2, 4, 4, 1}, {0b00, 0b0100, 0b0101, 0b1}},  // incomplete code
    };
    for (const Case &c : cases) {
        uint32_t *w = make_codewords(c.lengths.data(), static_cast<int32_t>(c.lengths.size()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(w, w + c.lengths.size()), c.words);
        // The caller owns the returned array, which holds one word per entry, and releases it with
        // free.
        std::free(w);
    }
}

TEST(Codewords, OverPopulatedListsAreRefused) {
    std::vector<int32_t> lengths = {1, 1, 1};
    EXPECT_EQ(make_codewords(lengths.data(), 3), nullptr);
    // A half and two quarters already use up the tree, so the last 2 has no place. The order of
    // the lengths does not matter for this.
    lengths = {2, 1, 2, 2};
    EXPECT_EQ(make_codewords(lengths.data(), 4), nullptr);
    // Lengths 1 .. 31 and two of 32 fill the tree exactly; a third 32 does not fit.
    lengths.clear();
    for (int l = 1; l <= 32; ++l) lengths.push_back(l);
    lengths.push_back(32);
    uint32_t *w = make_codewords(lengths.data(), static_cast<int32_t>(lengths.size()));
    ASSERT_NE(w, nullptr);
    // The single words of lengths 1 to 31 leave one node at depth 31, whose two children are these
    // last words: 31 ones followed by 0 and by 1.
    EXPECT_EQ(w[31], 0xfffffffeu);
    EXPECT_EQ(w[32], 0xffffffffu);
    std::free(w);
    lengths.push_back(32);
    EXPECT_EQ(make_codewords(lengths.data(), static_cast<int32_t>(lengths.size())), nullptr);
    // These two would fit in the tree; the refusal is for the length itself, as a word holds at
    // most 32 bits.
    lengths = {1, 33};
    EXPECT_EQ(make_codewords(lengths.data(), 2), nullptr);

    // The encoding form of such a book simply has no codewords.
    lengths = {1, 1, 1};
    static_codebook b = scalar_book(lengths);
    codebook cb{};
    EXPECT_EQ(codebook_init_encode(&cb, &b), 0);
    EXPECT_EQ(cb.codewords, nullptr);
    oggpack w2{};
    oggpack_writeinit(&w2);
    // Without codewords, writing an entry reports 0 bits and leaves the writer untouched, so a
    // caller adding up the returned sizes stays correct.
    EXPECT_EQ(codebook_write_entry(&cb, 0, &w2), 0);
    EXPECT_EQ(oggpack_bits(&w2), 0);
    oggpack_writeclear(&w2);
    codebook_clear(&cb);
}

TEST(Codewords, RandomCodesArePrefixFree) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        // Random lengths within the Kraft budget (some entries left empty).
        std::vector<int32_t> lengths;
        double budget = 1.0;
        for (int i = 0; i < 200; ++i) {
            int len = 1 + static_cast<int>(rng() % 16);
            if (rng() % 7 == 0) len = 0;
            // A length that no longer fits is dropped, so the list may end up shorter than 200.
            // Each share is a multiple of 2^-16, which a double holds exactly, so the budget does
            // not drift.
            if (len && std::ldexp(1.0, -len) > budget) continue;
            if (len) budget -= std::ldexp(1.0, -len);
            lengths.push_back(len);
        }
        uint32_t *w = make_codewords(lengths.data(), static_cast<int32_t>(lengths.size()));
        ASSERT_NE(w, nullptr);
        for (size_t a = 0; a < lengths.size(); ++a) {
            if (!lengths[a]) continue;
            ASSERT_LT(static_cast<uint64_t>(w[a]), uint64_t{1} << lengths[a]);
            for (size_t b = a + 1; b < lengths.size(); ++b) {
                if (!lengths[b]) continue;
                const int l = std::min(lengths[a], lengths[b]);
                // Dropping the extra low bits of the longer word leaves its first l bits. If they
                // equalled the shorter word, that word would be a prefix: 10 against 101 gives 101
                // >> 1 = 10, and a decoder would stop too early.
                ASSERT_NE(w[a] >> (lengths[a] - l), w[b] >> (lengths[b] - l)) << a << " " << b;
            }
        }
        std::free(w);
    }
}

TEST(Codewords, ReversalOfTheLowBits) {
    std::mt19937 rng(8);
    for (int length = 1; length <= 32; ++length)
        for (int trial = 0; trial < 50; ++trial) {
            const uint32_t word = static_cast<uint32_t>(rng());
            uint32_t want = 0;
            // Bit i moves to length - 1 - i, and bits at or above length are left out. The random
            // word fills all 32 bits, so the function must discard the upper ones itself.
            for (int i = 0; i < length; ++i) want |= ((word >> i) & 1u) << (length - 1 - i);
            EXPECT_EQ(reverse_codeword(word, length), want) << length << " " << word;
        }
}

TEST(Codebook, WriteEntryEmitsTheCodewordMsbFirst) {
    const std::vector<int32_t> lengths = {1, 2, 3, 3};
    static_codebook b = scalar_book(lengths);
    codebook cb{};
    codebook_init_encode(&cb, &b);
    ASSERT_NE(cb.codewords, nullptr);
    // The encoding form keeps its words reversed because the packer sends the lowest bit first;
    // stored this way, the top bit of the canonical word leaves first.
    EXPECT_EQ(cb.codewords[2], 0b011u);  // 110 reversed
    oggpack w{};
    oggpack_writeinit(&w);
    EXPECT_EQ(codebook_write_entry(&cb, 2, &w), 3);
    EXPECT_EQ(codebook_write_entry(&cb, 1, &w), 2);
    Bits r(&w);
    // Entry 2 gives 1, 1, 0 and entry 1 gives 1, 0, with no padding between them.
    const int expect[] = {1, 1, 0, 1, 0};
    for (int bit : expect) EXPECT_EQ(r.read(1), bit);
    oggpack_writeclear(&w);
    codebook_clear(&cb);
    EXPECT_EQ(cb.codewords, nullptr);
}

TEST(Codebook, LatticeCount) {
    struct Case {
        int32_t entries, dim, expect;
    };
    // The result is the largest n whose power n^dim does not exceed entries: 81 at dimension 4
    // gives 3, but 80 gives 2. The pairs just at and below a power catch a root that was rounded
    // wrongly, and 2 entries at dimension 40 catch a power that overflows 32 bits. Zero entries or
    // zero dimensions give 0.
    const Case cases[] = {{361, 2, 19}, {25, 2, 5}, {6561, 8, 3}, {1, 4, 1},  {16, 4, 2},
                          {15, 4, 1},   {81, 4, 3}, {80, 4, 2},   {7, 1, 7},  {1000, 3, 10},
                          {999, 3, 9},  {2, 40, 1}, {0, 2, 0},    {10, 0, 0}, {16777215, 1, 16777215},
                          {16, 2, 4},   {17, 2, 4}, {15, 2, 3},   {256, 2, 16}, {100, 1, 100},
                          {1, 8, 1},    {3, 10, 1}};
    for (const Case &c : cases) {
        static_codebook b{};
        b.entries = c.entries;
        b.dim = c.dim;
        EXPECT_EQ(lattice_count(&b), c.expect) << c.entries << "/" << c.dim;
    }
}

TEST(Codebook, Float32UnpackAndBitCount) {
    // The mantissa is an integer scaled by 2^(exponent - 788), so 1 with exponent 788 is 1.0. It
    // need not have its top bit set, unlike what pack_float produces.
    EXPECT_EQ(float32_unpack(static_cast<int32_t>((788u << 21) | 1u)), 1.0f);
    EXPECT_EQ(float32_unpack(static_cast<int32_t>(0x80000000u | (788u << 21) | 1u)), -1.0f);
    EXPECT_EQ(float32_unpack(pack_float(-2.0)), -2.0f);
    EXPECT_EQ(float32_unpack(pack_float(0.25)), 0.25f);
    EXPECT_EQ(float32_unpack(0), 0.0f);

    const uint32_t values[] = {0, 1, 2, 3, 4, 255, 256, 0x80000000u, 0xffffffffu};
    const int32_t bits[] = {0, 1, 2, 2, 3, 8, 9, 32, 32};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bit_count(values[i]), bits[i]);
}

TEST(Codebook, ValueVectors) {
    LatticeBook lb;
    codebook cb{};
    codebook_init_encode(&cb, &lb.book);
    // A plain lattice keeps the values of its digits, not a table of all entries.
    EXPECT_EQ(cb.values, nullptr);
    ASSERT_NE(cb.lattice_values, nullptr);
    // Entry 7 = digits (2, 1): dimension 0 from quant[2] = 3 -> 1.0, dimension 1 from quant[1] -> -1.0.
    EXPECT_EQ(codebook_entry_value(&cb, 7, 0), 1.0f);
    EXPECT_EQ(codebook_entry_value(&cb, 7, 1), -1.0f);
    for (int e = 0; e < 25; ++e) {
        // Dimension 0 is the lowest base 5 digit of the entry number and dimension 1 the next.
        // With a minimum of -2 and a step of 1, the value is simply quant - 2.
        EXPECT_EQ(codebook_entry_value(&cb, e, 0), static_cast<float>(lb.quant[e % 5] - 2)) << e;
        EXPECT_EQ(codebook_entry_value(&cb, e, 1), static_cast<float>(lb.quant[e / 5] - 2)) << e;
    }
    codebook_clear(&cb);

    // Sequence books accumulate along the vector; map type 2 reads one value per cell.
    const std::vector<int32_t> lengths = {1, 1};
    // The sign of a quantised value is ignored: -3 counts as 3 and gives 0.5 + 2 * 3 = 6.5.
    const int32_t quant[4] = {1, 2, -3, 0};
    static_codebook b{};
    b.dim = 2;
    b.entries = 2;
    b.lengths = lengths.data();
    b.map_type = 2;
    b.q_min = pack_float(0.5);
    b.q_delta = pack_float(2.0);
    b.q_bits = 2;
    b.q_sequence = 1;
    b.quant_values = quant;
    codebook_init_encode(&cb, &b);
    // The second cell of each entry adds the first, and the sum starts again with the next entry:
    // 2.5 then 7, and 6.5 then 7.
    const float expect[4] = {2.5f, 2.5f + 4.5f, 6.5f, 6.5f + 0.5f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cb.values[i], expect[i]);
    codebook_clear(&cb);
}

TEST(Codebook, BestEntryIsTheNearestUsedEntry) {
    LatticeBook lb;
    codebook full{};
    codebook_init_encode(&full, &lb.book);

    // Some entries empty: the threshold search falls back to the full search.
    LatticeBook holes;
    // The book points at this same list, so the zeros take effect without touching the book. They
    // must be in place before the encoding form is made.
    for (int e : {0, 6, 12, 13, 24}) holes.lengths[e] = 0;
    codebook sparse{};
    codebook_init_encode(&sparse, &holes.book);

    std::mt19937 rng(11);
    // The range goes past the outer lattice values of -2 and 2, so inputs beyond the first and
    // last thresholds are tried too.
    std::uniform_real_distribution<float> dist(-3.f, 3.f);
    for (const codebook *cb : {&full, &sparse}) {
        for (int round = 0; round < 2000; ++round) {
            float v[2] = {dist(rng), dist(rng)};
            // The search replaces v with the remainder, so the input has to be kept for the
            // checks.
            const float orig[2] = {v[0], v[1]};
            const int e = codebook_best_entry(cb, v);
            ASSERT_GE(e, 0);
            ASSERT_GT(cb->template_->lengths[e], 0);
            const float val[2] = {codebook_entry_value(cb, e, 0), codebook_entry_value(cb, e, 1)};
            EXPECT_EQ(v[0], orig[0] - val[0]);
            EXPECT_EQ(v[1], orig[1] - val[1]);
            const float err = (orig[0] - val[0]) * (orig[0] - val[0]) + (orig[1] - val[1]) * (orig[1] - val[1]);
            for (int other = 0; other < 25; ++other) {
                if (cb->template_->lengths[other] <= 0) continue;
                const float o[2] = {codebook_entry_value(cb, other, 0), codebook_entry_value(cb, other, 1)};
                const float oe = (orig[0] - o[0]) * (orig[0] - o[0]) + (orig[1] - o[1]) * (orig[1] - o[1]);
                // The small allowance covers float rounding when two entries are almost equally
                // near, where either may be chosen.
                ASSERT_LE(err, oe + 1e-5f) << orig[0] << "," << orig[1] << " entry " << e << " vs " << other;
            }
        }
    }

    // On-lattice vectors come back with a zero remainder.
    for (int e = 0; e < 25; ++e) {
        float v[2] = {codebook_entry_value(&full, e, 0), codebook_entry_value(&full, e, 1)};
        EXPECT_EQ(codebook_best_entry(&full, v), e);
        EXPECT_EQ(v[0], 0.f);
        EXPECT_EQ(v[1], 0.f);
    }

    // Non-finite input still yields a used entry.
    float bad[2] = {NAN, INFINITY};
    // NaN compares false with everything, so a search that only accepts a smaller error would
    // never pick an entry. The result must still be usable as an index.
    EXPECT_GE(codebook_best_entry(&sparse, bad), 0);
    codebook_clear(&full);
    codebook_clear(&sparse);
}

TEST(Codebook, ReleaseFreesOnlyAllocatedTemplates) {
    static_codebook constant{};
    constant.entries = 3;
    // This book is on the stack, so freeing it would be an error; the zero allocated flag is what
    // prevents it.
    static_codebook_release(&constant);  // not allocated: untouched
    EXPECT_EQ(constant.entries, 3);

    auto *b = static_cast<static_codebook *>(std::calloc(1, sizeof(static_codebook)));
    // The flag hands over the struct and both arrays, so all three come from calloc and b must not
    // be used after the release.
    b->allocated = 1;
    b->entries = 2;
    b->lengths = static_cast<int32_t *>(std::calloc(2, sizeof(int32_t)));
    b->quant_values = static_cast<int32_t *>(std::calloc(2, sizeof(int32_t)));
    static_codebook_release(b);  // the sanitizer build checks that nothing leaks
    // A null book is accepted and does nothing.
    static_codebook_release(nullptr);
}

}  // namespace
