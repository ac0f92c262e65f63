// Reading side: which pages a stream accepts, how packets come out, and how
// lost pages are reported.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ogg/ogg_test_util.h"

namespace {

using namespace ogg_test;

constexpr int32_t serial = 77;

// Pages of: packet 0 (100 bytes, own page), packet 1 (5000 bytes, spans two
// pages), packets 2 and 3 (small), packet 4 (eos).
std::vector<Bytes> sample_pages() {
    std::vector<Packet> packets = {make_packet(0, 100, 0), make_packet(1, 5000, 10), make_packet(2, 20, 20),
                                   make_packet(3, 30, 30), make_packet(4, 40, 40, true)};
    return encode_pages(packets, serial, {true, false, true, false, false});
}

ogg_page as_page(Bytes &b) {
    int header = 27 + b[26];
    return ogg_page{b.data(), header, b.data() + header, static_cast<int32_t>(b.size()) - header};
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ogg_stream_init(&os, serial), 0);
        pages = sample_pages();
        ASSERT_EQ(pages.size(), 4u);  // [0] [1a] [1b 2] [3 4]
    }
    void TearDown() override { ogg_stream_clear(&os); }
    int pagein(size_t i) {
        ogg_page og = as_page(pages[i]);
        return ogg_stream_pagein(&os, &og);
    }
    // Results of packetout until it returns 0: sizes, or -1 for a hole.
    std::vector<int> drain() {
        std::vector<int> out;
        ogg_packet op;
        for (int r; (r = ogg_stream_packetout(&os, &op)) != 0;) out.push_back(r < 0 ? -1 : op.packet_bytes);
        return out;
    }
    ogg_stream os;
    std::vector<Bytes> pages;
};

TEST_F(ReaderTest, PacketsComeOutWithFlagsGranulesAndNumbers) {
    std::vector<ogg_packet> got;
    ogg_packet op;
    for (size_t i = 0; i < pages.size(); i++) {
        ASSERT_EQ(pagein(i), 0);
        while (ogg_stream_packetout(&os, &op) == 1) got.push_back(op);
    }
    ASSERT_EQ(got.size(), 5u);
    const int32_t sizes[] = {100, 5000, 20, 30, 40};
    const int64_t granules[] = {0, -1, 20, -1, 40};  // only the last packet ending on a page has one
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].packet_bytes, sizes[i]);
        EXPECT_EQ(got[i].packet_granule, granules[i]);
        EXPECT_EQ(got[i].packet_number, static_cast<int64_t>(i));
        EXPECT_EQ(got[i].packet_bos != 0, i == 0);
        EXPECT_EQ(got[i].packet_eos != 0, i == 4);
    }
    EXPECT_EQ(ogg_stream_eos(&os), 1);
}

TEST_F(ReaderTest, PeekLeavesThePacket) {
    ASSERT_EQ(pagein(0), 0);
    ogg_packet peeked, taken;
    EXPECT_EQ(ogg_stream_packetpeek(&os, nullptr), 1);
    ASSERT_EQ(ogg_stream_packetpeek(&os, &peeked), 1);
    ASSERT_EQ(ogg_stream_packetout(&os, &taken), 1);
    EXPECT_EQ(peeked.packet_data, taken.packet_data);
    EXPECT_EQ(peeked.packet_bytes, taken.packet_bytes);
    EXPECT_EQ(peeked.packet_number, taken.packet_number);
    EXPECT_EQ(ogg_stream_packetpeek(&os, &peeked), 0);
    ASSERT_EQ(pagein(1), 0);  // the 5000-byte packet is not complete yet
    EXPECT_EQ(ogg_stream_packetpeek(&os, nullptr), 0);
}

TEST_F(ReaderTest, ForeignOrMalformedPagesAreRejected) {
    struct Case {
        const char *what;
        void (*spoil)(Bytes &);
    };
    const Case cases[] = {
        {"other serial", [](Bytes &b) { b[14] ^= 1; }},
        {"version 1", [](Bytes &b) { b[4] = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = pages[0];
        c.spoil(b);
        ogg_page og = as_page(b);
        EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);
    }
    // Page records whose lengths disagree with the header.
    Bytes b = pages[0];
    ogg_page og = as_page(b);
    og.page_body_len -= 1;
    EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);
    og = as_page(b);
    og.page_header_len = 26;
    EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);
    EXPECT_EQ(ogg_stream_pagein(&os, nullptr), -1);
    EXPECT_EQ(drain(), std::vector<int>{});
    // The stream is untouched: the real page still goes in as the first.
    ASSERT_EQ(pagein(0), 0);
    EXPECT_EQ(drain(), std::vector<int>{100});
}

