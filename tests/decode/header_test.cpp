// Header parsing: order checks, result codes, and what a failure leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/core/codec_setup.h"
#include "melod/codec.h"

namespace {

// Builds packets with the library's own bit packer.
class PacketWriter {
public:
    PacketWriter() { oggpack_writeinit(&w_); }
    ~PacketWriter() { oggpack_writeclear(&w_); }
    // Appends the low count bits of value and returns the writer, so a header can be written as
    // one chain in stream order.
    PacketWriter &bits(uint32_t value, int count) {
        oggpack_write(&w_, value, count);
        return *this;
    }
    // Writes the characters alone, with no length and no terminator, so a caller that needs a
    // length field has to write it first. Reading them as unsigned char keeps bytes above 127 from
    // being sign-extended.
    PacketWriter &text(const std::string &s) {
        for (unsigned char c : s) bits(c, 8);
        return *this;
    }
    PacketWriter &header(int type) { return bits(type, 8).text("vorbis"); }
    // Copies what has been packed so far into bytes_ and returns a packet that points into that
    // copy. The writer must therefore outlive the packet, and another call rewrites the storage
    // behind earlier packets. A last byte that is only partly filled is included.
    ogg_packet packet(bool bos = false) {
        bytes_.assign(oggpack_get_buffer(&w_), oggpack_get_buffer(&w_) + oggpack_bytes(&w_));
        ogg_packet p{};
        p.packet_data = bytes_.data();
        p.packet_bytes = static_cast<int32_t>(bytes_.size());
        p.packet_bos = bos;
        return p;
    }

private:
    oggpack w_;
    std::vector<unsigned char> bytes_;
};

// An identification header with the given block size exponents.
void identification(PacketWriter *w, int version, int channels, int rate, int e0, int e1, int framing = 1) {
    w->header(1).bits(version, 32).bits(channels, 8).bits(rate, 32);
    // The block size exponents take four bits each and stand for powers of two: 8 and 11 mean
    // blocks of 256 and 2048 samples.
    w->bits(0, 32).bits(128000, 32).bits(0, 32).bits(e0, 4).bits(e1, 4).bits(framing, 1);
}

// Ties the two records to a scope, so they are released even when an ASSERT leaves the test early.
// After a refused header the destructor clears a record that the parser has already cleared.
struct Records {
    vorbis_info vi;
    vorbis_comment vc;
    Records() {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
    }
    ~Records() {
        vorbis_info_clear(&vi);
        vorbis_comment_clear(&vc);
    }
};

TEST(HeaderIn, IdentificationChecks) {
    struct Case {
        const char *what;
        int version, channels, rate, e0, e1, framing;
        bool bos;
        int expected;
    };
    // Apart from the accepted 8 and 8 case, each row after the first breaks one thing in the plain
    // header. An exponent of 3 gives 8, the smallest block accepted here, and 2 would give 4.
    const Case cases[] = {
        {"plain", 0, 2, 44100, 8, 11, 1, true, 0},
        {"8 and 8 accepted", 0, 1, 8000, 3, 3, 1, true, 0},
        {"long shorter than short", 0, 2, 44100, 11, 8, 1, true, MELOD_EBADHEADER},
        {"short below 8", 0, 2, 44100, 2, 8, 1, true, MELOD_EBADHEADER},
        {"no channels", 0, 0, 44100, 8, 11, 1, true, MELOD_EBADHEADER},
        {"no rate", 0, 2, 0, 8, 11, 1, true, MELOD_EBADHEADER},
        {"framing bit 0", 0, 2, 44100, 8, 11, 0, true, MELOD_EBADHEADER},
        {"not first packet", 0, 2, 44100, 8, 11, 1, false, MELOD_EBADHEADER},
        {"version 1", 1, 2, 44100, 8, 11, 1, true, MELOD_EVERSION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh records for each case, because an accepted header makes the next identification
        // header fail and a refused one may clear the record.
        Records r;
        PacketWriter w;
        identification(&w, c.version, c.channels, c.rate, c.e0, c.e1, c.framing);
        ogg_packet p = w.packet(c.bos);
        EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &p), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(r.vi.channels, c.channels);
            EXPECT_EQ(vorbis_info_blocksize(&r.vi, 0), 1 << c.e0);
            EXPECT_EQ(vorbis_info_blocksize(&r.vi, 1), 1 << c.e1);
            // A second identification header is refused.
            EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &p), MELOD_EBADHEADER);
        } else if (c.expected == MELOD_EVERSION) {
            EXPECT_NE(r.vi.setup, nullptr);  // untouched apart from the version
            EXPECT_EQ(r.vi.version, 1);
            EXPECT_EQ(r.vi.channels, 0);
        } else if (c.bos) {
            // The case without the first-packet flag does not get here, so nothing is claimed
            // about the state of its record.
            EXPECT_EQ(r.vi.setup, nullptr);  // cleared
        }
    }
}

