// Mapping type 0: the setup-header layout.
#include <gtest/gtest.h>

#include <vector>

#include "codec/analysis/mapping.h"
#include "melod/ogg.h"

namespace {

// Mapping settings are packed into a bit stream, then read back field by field in the order they
// were written. Each read starts where the last one stopped, so a wrong width also shifts the
// fields after it. Written keeps its own copy of the bytes for the reader, and takes the bit count
// from the packer for the closing length checks.
struct Written {
    std::vector<unsigned char> bytes;
    oggpack reader{};
    int32_t bits = 0;
    explicit Written(oggpack *w) {
        bits = oggpack_bits(w);
        bytes.assign(oggpack_get_buffer(w), oggpack_get_buffer(w) + oggpack_bytes(w));
        // The extra byte lies beyond the packed data; bits was taken earlier and does not include
        // it.
        bytes.push_back(0);
        oggpack_readinit(&reader, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t read(int n) { return oggpack_read(&reader, n); }
};

TEST(MappingHeader, OneSubmapWithCoupling) {
    vorbis_info vi{};
    vi.channels = 2;
    melod::mapping_setting m{};
    m.submaps = 1;
    m.coupling_steps = 1;
    m.coupling_mag[0] = 0, m.coupling_ang[0] = 1;
    m.floor_of_submap[0] = 3, m.residue_of_submap[0] = 2;
    oggpack w;
    oggpack_writeinit(&w);
    melod::mapping_pack(&vi, &m, &w);
    Written r(&w);
    EXPECT_EQ(r.read(1), 0);  // one submap
    EXPECT_EQ(r.read(1), 1);  // coupling
    EXPECT_EQ(r.read(8), 0);  // steps - 1
    EXPECT_EQ(r.read(1), 0);  // magnitude channel in ilog(1) = 1 bit
    EXPECT_EQ(r.read(1), 1);
    EXPECT_EQ(r.read(2), 0);  // reserved
    // With a single submap no per-channel submap numbers are stored, so the submap's three bytes
    // follow the reserved bits directly.
    EXPECT_EQ(r.read(8), 0);  // time
    EXPECT_EQ(r.read(8), 3);
    EXPECT_EQ(r.read(8), 2);
    EXPECT_EQ(r.bits, 1 + 1 + 8 + 2 + 2 + 24);
    oggpack_writeclear(&w);
}

TEST(MappingHeader, SubmapsAndChannelWidths) {
    vorbis_info vi{};
    vi.channels = 6;
    melod::mapping_setting m{};
    m.submaps = 2;
    m.coupling_steps = 2;
    m.coupling_mag[0] = 0, m.coupling_ang[0] = 5;
    m.coupling_mag[1] = 3, m.coupling_ang[1] = 4;
    const int submap[6] = {0, 1, 1, 0, 0, 1};
    for (int c = 0; c < 6; c++) m.channel_submap[c] = submap[c];
    m.floor_of_submap[0] = 0, m.residue_of_submap[0] = 1;
    m.floor_of_submap[1] = 1, m.residue_of_submap[1] = 0;
    oggpack w;
    oggpack_writeinit(&w);
    melod::mapping_pack(&vi, &m, &w);
    Written r(&w);
    EXPECT_EQ(r.read(1), 1);
    // The count is stored less one, so two submaps read as 1.
    EXPECT_EQ(r.read(4), 1);
    EXPECT_EQ(r.read(1), 1);
    EXPECT_EQ(r.read(8), 1);
    // Magnitude then angle for each step: (0, 5), then (3, 4).
    const int channels[4] = {0, 5, 3, 4};
    for (int c : channels) EXPECT_EQ(r.read(3), c);  // ilog(5) = 3 bits
    EXPECT_EQ(r.read(2), 0);
    for (int c = 0; c < 6; c++) EXPECT_EQ(r.read(4), submap[c]);
    // Each row is one submap's time, floor and residue byte.
    const int rows[2][3] = {{0, 0, 1}, {0, 1, 0}};
    for (const auto &row : rows)
        for (int v : row) EXPECT_EQ(r.read(8), v);
    // Four channel numbers of 3 bits give 12, six submap numbers of 4 bits give 24, and two rows
    // of three bytes give 48: 100 bits in total.
    EXPECT_EQ(r.bits, 1 + 4 + 1 + 8 + 12 + 2 + 24 + 48);
    oggpack_writeclear(&w);
}

}  // namespace
