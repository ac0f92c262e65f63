// Comment list operations and the three header packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/profile.h"
#include "melod/codec.h"
#include "melod/encode.h"

namespace {

using namespace melod;

struct Reader {
    // Works on a copy of the packet's bytes, so the packet itself is neither changed nor needed
    // while reading.
    explicit Reader(const ogg_packet &op) : bytes(op.packet_data, op.packet_data + op.packet_bytes) {
        oggpack_readinit(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t read(int n) { return oggpack_read(&r, n); }
    std::string text(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(read(8)));
        return s;
    }
    std::vector<unsigned char> bytes;
    oggpack r{};
};

TEST(Comments, AddQueryAndClear) {
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "title", "A");
    vorbis_comment_add(&vc, "ARTIST=Someone");
    vorbis_comment_add(&vc, "Title=");
    vorbis_comment_add(&vc, "titles=no");
    // An entry without an equals sign is stored like the others but matches no query. "titles=no"
    // does not match "title" either, because the sign must follow the tag name directly.
    vorbis_comment_add(&vc, "title");
    ASSERT_EQ(vc.entry_count, 5);
    EXPECT_STREQ(vc.entries[0], "title=A");
    EXPECT_EQ(vc.entry_lengths[0], 7);
    // The list keeps one null slot after its last entry, so it can also be walked without the
    // count.
    EXPECT_EQ(vc.entries[5], nullptr);

    EXPECT_STREQ(vorbis_comment_query(&vc, "TITLE", 0), "A");
    // The index counts matching entries only, and case is ignored: "Title=" is the second match
    // although it is the third entry. Its empty string must stay distinct from the null that means
    // no match.
    EXPECT_STREQ(vorbis_comment_query(&vc, "title", 1), "");  // empty value still matches
    EXPECT_EQ(vorbis_comment_query(&vc, "title", 2), nullptr);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "Title"), 2);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "artist"), 1);
    EXPECT_EQ(vorbis_comment_query_count(&vc, "album"), 0);

    vorbis_comment_clear(&vc);
    EXPECT_EQ(vc.entry_count, 0);
    EXPECT_EQ(vc.entries, nullptr);
    vorbis_comment_clear(nullptr);
}

TEST(Comments, CommentHeaderLayout) {
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet op{};
    vorbis_commentheader_out(&vc, &op);
    const int vendor = static_cast<int>(std::strlen(kVendorString));
    // The fixed 16 bytes are 1 for the type, 6 for the name, 4 for the vendor length, 4 for the
    // comment count and 1 for the framing bit, which takes a whole byte.
    ASSERT_EQ(op.packet_bytes, 16 + vendor);
    {
        Reader r(op);
        EXPECT_EQ(r.read(8), 3);
        EXPECT_EQ(r.text(6), "vorbis");
        EXPECT_EQ(r.read(32), vendor);
        EXPECT_EQ(r.text(vendor), kVendorString);
        EXPECT_EQ(r.read(32), 0);
        EXPECT_EQ(r.read(1), 1);
    }
    // The packet owns its data, so it is released before the same variable is filled again.
    ogg_packet_clear(&op);

    vorbis_comment_add_tag(&vc, "title", "Song");
    vorbis_comment_add(&vc, "x=1");
    vorbis_commentheader_out(&vc, &op);
    // Each comment adds a 4-byte length and its text without a terminator.
    EXPECT_EQ(op.packet_bytes, 16 + vendor + (4 + 10) + (4 + 3));
    EXPECT_EQ(op.packet_bos, 0);
    {
        Reader r(op);
        r.read(8);
        r.text(6);
        // The vendor text is skipped by the length stored just before it.
        r.text(r.read(32));
        EXPECT_EQ(r.read(32), 2);
        EXPECT_EQ(r.read(32), 10);
        EXPECT_EQ(r.text(10), "title=Song");
        EXPECT_EQ(r.read(32), 3);
        EXPECT_EQ(r.text(3), "x=1");
        EXPECT_EQ(r.read(1), 1);
    }
    ogg_packet_clear(&op);
    vorbis_comment_clear(&vc);
}

TEST(Headers, UninitialisedStateIsRefused) {
    vorbis_dsp v{};
    ogg_packet a, b, c;
    // The filler stands in for leftover stack contents, so the zeros checked below must have been
    // written by the failing call.
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x11, sizeof b);
    std::memset(&c, 0x11, sizeof c);
    EXPECT_EQ(vorbis_analysis_headerout(&v, nullptr, &a, &b, &c), MELOD_EFAULT);
    for (const ogg_packet *p : {&a, &b, &c}) {
        EXPECT_EQ(p->packet_data, nullptr);
        EXPECT_EQ(p->packet_bytes, 0);
        EXPECT_EQ(p->packet_granule, 0);
    }
}