// One pair of records goes through the whole sequence. The early refusals must leave it usable,
// since the identification header and then the comment header are accepted on it later.
TEST(HeaderIn, OrderAndMagic) {
    Records r;
    PacketWriter comment;
    // Vendor length 3, the vendor "abc", no comments, framing bit 1. The packet is valid, so its
    // first refusal is due to order alone, and the same packet is accepted at the end.
    comment.header(3).bits(3, 32).text("abc").bits(0, 32).bits(1, 1);
    ogg_packet c = comment.packet();
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &c), MELOD_EBADHEADER);  // before identification
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, nullptr), MELOD_EBADHEADER);

    PacketWriter junk;
    // The type byte is right and only the last letter of the magic differs, so all six letters
    // have to be compared. This has its own result code, apart from that of a bad header.
    junk.bits(1, 8).text("vorbiz");
    ogg_packet j = junk.packet(true);
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &j), MELOD_ENOTVORBIS);

    PacketWriter id;
    identification(&id, 0, 2, 44100, 8, 11);
    ogg_packet i = id.packet(true);
    ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &i), 0);
    PacketWriter setup;
    setup.header(5).bits(0, 8);
    ogg_packet s = setup.packet();
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &s), MELOD_EBADHEADER);  // before the comments
    PacketWriter other;
    // Type 7 is none of the three header types 1, 3 and 5, so it is refused whatever has been read
    // before.
    other.header(7);
    ogg_packet o = other.packet();
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &o), MELOD_EBADHEADER);

    ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &c), 0);
    // The packet holds no terminator after "abc"; the string comparison relies on the parser
    // adding one.
    EXPECT_STREQ(r.vc.vendor, "abc");
    EXPECT_EQ(r.vc.entry_count, 0);
}

TEST(HeaderIn, CommentFailuresClearTheList) {
    struct Case {
        const char *what;
        uint32_t vendor_length;
        uint32_t count;
        // Only the length written before each entry. The text is the five bytes "a=bcd" in every
        // case, so 5 is the value that agrees with it.
        uint32_t entry_length;
        int framing;
        int expected;
    };
    // 0x7fffffff is the largest signed 32-bit value and 0x80000000 turns negative when read as
    // signed, so the vendor length is tried on both sides of the sign change.
    const Case cases[] = {
        {"two comments", 3, 2, 5, 1, 0},
        {"vendor longer than the packet", 0x7fffffff, 0, 0, 1, MELOD_EBADHEADER},
        {"negative vendor length", 0x80000000u, 0, 0, 1, MELOD_EBADHEADER},
        {"huge comment count", 3, 0x7ffffff0, 5, 1, MELOD_EBADHEADER},
        {"comment longer than the packet", 3, 2, 0x10000000, 1, MELOD_EBADHEADER},
        {"framing bit 0", 3, 2, 5, 0, MELOD_EBADHEADER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Records r;
        PacketWriter id;
        identification(&id, 0, 2, 44100, 8, 11);
        ogg_packet i = id.packet(true);
        ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &i), 0);
        PacketWriter w;
        w.header(3).bits(c.vendor_length, 32).text("xyz").bits(c.count, 32);
        // Two entries are written whatever count says, so the huge count runs out of data rather
        // than meeting an empty list.
        for (int k = 0; k < 2; ++k) w.bits(c.entry_length, 32).text("a=bcd");
        w.bits(c.framing, 1);
        ogg_packet p = w.packet();
        EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &p), c.expected);
        if (c.expected == 0) {
            ASSERT_EQ(r.vc.entry_count, 2);
            EXPECT_STREQ(r.vc.entries[1], "a=bcd");
            EXPECT_EQ(r.vc.entry_lengths[0], 5);
        } else {
            // In the last three failing cases the vendor "xyz" was readable, and with framing bit
            // 0 both comments were too. Nothing read before the failure may stay behind.
            EXPECT_EQ(r.vc.vendor, nullptr);
            EXPECT_EQ(r.vc.entries, nullptr);
        }
    }
}

