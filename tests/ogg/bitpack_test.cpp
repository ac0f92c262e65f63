// Bit packer: both bit orders against a bit-by-bit model, the listed edge
// cases, storage growth, and reads past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "melod/ogg.h"

namespace {

// One family's operations, so that every test runs for both bit orders.
struct Family {
    // Used as the test name suffix and by PrintTo in failure messages.
    const char *name;
    bool msb_first;
    void (*writeinit)(oggpack *);
    // Takes the value and then a bit count from 0 to 32; value bits above the count are dropped.
    void (*write)(oggpack *, uint32_t, int);
    void (*writealign)(oggpack *);
    // The argument is the number of bits to keep, counted from the start of the buffer, not the
    // number to remove.
    void (*writetrunc)(oggpack *, int32_t);
    // The length is in bits, so the source must hold that number rounded up to whole bytes.
    void (*writecopy)(oggpack *, const void *, int32_t);
    void (*reset)(oggpack *);
    void (*writeclear)(oggpack *);
    void (*readinit)(oggpack *, unsigned char *, int32_t);
    // Returns the next bits without moving on, or -1 on failure. Since the result is signed, 32
    // one bits also come back as -1.
    int32_t (*look)(oggpack *, int);
    int32_t (*look1)(oggpack *);
    int32_t (*read)(oggpack *, int);
    int32_t (*read1)(oggpack *);
    void (*adv)(oggpack *, int);
    void (*adv1)(oggpack *);
    // A partly filled last byte counts as a whole one: 5 bits give 1.
    int32_t (*bytes)(oggpack *);
    // On a reader this is the position, which can lie beyond the end of the data.
    int32_t (*bits)(oggpack *);
    unsigned char *(*get_buffer)(oggpack *);
};

// The entries must follow the member order of Family. Several members share a signature, so the
// compiler would accept two of them swapped.
const Family lsb = {"lsb",           false,          oggpack_writeinit, oggpack_write, oggpack_writealign,
                    oggpack_writetrunc, oggpack_writecopy, oggpack_reset, oggpack_writeclear,
                    oggpack_readinit, oggpack_look,  oggpack_look1,  oggpack_read,  oggpack_read1,
                    oggpack_adv,     oggpack_adv1,   oggpack_bytes,  oggpack_bits,  oggpack_get_buffer};
const Family msb = {"msb",            true,            oggpackB_writeinit, oggpackB_write, oggpackB_writealign,
                    oggpackB_writetrunc, oggpackB_writecopy, oggpackB_reset, oggpackB_writeclear,
                    oggpackB_readinit, oggpackB_look, oggpackB_look1, oggpackB_read, oggpackB_read1,
                    oggpackB_adv,     oggpackB_adv1,  oggpackB_bytes, oggpackB_bits, oggpackB_get_buffer};

// GoogleTest finds this by argument lookup; without it a failing parameter would be printed as raw
// bytes.
void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

// Reference packing, one bit at a time.
struct BitModel {
    explicit BitModel(bool msb) : msb_first(msb) {}
    bool msb_first;
    std::vector<unsigned char> bytes;
    // Total written; bits % 8 is the next free position in the last byte.
    int64_t bits = 0;
    // Appends the low n bits of value. Writing 1, 0 and 5 in 1, 1 and 3 bits sets stream bits 0, 2
    // and 4, which gives 0x15 with the low bit first and 0xa8 with the high bit first.
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            int bit = msb_first ? (value >> (n - 1 - i)) & 1 : (value >> i) & 1;
            // A byte is added only when a bit is about to go into it, so a zero-bit put adds
            // nothing and the size equals the bit count rounded up to bytes.
            if (bits % 8 == 0) bytes.push_back(0);
            if (bit) bytes.back() |= static_cast<unsigned char>(msb_first ? 0x80 >> (bits % 8) : 1 << (bits % 8));
            bits++;
        }
    }
};

// Copies the bytes out, so the result stays valid after writeclear.
std::vector<unsigned char> written(const Family &f, oggpack *b) {
    return std::vector<unsigned char>(f.get_buffer(b), f.get_buffer(b) + f.bytes(b));
}

class BitpackTest : public ::testing::TestWithParam<Family> {};

INSTANTIATE_TEST_SUITE_P(BothOrders, BitpackTest, ::testing::Values(lsb, msb),
                         [](const auto &info) { return std::string(info.param.name); });

struct WriteCase {
    const char *what;
    // Pairs of value and bit count, written in this order.
    std::vector<std::pair<uint32_t, int>> writes;
    std::vector<unsigned char> lsb_bytes, msb_bytes;
    int32_t bits;
};