TEST_F(ReaderTest, LostPagesGiveOneHoleAndDropTheBrokenPacket) {
    const std::vector<std::pair<std::vector<size_t>, std::vector<int>>> cases = {
        {{0, 1, 2, 3}, {100, 5000, 20, 30, 40}},
        // Page 1a lost: page 1b continues packet 1, whose tail is skipped.
        {{0, 2, 3}, {100, -1, 20, 30, 40}},
        // Page 1b lost: the first part of packet 1 is discarded.
        {{0, 1, 3}, {100, -1, 30, 40}},
        // Two pages lost in one gap still give a single hole.
        {{0, 3}, {100, -1, 30, 40}},
    };
    for (const auto &[order, expect] : cases) {
        ogg_stream_reset(&os);
        os.page_seq = 0;  // expect the first page, as after init
        std::vector<int> got;
        for (size_t i : order) {
            ASSERT_EQ(pagein(i), 0);
            for (int r : drain()) got.push_back(r);
        }
        EXPECT_EQ(got, expect);
    }
}

TEST_F(ReaderTest, ResetStreamAcceptsAnyPageWithoutHole) {
    ogg_stream_reset(&os);
    ASSERT_EQ(pagein(2), 0);  // starts inside packet 1
    EXPECT_EQ(drain(), std::vector<int>{20});
    ASSERT_EQ(pagein(3), 0);
    EXPECT_EQ(drain(), (std::vector<int>{30, 40}));
}

// A packet spread over three pages: after a reset or a lost page, the pages
// that continue a packet whose start is gone give nothing of it, also when a
// whole page in between holds only its middle.
TEST(ReaderContinuation, PacketWithoutItsStartIsSkippedOnEveryPage) {
    std::vector<Packet> packets = {make_packet(0, 100, 0), make_packet(1, 9000, 10), make_packet(2, 20, 20),
                                   make_packet(3, 30, 30, true)};
    std::vector<Bytes> pages = encode_pages(packets, serial, {true, false, false, false});
    ASSERT_EQ(pages.size(), 4u);  // [0] [1a] [1b] [1c 2 3]
    struct Case {
        bool reset;  // reading starts after ogg_stream_reset, as after a seek
        std::vector<size_t> order;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {false, {0, 1, 2, 3}, {100, 9000, 20, 30}},
        {false, {0, 2, 3}, {100, -1, 20, 30}},  // page 1a lost
        {false, {0, 1, 3}, {100, -1, 20, 30}},  // page 1b lost
        {false, {0, 3}, {100, -1, 20, 30}},
        {true, {1, 2, 3}, {9000, 20, 30}},
        {true, {2, 3}, {20, 30}},
        {true, {3}, {20, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reset " << c.reset << ", first page " << c.order[0]);
        ogg_stream os;
        ASSERT_EQ(ogg_stream_init(&os, serial), 0);
        if (c.reset) ogg_stream_reset(&os);
        std::vector<int> got;
        ogg_packet op;
        for (size_t i : c.order) {
            ogg_page og = as_page(pages[i]);
            ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
            for (int r; (r = ogg_stream_packetout(&os, &op)) != 0;) got.push_back(r < 0 ? -1 : op.packet_bytes);
        }
        EXPECT_EQ(got, c.expect);
        ogg_stream_clear(&os);
    }
}

TEST_F(ReaderTest, PacketsStayValidAcrossCompaction) {
    // Many pages through one stream: consumed data is dropped at each pagein.
    std::vector<Packet> packets;
    for (int i = 0; i < 300; i++) packets.push_back(make_packet(i, 1 + (i * 37) % 3000, i));
    std::vector<Bytes> many = encode_pages(packets, serial);
    size_t next = 0;
    ogg_packet op;
    for (auto &page : many) {
        ogg_page og = as_page(page);
        ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
        while (ogg_stream_packetout(&os, &op) == 1) {
            ASSERT_LT(next, packets.size());
            ASSERT_EQ(Bytes(op.packet_data, op.packet_data + op.packet_bytes), packets[next].data);
            next++;
        }
    }
    EXPECT_EQ(next, packets.size());
    EXPECT_LT(os.body_capacity, 64 * 1024);
}

}  // namespace