// A real setup from the encoder's templates.
struct Encoder {
    // The members start zeroed so that the destructor can run after a setup that stopped halfway.
    // Tests must check ready first.
    vorbis_info vi{};
    vorbis_dsp v{};
    vorbis_comment vc{};
    bool ready = false;
    Encoder() {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        if (vorbis_encode_setup_vbr(&vi, 2, 44100, 0.5f) || vorbis_encode_setup_init(&vi)) return;
        ready = vorbis_analysis_init(&v, &vi) == 0;
    }
    ~Encoder() {
        // The encoder state goes before the info it was initialised from.
        vorbis_dsp_clear(&v);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
};

TEST(Headers, IdentificationAndSetupPackets) {
    Encoder e;
    ASSERT_TRUE(e.ready);
    codec_setup *ci = setup_of(&e.vi);
    // These values are changed in the live setup after initialisation, which works because the
    // header is built from the current fields at the time of the call.
    ci->block_sizes[0] = 256;
    ci->block_sizes[1] = 2048;
    e.vi.bitrate_upper = -1;
    e.vi.bitrate_nominal = 128000;
    e.vi.bitrate_lower = -1;
    ogg_packet id, comment, setup;
    ASSERT_EQ(vorbis_analysis_headerout(&e.v, &e.vc, &id, &comment, &setup), 0);

    // The 30 bytes are 7 for type and name, 4 for the version, 1 for channels, 4 for the rate, 12
    // for three bitrates, 1 for the block sizes and 1 for framing.
    ASSERT_EQ(id.packet_bytes, 30);
    EXPECT_EQ(id.packet_bos, 1);
    EXPECT_EQ(id.packet_eos, 0);
    EXPECT_EQ(std::memcmp(id.packet_data, "\x01vorbis", 7), 0);
    EXPECT_EQ(id.packet_data[7] | id.packet_data[8] | id.packet_data[9] | id.packet_data[10], 0);
    EXPECT_EQ(id.packet_data[11], 2);
    // The rate is stored lowest byte first, and three bytes are enough to hold 44100.
    EXPECT_EQ(id.packet_data[12] | id.packet_data[13] << 8 | id.packet_data[14] << 16, 44100);
    // Each block size is stored as its power of two, the short one in the low half: 256 = 2^8 and
    // 2048 = 2^11 give 0xB8.
    EXPECT_EQ(id.packet_data[28], 0xB8);
    EXPECT_EQ(id.packet_data[29], 0x01);

    EXPECT_EQ(comment.packet_bos, 0);
    EXPECT_EQ(comment.packet_data[0], 3);

    EXPECT_EQ(setup.packet_bos, 0);
    Reader r(setup);
    EXPECT_EQ(r.read(8), 5);
    EXPECT_EQ(r.text(6), "vorbis");
    // The number of books is stored minus one.
    EXPECT_EQ(r.read(8), ci->book_count - 1);
    EXPECT_EQ(r.read(24), 0x564342);  // the first codebook starts at once
    // The framing bit is the last bit written: the last byte is never padding only.
    EXPECT_NE(setup.packet_data[setup.packet_bytes - 1], 0);

    // The stored packets are released when PCM is first asked for.
    codec_backend *b = backend_of(&e.v);
    EXPECT_NE(b->header_packets[2], nullptr);
    // Asking for the buffer ends the header phase, so the packets returned above must not be read
    // after this.
    vorbis_analysis_buffer(&e.v, 1024);
    for (auto *h : b->header_packets) EXPECT_EQ(h, nullptr);
}

TEST(Headers, UnwritableSetupFails) {
    Encoder e;
    ASSERT_TRUE(e.ready);
    codec_setup *ci = setup_of(&e.vi);
    ogg_packet id, comment, setup;
    // A first successful call leaves stored packets and filled outputs behind, so the checks below
    // show that a failure clears both.
    ASSERT_EQ(vorbis_analysis_headerout(&e.v, &e.vc, &id, &comment, &setup), 0);

    const int saved = ci->floor_types[0];
    ci->floor_types[0] = 0;  // floor type 0 cannot be written
    EXPECT_EQ(vorbis_analysis_headerout(&e.v, &e.vc, &id, &comment, &setup), MELOD_EIMPL);
    // The type is put back before the destructor takes the setup down.
    ci->floor_types[0] = saved;
    for (const ogg_packet *p : {&id, &comment, &setup}) {
        EXPECT_EQ(p->packet_data, nullptr);
        EXPECT_EQ(p->packet_bytes, 0);
    }
    for (auto *h : backend_of(&e.v)->header_packets) EXPECT_EQ(h, nullptr);
}

TEST(Headers, GranuleTimeAndDate) {
    Encoder e;
    ASSERT_TRUE(e.ready);
    // 88200 samples at 44100 Hz are exactly 2 seconds. A granule of -1 marks an unknown position
    // and is passed through as -1.
    EXPECT_EQ(vorbis_granule_time(&e.v, 88200), 2.0);
    EXPECT_EQ(vorbis_granule_time(&e.v, -1), -1.0);
    // The trailing space is part of the string.
    EXPECT_STREQ(libmelod_date(), "Compiled on: Dec 20 2003 ");
}

}  // namespace