TEST_P(BitpackTest, WritesGiveTheExpectedBytes) {
    const Family &f = GetParam();
    // In "mixed widths" the low-bit-first result is 3 | 0x1234 << 2 | 1 << 15 = 0xc8d3, stored low
    // byte first. The other order strings together 11, 1001000110100 and 1, which reads 0xe469.
    // The 32 ones at bit 3 cover 35 bits and so touch five bytes.
    const std::vector<WriteCase> cases = {
        {"1, 0, 5 in 1+1+3 bits", {{1, 1}, {0, 1}, {5, 3}}, {0x15}, {0xa8}, 5},
        {"32 ones aligned", {{0xffffffff, 32}}, {0xff, 0xff, 0xff, 0xff}, {0xff, 0xff, 0xff, 0xff}, 32},
        {"32 ones at bit 3", {{0, 3}, {0xffffffff, 32}}, {0xf8, 0xff, 0xff, 0xff, 0x07},
         {0x1f, 0xff, 0xff, 0xff, 0xe0}, 35},
        {"zero-bit write", {{1, 1}, {0xffffffff, 0}, {1, 1}}, {0x03}, {0xc0}, 2},
        {"value wider than count", {{0xff, 4}}, {0x0f}, {0xf0}, 4},
        {"mixed widths", {{0x3, 2}, {0x1234, 13}, {0x1, 1}}, {0xd3, 0xc8}, {0xe4, 0x69}, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        oggpack b;
        f.writeinit(&b);
        for (auto [value, n] : c.writes) f.write(&b, value, n);
        EXPECT_EQ(f.bits(&b), c.bits);
        EXPECT_EQ(written(f, &b), f.msb_first ? c.msb_bytes : c.lsb_bytes);
        f.writeclear(&b);
    }
}

TEST_P(BitpackTest, RandomWritesMatchModelAndReadBack) {
    const Family &f = GetParam();
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        BitModel model(f.msb_first);
        oggpack b;
        f.writeinit(&b);
        std::vector<std::pair<uint32_t, int>> values;
        int count = 1 + static_cast<int>(rng() % 2000);
        for (int i = 0; i < count; i++) {
            int n = static_cast<int>(rng() % 33);
            uint32_t v = rng();
            f.write(&b, v, n);
            // A shift by 32 would be undefined for a 32-bit value, hence the separate case. The
            // packer gets the unmasked v and has to drop the upper bits itself; kept is what
            // reading must return.
            uint32_t kept = n == 32 ? v : v & ((1u << n) - 1);
            model.put(kept, n);
            values.push_back({kept, n});
        }
        ASSERT_EQ(f.bits(&b), model.bits);
        ASSERT_EQ(written(f, &b), model.bytes);

        std::vector<unsigned char> copy = model.bytes;
        oggpack r;
        // The length is in bytes, so zero padding after the last value is readable too; the loop
        // stops before it.
        f.readinit(&r, copy.data(), static_cast<int32_t>(copy.size()));
        for (auto [v, n] : values) {
            // About half of the one-bit values go through the single-bit functions, mixed with the
            // general ones on the same reader. Each look is followed by a read of the same value,
            // which shows that looking does not move the position.
            if (n == 1 && rng() % 2) {
                ASSERT_EQ(f.look1(&r), static_cast<int32_t>(v));
                ASSERT_EQ(f.read1(&r), static_cast<int32_t>(v));
            } else {
                ASSERT_EQ(f.look(&r, n), static_cast<int32_t>(v));
                ASSERT_EQ(f.read(&r, n), static_cast<int32_t>(v));
            }
        }
        f.writeclear(&b);
    }
}

TEST_P(BitpackTest, FifthByteIsAssignedNotMerged) {
    // Dirty the storage, cut back to empty, then write again: every byte a
    // write reaches past the current one must come out clean.
    const Family &f = GetParam();
    oggpack b;
    f.writeinit(&b);
    // Leaves 16 bytes of 0xff in the storage.
    for (int i = 0; i < 4; i++) f.write(&b, 0xffffffff, 32);
    f.writetrunc(&b, 0);
    f.write(&b, 0xffffffff, 32);
    // This byte held 0xff from the first round. It is where the next bits go, so the 32-bit write
    // must have set it to zero.
    EXPECT_EQ(f.get_buffer(&b)[4], 0);
    // Keeps three one bits, 0x07 or 0xe0; the 32 zero bits that follow end at bit 35, inside the
    // fifth byte.
    f.writetrunc(&b, 3);
    f.write(&b, 0, 32);
    std::vector<unsigned char> expect = f.msb_first ? std::vector<unsigned char>{0xe0, 0, 0, 0, 0}
                                                    : std::vector<unsigned char>{0x07, 0, 0, 0, 0};
    EXPECT_EQ(written(f, &b), expect);
    f.writeclear(&b);
}