// A minimal setup header: one scalar codebook, one floor 1, one residue, one
// mapping and one mode, with hooks to break single fields.
struct SetupSpec {
    // Applies to book 0. Book 1 has lookup type 1 in every packet, because the residue stages use
    // it.
    int lookup_type = 0;
    int posts_per_partition = 2;  // one partition of this class dimension
    bool duplicate_post = false;
    // A negative value writes no coupling step. Otherwise the value goes into a one-bit field, so
    // only 0 and 1 are usable.
    int couple_with = -1;         // magnitude 0 coupled with this angle channel
    // Bit mask of the stages of class 0; each set bit adds one book number to the residue.
    int cascade = 1;
    // Stored less one in six bits, so 1 to 64 can be written.
    int classes = 1;
    int extra_classes_cascade = 0;  // cascade of the extra classes (stage books)
    // There is only mapping 0, so any other number is out of range.
    int mode_mapping = 0;
    int window_type = 0;
};

// Writes the setup fields in the order and widths of the Vorbis bitstream; a field added, dropped
// or resized shifts everything after it. The result points into the writer's buffer, so w must
// outlive it. It fits only a two-channel identification header, because of the one-bit channel
// numbers in the coupling step.
ogg_packet setup_packet(PacketWriter *w, const SetupSpec &s) {
    w->header(5).bits(1, 8);  // two codebooks
    for (int b = 0; b < 2; ++b) {
        // 4 entries of length 2, dim 1 (book 1 has a lattice for the residue).
        w->bits(0x564342, 24).bits(1, 16).bits(4, 24).bits(0, 1).bits(0, 1);
        // Lengths are stored less one, so 1 means two bits. Four codewords of two bits fill the
        // code tree exactly.
        for (int e = 0; e < 4; ++e) w->bits(1, 5);
        const int lookup = b == 0 ? s.lookup_type : 1;
        w->bits(lookup, 4);
        // An invalid lookup type gets no lookup fields, as the header should be refused at the
        // type itself.
        if (lookup == 1 || lookup == 2) {
            w->bits(0x60100000, 32).bits(0x60100000, 32).bits(1, 4).bits(0, 1);
            // Both types need four values for this shape: a lattice of dimension 1 over 4 entries
            // has 4 points, and a full table has 4 entries times 1 dimension.
            const int values = lookup == 1 ? 4 : 4;
            for (int v = 0; v < values; ++v) w->bits(v, 2);
        }
    }
    w->bits(0, 6).bits(0, 16);       // one time placeholder
    w->bits(0, 6).bits(1, 16);       // one floor, type 1
    w->bits(1, 5).bits(0, 4);        // one partition of class 0
    w->bits(s.posts_per_partition - 1, 3).bits(0, 2).bits(1, 8);  // no subclasses, book 0
    w->bits(1, 2).bits(7, 4);        // multiplier 2, 7 range bits
    for (int k = 0; k < s.posts_per_partition; ++k) {
        // Posts lie at 10, 17 and so on. With duplicate_post the second is written as 10 again.
        // Seven bits match the range written just before.
        w->bits(s.duplicate_post && k == 1 ? 10 : 10 + 7 * k, 7);
    }
    w->bits(0, 6).bits(1, 16);       // one residue, type 1
    // The residue covers 0 to 64 in partitions of 8, stored as 7, and its class book is book 0.
    w->bits(0, 24).bits(64, 24).bits(7, 24).bits(s.classes - 1, 6).bits(0, 8);
    int stage_books = 0;
    for (int c = 0; c < s.classes; ++c) {
        const int cascade = c == 0 ? s.cascade : s.extra_classes_cascade;
        w->bits(cascade & 7, 3);
        // A cascade is split into its low three bits, a flag, and five more bits if the flag is
        // set. For 0xff that is 7, 1 and 31; for 1 it is 1 and 0.
        if (cascade >= 8) {
            w->bits(1, 1).bits(cascade >> 3, 5);
        } else {
            w->bits(0, 1);
        }
        stage_books += __builtin_popcount(cascade);
    }
    // One book number follows for each set cascade bit, so this count must match the masks above
    // or the rest of the header is misread.
    for (int k = 0; k < stage_books; ++k) w->bits(1, 8);
    w->bits(0, 6).bits(0, 16);       // one mapping
    w->bits(0, 1);                   // one submap
    if (s.couple_with >= 0) {
        w->bits(1, 1).bits(0, 8).bits(0, 1).bits(s.couple_with, 1);  // stereo: 1-bit channels
    } else {
        w->bits(0, 1);
    }
    w->bits(0, 2).bits(0, 8).bits(0, 8).bits(0, 8);
    w->bits(0, 6).bits(0, 1).bits(s.window_type, 16).bits(0, 16).bits(s.mode_mapping, 8);
    w->bits(1, 1);
    return w->packet();
}

