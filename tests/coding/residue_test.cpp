// Residue types 1 and 2: header layout, lookup, classification and coding.
// Coded residues are read back with a small reader that follows the Vorbis I
// residue decode order and must reproduce the quantised vectors exactly.
#include <gtest/gtest.h>

#include <vector>

#include "codec/coding/residue.h"
#include "coding_fixture.h"

namespace {

using coding_test::CodecContext;
using melod::residue_look;
using melod::residue_setting;

// The five-value lattice book of dimension 2 (values -2 .. 2), every entry a
// 5-bit codeword equal to its number.
struct LatticeBook {
    // Twenty-five codewords of 5 bits each, one for every pair of digits 0 to 4. The set leaves 7
    // of the 32 patterns of five bits unused.
    int32_t lengths[25];
    // Multiplier of each digit, so its value is q_min + quant * q_delta: digit 0 gives -2 + 2 * 1
    // = 0 and digit 3 gives -2 + 0 * 1 = -2. This must stay in step with kValue, which the reader
    // uses instead of the book.
    int32_t quant[5] = {2, 1, 3, 0, 4};
    float thresholds[4] = {-1.5f, -.5f, .5f, 1.5f};
    // Maps an interval between the thresholds to its digit, in rising order of value. An input of
    // 0.7 lies between .5 and 1.5, interval 3, hence digit 2, whose value is 1.
    int32_t value_map[5] = {3, 1, 0, 2, 4};
    melod::lattice_search search{thresholds, value_map, 5, 5};
    melod::static_codebook book{};
    static constexpr float kValue[5] = {0, -1, 1, -2, 2};  // value of a digit

    // The book record points at arrays inside this same object, so a copied LatticeBook would
    // still refer to the arrays of its source.
    LatticeBook() {
        for (int32_t &l : lengths) l = 5;
        book.dim = 2;
        book.entries = 25;
        book.lengths = lengths;
        book.map_type = 1;
        // Vorbis packed float: sign bit, exponent biased by 788, then a 21-bit mantissa. Here 2^20
        // * 2^(769 - 788) = 2, negated by the top bit; q_delta works out the same way as 2^20 *
        // 2^-20 = 1.
        book.q_min = static_cast<int32_t>(0x80000000u | (769u << 21) | (1u << 20));  // -2.0
        book.q_delta = static_cast<int32_t>((768u << 21) | (1u << 20));            // 1.0
        book.q_bits = 3;
        book.quant_values = quant;
        book.search = &search;
    }
};

// begin 0, end 64, partitions of 16, three classes coded two per word:
// class 0 silent, class 1 one stage, class 2 two stages of the lattice book.
struct ResidueFixture {
    CodecContext ctx;
    LatticeBook lattice;
    residue_setting s{};
    residue_look *look = nullptr;