TEST_P(BitpackTest, AlignAndTruncate) {
    const Family &f = GetParam();
    oggpack b;
    f.writeinit(&b);
    // On a byte boundary, including an empty buffer, aligning adds nothing.
    f.writealign(&b);
    EXPECT_EQ(f.bits(&b), 0);
    f.write(&b, 1, 1);
    f.writealign(&b);
    EXPECT_EQ(f.bits(&b), 8);
    EXPECT_EQ(f.get_buffer(&b)[0], f.msb_first ? 0x80 : 0x01);

    f.writetrunc(&b, 0);
    f.write(&b, 0xffff, 16);
    // The cut falls inside the first byte, and the bits after it must be cleared there, or the
    // next write would mix with leftovers.
    f.writetrunc(&b, 5);
    EXPECT_EQ(f.bits(&b), 5);
    EXPECT_EQ(f.bytes(&b), 1);
    EXPECT_EQ(f.get_buffer(&b)[0], f.msb_first ? 0xf8 : 0x1f);
    f.write(&b, 2, 3);  // continues at bit 5
    // The three bits 010 land on positions 5 to 7: 0x1f | 0x40 = 0x5f with the low bit first, 0xf8
    // | 0x02 = 0xfa with the high bit first.
    EXPECT_EQ(f.get_buffer(&b)[0], f.msb_first ? 0xfa : 0x5f);
    EXPECT_EQ(f.bits(&b), 8);
    f.writeclear(&b);
}

TEST_P(BitpackTest, CopyAppendsBitsAlignedAndUnaligned) {
    const Family &f = GetParam();
    std::mt19937 rng(3);
    for (int lead : {0, 1, 5}) {
        // The two largest counts, 2403 and 8000 bits, exceed the initial 256 bytes, so storage has
        // to grow during the copy.
        for (int32_t n : {0, 4, 12, 16, 8 * 300 + 3, 8 * 1000}) {
            SCOPED_TRACE(testing::Message() << "lead " << lead << " bits " << n);
            // One byte more than the whole bytes, so that source[n / 8] exists for a partial last
            // byte and the vector is not empty when n is 0.
            std::vector<unsigned char> source(static_cast<size_t>(n / 8 + 1));
            for (auto &c : source) c = static_cast<unsigned char>(rng());
            BitModel model(f.msb_first);
            oggpack b;
            f.writeinit(&b);
            f.write(&b, 0x15, lead);
            model.put(0x15 & ((1u << lead) - 1), lead);
            f.writecopy(&b, source.data(), n);
            for (int32_t i = 0; i < n / 8; i++) model.put(source[i], 8);
            int r = n % 8;
            // A partial last byte gives its first r bits in stream order: the high ones in one
            // family, the low ones in the other. For 0xb4 and r = 4 that is 0xb or 0x4.
            if (r) model.put(f.msb_first ? source[n / 8] >> (8 - r) : source[n / 8] & ((1u << r) - 1), r);
            f.write(&b, 1, 1);  // the writer goes on cleanly after the copy
            model.put(1, 1);
            EXPECT_EQ(f.bits(&b), lead + n + 1);
            EXPECT_EQ(written(f, &b), model.bytes);
            f.writeclear(&b);
        }
    }
}

TEST_P(BitpackTest, StorageGrowsIn256ByteStepsAndResetKeepsIt) {
    const Family &f = GetParam();
    oggpack b;
    f.writeinit(&b);
    EXPECT_EQ(b.capacity, 256);
    // The last of these writes starts at byte 251, and 251 + 4 is still below 256.
    for (int i = 0; i < 252; i++) f.write(&b, 0xab, 8);
    EXPECT_EQ(b.capacity, 256);
    f.write(&b, 0xab, 8);  // byte_pos 252: 252 + 4 >= 256
    EXPECT_EQ(b.capacity, 512);
    for (int i = 0; i < 1000; i++) f.write(&b, 0xcd, 8);
    // 1253 bytes are written by now. The last write started at byte 1252, and 1252 + 4 stays below
    // 1280, so no further step is due.
    EXPECT_EQ(b.capacity, 1280);
    EXPECT_EQ(b.cursor, b.data + b.byte_pos);

    unsigned char *storage = f.get_buffer(&b);
    f.reset(&b);
    EXPECT_EQ(f.get_buffer(&b), storage);
    EXPECT_EQ(b.capacity, 1280);
    EXPECT_EQ(f.bytes(&b), 0);
    // The first byte must be zero after a reset, although the rest of the kept storage may hold
    // old data.
    EXPECT_EQ(b.data[0], 0);
    f.write(&b, 1, 1);
    EXPECT_EQ(b.data[0], f.msb_first ? 0x80 : 0x01);

    f.writeclear(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cursor, nullptr);
    EXPECT_EQ(b.byte_pos | b.bit_pos | b.capacity, 0);
}