TEST(HeaderIn, SetupChecks) {
    struct Case {
        const char *what;
        SetupSpec spec;
        int expected;
    };
    std::vector<Case> cases;
    cases.push_back({"valid", {}, 0});
    {
        SetupSpec s;
        s.lookup_type = 3;
        cases.push_back({"lookup type 3", s, MELOD_EBADHEADER});
    }
    {
        SetupSpec s;
        s.couple_with = 0;
        cases.push_back({"channel coupled with itself", s, MELOD_EBADHEADER});
    }
    {
        SetupSpec s;
        s.couple_with = 1;
        cases.push_back({"stereo coupling", s, 0});
    }
    {
        SetupSpec s;
        s.duplicate_post = true;
        cases.push_back({"two posts at one position", s, MELOD_EBADHEADER});
    }
    {
        SetupSpec s;
        s.mode_mapping = 1;
        cases.push_back({"mode names a missing mapping", s, MELOD_EBADHEADER});
    }
    {
        SetupSpec s;
        s.window_type = 1;
        cases.push_back({"window type 1", s, MELOD_EBADHEADER});
    }
    {
        SetupSpec s;
        // 40 classes with 8 set bits each make 320 stage books. All 320 numbers are written, so
        // the packet is complete and the refusal comes from their count.
        s.classes = 40;
        s.cascade = 0xff;
        s.extra_classes_cascade = 0xff;
        cases.push_back({"more than 256 stage books", s, MELOD_EBADHEADER});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Records r;
        PacketWriter id;
        identification(&id, 0, 2, 44100, 8, 11);
        ogg_packet i = id.packet(true);
        ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &i), 0);
        PacketWriter comment;
        // An empty vendor and no comments: the shortest comment header that lets the setup header
        // be tried next.
        comment.header(3).bits(0, 32).bits(0, 32).bits(1, 1);
        ogg_packet cp = comment.packet();
        ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &cp), 0);
        PacketWriter w;
        ogg_packet p = setup_packet(&w, c.spec);
        EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &p), c.expected);
        if (c.expected != 0) {
            // A refused setup header clears the info record, so the checks on its contents below
            // have to be skipped.
            EXPECT_EQ(r.vi.setup, nullptr);
            continue;
        }
        const auto *ci = melod::setup_of(&r.vi);
        EXPECT_EQ(ci->book_count, 2);
        EXPECT_EQ(ci->floor_count, 1);
        EXPECT_EQ(ci->mode_count, 1);
        // Truncating the valid header anywhere fails it (and never reads out of bounds).
        for (int32_t cut = 0; cut < p.packet_bytes; ++cut) {
            // Each cut needs new records, because a failed setup header clears them. The
            // identification and comment packets can be used again while their writers are alive.
            Records t;
            ogg_packet ti = id.packet(true);
            ASSERT_EQ(vorbis_synthesis_headerin(&t.vi, &t.vc, &ti), 0);
            ASSERT_EQ(vorbis_synthesis_headerin(&t.vi, &t.vc, &cp), 0);
            // Copies only the descriptor; the bytes are shared and just the length shrinks. Cuts
            // run from an empty packet to one that lacks the last byte, which holds the framing
            // bit.
            ogg_packet short_packet = p;
            short_packet.packet_bytes = cut;
            EXPECT_NE(vorbis_synthesis_headerin(&t.vi, &t.vc, &short_packet), 0) << "cut " << cut;
        }
    }
}

TEST(HeaderIn, HalfRateNeedsShortBlocksAbove64) {
    Records r;
    PacketWriter id;
    // Exponent 6 gives short blocks of exactly 64, the largest size that is still refused.
    identification(&id, 0, 2, 44100, 6, 11);
    ogg_packet i = id.packet(true);
    ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &i), 0);
    EXPECT_EQ(vorbis_synthesis_halfrate(&r.vi, 1), -1);
    EXPECT_EQ(vorbis_synthesis_halfrate_p(&r.vi), 0);
    // Changes the parsed setup directly, so the same record shows that the short block size alone
    // decided the refusal.
    melod::setup_of(&r.vi)->block_sizes[0] = 256;
    EXPECT_EQ(vorbis_synthesis_halfrate(&r.vi, 1), 0);
    EXPECT_EQ(vorbis_synthesis_halfrate_p(&r.vi), 1);
    vorbis_dsp v{};
    EXPECT_EQ(vorbis_synthesis_init(&v, &r.vi), 1);  // no setup header yet
    EXPECT_EQ(vorbis_synthesis_restart(nullptr), -1);
}

}  // namespace