    // `interleaved`: thresholds for type 2 (magnitude and angle peaks).
    explicit ResidueFixture(int channels = 1, bool interleaved = false) : ctx(channels, 128) {
        // Nine entries are the 3^2 pairs of classes that one word of dimension 2 can name.
        const int class_book = ctx.add_flat_book(9, 4, 2);
        const int stage_book = ctx.add_book(lattice.book);
        s.begin = 0;
        // Type 2 counts positions in the interleaved vector, so two channels of 64 samples end at
        // 128 and make 8 partitions.
        s.end = interleaved ? 64 * channels : 64;
        s.partition_size = 16;
        s.class_count = 3;
        s.class_book = class_book;
        // Each cascade is a bit mask of stages: 3 has bits 0 and 1 set, so class 2 is coded in two
        // passes.
        s.cascade[0] = 0, s.cascade[1] = 1, s.cascade[2] = 3;
        // One book per set cascade bit, in class order: none for class 0, one for class 1 and two
        // for class 2.
        s.stage_books[0] = stage_book, s.stage_books[1] = stage_book, s.stage_books[2] = stage_book;
        // A second limit of -1 switches that test off for type 1. Only classes 0 and 1 get limits,
        // since the last class takes whatever the others reject.
        s.class_peak_limit[0] = 0, s.class_second_limit[0] = interleaved ? 0 : -1;
        s.class_peak_limit[1] = 2, s.class_second_limit[1] = interleaved ? 2 : -1;
        look = melod::residue_look_setup(ctx.dsp(), &s);
    }
    // The body runs before the members are destroyed, so the look is released while the context
    // and the books still exist.
    ~ResidueFixture() { melod::residue_look_release(look); }
};

// Reads `count` vectors of the fixture's layout back (type 1 order).
std::vector<std::vector<float>> read_residue(ResidueFixture &f, int count, int length) {
    // One output row per coded vector. Silent type 1 channels are not in the stream and must not
    // be included in `count`; a type 2 residue is read as a single long vector.
    std::vector<std::vector<float>> out(static_cast<size_t>(count), std::vector<float>(length, 0.f));
    const int parts = (f.s.end - f.s.begin) / f.s.partition_size;
    // The extra slot takes the padding class when the number of partitions is odd: with 3
    // partitions the second word still writes index 3.
    std::vector<std::vector<int>> classes(static_cast<size_t>(count), std::vector<int>(parts + 1));
    f.ctx.start_reading();
    for (int stage = 0; stage < 2; stage++)
        for (int i = 0; i < parts; i += 2) {
            // Class words appear in the first pass only, ahead of the partitions they describe;
            // the second pass reuses the stored classes.
            if (stage == 0)
                for (int j = 0; j < count; j++) {
                    const int word = f.ctx.read_flat(4);
                    // The earlier partition is the high digit: word 5 means class 1 followed by
                    // class 2.
                    classes[j][i] = word / 3;
                    classes[j][i + 1] = word % 3;
                }
            for (int k = i; k < i + 2 && k < parts; k++)
                for (int j = 0; j < count; j++) {
                    // A partition whose class lacks this stage has no bits in the stream, so
                    // reading anything here would shift all that follows.
                    if (!(f.s.cascade[classes[j][k]] & (1 << stage))) continue;
                    for (int l = 0; l < 16; l += 2) {
                        const int entry = f.ctx.read_flat(5);
                        // The low digit is the first of the two values: entry 13 gives digit 3,
                        // which is -2, then digit 2, which is 1. Adding rather than assigning lets
                        // the second stage refine the first.
                        out[j][f.s.begin + k * 16 + l] += LatticeBook::kValue[entry % 5];
                        out[j][f.s.begin + k * 16 + l + 1] += LatticeBook::kValue[entry / 5];
                    }
                }
        }
    return out;
}

TEST(ResidueHeader, PacksCascadesAndBooks) {
    CodecContext ctx;
    residue_setting s{};
    s.begin = 5, s.end = 300000, s.partition_size = 32, s.class_count = 4, s.class_book = 17;
    s.cascade[0] = 3, s.cascade[1] = 8, s.cascade[2] = 0, s.cascade[3] = 200;
    for (int k = 0; k < 6; k++) s.stage_books[k] = 40 + k;
    melod::residue_pack(&s, &ctx.block()->pack);
    ctx.start_reading();
    EXPECT_EQ(ctx.read(24), 5);
    EXPECT_EQ(ctx.read(24), 300000);
    // Partition size and class count are stored less one, so 32 is written as 31 and 4 classes as
    // 3.
    EXPECT_EQ(ctx.read(24), 31);
    EXPECT_EQ(ctx.read(6), 3);
    EXPECT_EQ(ctx.read(8), 17);
    EXPECT_EQ(ctx.read(3), 3);  // below 8: three bits and a clear flag
    EXPECT_EQ(ctx.read(1), 0);
    EXPECT_EQ(ctx.read(3), 0);  // 8: low bits, flag, high bits
    EXPECT_EQ(ctx.read(1), 1);
    EXPECT_EQ(ctx.read(5), 1);
    EXPECT_EQ(ctx.read(4), 0);
    // 200 splits into low bits 0 and high bits 25, since 25 * 8 + 0 = 200.
    EXPECT_EQ(ctx.read(3), 200 & 7);
    EXPECT_EQ(ctx.read(1), 1);
    EXPECT_EQ(ctx.read(5), 200 >> 3);
    for (int k = 0; k < 6; k++) EXPECT_EQ(ctx.read(8), 40 + k);  // 2 + 1 + 0 + 3 set bits
    // Nothing may follow the last book number.
    EXPECT_EQ(ctx.bits_read(), oggpack_bits(&ctx.block()->pack));
}

TEST(ResidueLook, AssignsStageBooksAndDecodeMap) {
    CodecContext ctx;
    const int class_book = ctx.add_flat_book(27, 5, 3);
    for (int i = 0; i < 4; i++) ctx.add_flat_book(4, 2);
    residue_setting s{};
    s.class_count = 3, s.class_book = class_book;
    // Bits 0 and 2 for class 0, no stage for class 1 and bit 1 for class 2. The three books are
    // handed out in that order, and the gaps stay null.
    s.cascade[0] = 5, s.cascade[1] = 0, s.cascade[2] = 2;
    s.stage_books[0] = 1, s.stage_books[1] = 2, s.stage_books[2] = 3;
    residue_look *look = melod::residue_look_setup(ctx.dsp(), &s);
    const melod::codebook *books = ctx.setup()->codebooks;
    // The highest set bit of any cascade decides this: bit 2 in the mask 5 makes three stages.
    EXPECT_EQ(look->stages, 3);
    EXPECT_EQ(look->class_codebook, books + class_book);
    EXPECT_EQ(look->stage_codebooks[0][0], books + 1);
    EXPECT_EQ(look->stage_codebooks[0][1], nullptr);
    EXPECT_EQ(look->stage_codebooks[0][2], books + 2);
    // A class without stages has no table at all, so the row itself must be tested before it is
    // indexed.
    EXPECT_EQ(look->stage_codebooks[1], nullptr);
    EXPECT_EQ(look->stage_codebooks[2][0], nullptr);
    EXPECT_EQ(look->stage_codebooks[2][1], books + 3);
    EXPECT_EQ(look->class_words, 27);
    // Words are read as three base-3 digits, highest first: 14 becomes 1, 1, 2.
    for (int w = 0; w < 27; w++) {
        EXPECT_EQ(look->decode_map[w][0], w / 9);
        EXPECT_EQ(look->decode_map[w][1], w / 3 % 3);
        EXPECT_EQ(look->decode_map[w][2], w % 3);
    }
    melod::residue_look_release(look);
}

TEST(ResidueClassify, Type1Table) {
    ResidueFixture f;
    struct Case {
        float value;
        int count;  // values of the partition set to `value`
        int expect;
    };
    // class 0 = all zero, class 1 = peak up to 2, class 2 = the rest
    const std::vector<Case> cases = {{0.f, 16, 0}, {1.f, 1, 1}, {-2.f, 16, 1}, {2.5f, 1, 2}};
    std::vector<float> v(64, 0.f);
    for (size_t p = 0; p < cases.size(); p++)
        for (int k = 0; k < cases[p].count; k++) v[p * 16 + k] = cases[p].value;
    float *vectors[2] = {v.data(), v.data()};
    // The first channel is marked silent, so row 0 of the result belongs to the second one: rows
    // count active channels, not inputs.
    const int nonzero[2] = {0, 1};
    int32_t **classes = melod::residue1_classify(f.ctx.block(), f.look, vectors, nonzero, 2);
    ASSERT_NE(classes, nullptr);
    for (size_t p = 0; p < cases.size(); p++) EXPECT_EQ(classes[0][p], cases[p].expect) << p;

    const int silent[2] = {0, 0};
    EXPECT_EQ(melod::residue1_classify(f.ctx.block(), f.look, vectors, silent, 2), nullptr);

    // The look follows later changes to the setting. With a single class there is no limit to
    // test, so even the partition peaking at 2.5 gets class 0.
    f.s.class_count = 1;
    classes = melod::residue1_classify(f.ctx.block(), f.look, vectors, nonzero, 2);
    for (int p = 0; p < 4; p++) EXPECT_EQ(classes[0][p], 0);
}

TEST(ResidueClassify, Type1SecondLimitCountsRoundedEnergy) {
    ResidueFixture f;
    // Class 1 also requires 100/16 * sum|rint(v)| below 40: at most six ones.
    f.s.class_second_limit[1] = 40;
    std::vector<float> v(64, 0.f);
    for (int k = 0; k < 6; k++) v[k] = .6f;          // 6 * 6.25 = 37.5: class 1
    for (int k = 0; k < 7; k++) v[16 + k] = -.7f;    // 43.75: class 2
    // The energy rounds to 0, but the peak of .45 is above class 0's limit of 0, so the partition
    // still is not silent.
    for (int k = 0; k < 16; k++) v[32 + k] = .45f;   // rounds to 0: class 1
    float *vectors[1] = {v.data()};
    const int nonzero[1] = {1};
    int32_t **classes = melod::residue1_classify(f.ctx.block(), f.look, vectors, nonzero, 1);
    EXPECT_EQ(classes[0][0], 1);
    EXPECT_EQ(classes[0][1], 2);
    EXPECT_EQ(classes[0][2], 1);
    EXPECT_EQ(classes[0][3], 0);
}

TEST(ResidueClassify, Type2UsesChannelZeroAndTheOthers) {
    ResidueFixture f(2, true);
    // Interleaved partitions of 16 are 8 samples of each channel.
    std::vector<float> mag(64, 0.f), ang(64, 0.f);
    mag[0] = 1.f;                 // partition 0: class 1
    mag[8] = 1.f, ang[9] = 3.f;   // partition 1: angle too loud, class 2
    mag[16] = 5.f;                // partition 2: class 2
    ang[24] = .5f;                // partition 3: class 1 (peak 0 but angle > 0)
    float *vectors[2] = {mag.data(), ang.data()};
    // One active channel is enough for type 2 to code them all, so the angle values count although
    // their flag is 0.
    const int nonzero[2] = {1, 0};
    int32_t **classes = melod::residue2_classify(f.ctx.block(), f.look, vectors, nonzero, 2);
    ASSERT_NE(classes, nullptr);
    // Samples 32 to 63 are zero in both channels, which leaves the last four partitions in class
    // 0.
    const int expect[8] = {1, 2, 2, 1, 0, 0, 0, 0};
    for (int p = 0; p < 8; p++) EXPECT_EQ(classes[0][p], expect[p]) << p;
    const int silent[2] = {0, 0};
    EXPECT_EQ(melod::residue2_classify(f.ctx.block(), f.look, vectors, silent, 2), nullptr);
}

TEST(ResidueEncode, Type1RoundTripsTheVectors) {
    ResidueFixture f(2);
    f.s.end = 48;  // three partitions: the second class word is padded with class 0
    // The silent vector holds 9s so that coding it in spite of its flag would show up in the
    // stream.
    std::vector<float> a(64, 0.f), b(64, 0.f), silent(64, 9.f);
    for (int k = 0; k < 16; k++) a[k] = static_cast<float>(k % 5 - 2);
    // Values from -4 to 4 exceed class 1's peak limit of 2 and need both stages: 4 is coded as 2 +
    // 2.
    for (int k = 0; k < 16; k++) a[32 + k] = static_cast<float>(k % 9 - 4);  // two stages
    for (int k = 0; k < 16; k++) b[16 + k] = static_cast<float>(2 - k % 5);
    b[60] = 1.f;  // beyond end: never coded
    float *vectors[3] = {a.data(), silent.data(), b.data()};
    const int nonzero[3] = {1, 0, 1};
    // Copied before encoding, because the coder overwrites its input vectors.
    const std::vector<float> want_a = a;
    std::vector<float> want_b = b;
    want_b[60] = 0.f;

    int32_t **classes = melod::residue1_classify(f.ctx.block(), f.look, vectors, nonzero, 3);
    EXPECT_EQ(classes[0][2], 2);
    EXPECT_EQ(melod::residue1_encode(f.ctx.block(), f.look, vectors, nonzero, 3, classes), 0);
    const auto got = read_residue(f, 2, 64);
    EXPECT_EQ(got[0], want_a);
    EXPECT_EQ(got[1], want_b);
    EXPECT_EQ(f.ctx.bits_read(), oggpack_bits(&f.ctx.block()->pack));
    for (float v : a) EXPECT_EQ(v, 0.f);  // the coder leaves the quantisation error
}

TEST(ResidueEncode, Type2InterleavesTheChannels) {
    ResidueFixture f(2, true);
    std::vector<float> m(64, 0.f), s(64, 0.f);
    for (int k = 0; k < 64; k++) m[k] = static_cast<float>(k % 3 - 1);
    for (int k = 0; k < 20; k++) s[k] = static_cast<float>(k % 5 - 2);
    float *vectors[2] = {m.data(), s.data()};
    const int nonzero[2] = {1, 0};
    std::vector<float> want(128);
    // Sample k of channel c lands at 2 * k + c, the order in which type 2 codes two channels.
    for (int k = 0; k < 64; k++) want[2 * k] = m[k], want[2 * k + 1] = s[k];

    int32_t **classes = melod::residue2_classify(f.ctx.block(), f.look, vectors, nonzero, 2);
    melod::residue2_encode(f.ctx.block(), f.look, vectors, nonzero, 2, classes);
    const auto got = read_residue(f, 1, 128);
    EXPECT_EQ(got[0], want);

    const int silent[2] = {0, 0};
    // With all channels silent, classification returns null and the encoder, given that null, must
    // add no bits.
    const int32_t before = oggpack_bits(&f.ctx.block()->pack);
    melod::residue2_encode(f.ctx.block(), f.look, vectors, silent, 2,
                           melod::residue2_classify(f.ctx.block(), f.look, vectors, silent, 2));
    EXPECT_EQ(oggpack_bits(&f.ctx.block()->pack), before);
}

}  // namespace