TEST_P(BitpackTest, ReadsPastTheEndReturnMinusOneAndStay) {
    const Family &f = GetParam();
    unsigned char one = 0x5a;
    oggpack r;
    f.readinit(&r, &one, 1);
    EXPECT_EQ(f.read(&r, 8), 0x5a);
    // Exactly at the end a zero-bit look still succeeds; once the position is past the end, the
    // zero-bit read below fails.
    EXPECT_EQ(f.look(&r, 0), 0);
    EXPECT_EQ(f.read1(&r), -1);
    // The failed read still moved the position, from 8 to 9, and that is what makes later reads
    // fail.
    EXPECT_EQ(f.bits(&r), 9);
    EXPECT_EQ(f.read(&r, 0), -1);
    EXPECT_EQ(f.look1(&r), -1);
    // Repeated failing reads must not bring the position back into the data, by wrapping round or
    // otherwise.
    for (int i = 0; i < 1000; i++) EXPECT_EQ(f.read(&r, 32), -1);
    f.adv(&r, 32);
    EXPECT_EQ(f.read(&r, 1), -1);
    EXPECT_GT(f.bits(&r), 8);
    EXPECT_EQ(r.cursor, r.data + r.byte_pos);

    // A read that does not fit fails as a whole, even when some bits remain.
    unsigned char two[2] = {0xff, 0xff};
    f.readinit(&r, two, 2);
    f.adv(&r, 4);
    EXPECT_EQ(f.look(&r, 12), 0xfff);
    // Only 12 bits remain. After this failure even a single bit is refused, because the reader now
    // stands past the end.
    EXPECT_EQ(f.read(&r, 13), -1);
    EXPECT_EQ(f.read(&r, 1), -1);

    // Empty data.
    f.readinit(&r, nullptr, 0);
    EXPECT_EQ(f.look(&r, 1), -1);
    EXPECT_EQ(f.read1(&r), -1);
}

TEST_P(BitpackTest, LookOf32BitsCombinesFiveBytes) {
    const Family &f = GetParam();
    unsigned char data[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    for (int32_t count : {5, 8}) {  // at the end of the data and well inside it
        oggpack r;
        f.readinit(&r, data, count);
        f.adv(&r, 4);
        // With the high bit first, dropping the leading 4 bits of 12 34 56 78 9a leaves 23456789
        // and then a. With the low bit first, the bytes form 0x9a78563412; shifted right by 4, its
        // low 32 bits are 0xa7856341 and 9 remains.
        uint32_t expect = f.msb_first ? 0x23456789u : 0xa7856341u;
        EXPECT_EQ(static_cast<uint32_t>(f.look(&r, 32)), expect);
        EXPECT_EQ(static_cast<uint32_t>(f.read(&r, 32)), expect);
        EXPECT_EQ(f.bits(&r), 36);
        EXPECT_EQ(f.read(&r, 4), f.msb_first ? 0xa : 0x9);
    }
}

// Counts outside 0..32 and cuts beyond what was written are refused, and a
// writer without storage (cleared, or whose storage could not grow) ignores
// writes instead of touching memory.
TEST_P(BitpackTest, InvalidArgumentsChangeNothing) {
    const Family &f = GetParam();
    oggpack b;
    f.writeinit(&b);
    f.write(&b, 1, 3);
    f.write(&b, 1, 33);
    f.write(&b, 1, -1);
    // Three bits are written, so a cut at 4 would lengthen the stream.
    f.writetrunc(&b, 4);
    f.writetrunc(&b, -8);
    f.writecopy(&b, "x", -5);
    EXPECT_EQ(f.bits(&b), 3);
    unsigned char data[4] = {1, 2, 3, 4};
    oggpack r;
    f.readinit(&r, data, 4);
    EXPECT_EQ(f.look(&r, 33), -1);
    EXPECT_EQ(f.look(&r, -1), -1);
    EXPECT_EQ(f.read(&r, -3), -1);
    // An invalid count leaves the position alone, unlike a read that runs past the end.
    EXPECT_EQ(f.bits(&r), 0);
    f.writeclear(&b);

    // From here on the writer has been cleared; the calls must neither allocate storage again nor
    // count bytes.
    f.write(&b, 0xffff, 16);
    f.writealign(&b);
    f.writecopy(&b, data, 32);
    f.reset(&b);
    EXPECT_EQ(f.get_buffer(&b), nullptr);
    EXPECT_EQ(f.bytes(&b), 0);
}

}  // namespace
