// Writing side: how packets are laced and where pages are cut.
#include <gtest/gtest.h>

#include <vector>

#include "codec/ogg/crc.h"
#include "tests/ogg/ogg_test_util.h"

namespace {

using namespace ogg_test;

// Fixture for one writing stream with serial 0x1234. Tests queue packets with put, take pages into
// og with pageout or flush, and inspect og before taking the next page.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ogg_stream_init(&os, 0x1234), 0); }
    void TearDown() override { ogg_stream_clear(&os); }
    // Numbers packets from count, which goes on rising when a test resets the stream. Only the
    // test's first put makes packet 0.
    void put(int32_t size, int64_t granule = 0, bool eos = false) {
        ASSERT_EQ(submit(&os, make_packet(count++, size, granule, eos)), 0);
    }
    // Submits a small first packet and takes its page.
    void start() {
        // The first packet gets a page of its own at any size, so 10 bytes are enough for pageout
        // here. With that page gone, the tests see the ordinary filling rules.
        put(10);
        ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
    }
    ogg_stream os;
    ogg_page og;
    int count = 0;
};

// The first page carries the first packet alone; the checksum is the one
// over header and body with the checksum field zero.
TEST_F(WriterTest, HeaderPacketsFlushAsTwoPages) {
    put(30);
    put(400);
    put(3000);
    // Flush stops after the first packet although two more are waiting; the next flush takes both
    // of those, 400 + 3000 = 3400 bytes.
    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    EXPECT_EQ(og.page_body_len, 30);
    EXPECT_EQ(og.page_header[5], 0x02);
    EXPECT_EQ(ogg_page_granulepos(&og), 0);
    EXPECT_EQ(ogg_page_pageno(&og), 0);
    EXPECT_EQ(ogg_page_serialno(&og), 0x1234);
    EXPECT_EQ(ogg_page_version(&og), 0);
    EXPECT_EQ(lacing_of(og), std::vector<int>{30});

    Bytes page = page_bytes(og);
    // The checksum is stored low byte first. The top byte is cast before its shift because a value
    // of 0x80 or more shifted by 24 would not fit in a signed int.
    uint32_t stored = page[22] | page[23] << 8 | page[24] << 16 | static_cast<uint32_t>(page[25]) << 24;
    std::fill(page.begin() + 22, page.begin() + 26, 0);
    EXPECT_EQ(stored, melod::crc32_update_bytewise(0, page.data(), page.size()));

    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    EXPECT_EQ(og.page_body_len, 3400);
    EXPECT_EQ(og.page_header[5], 0);
    EXPECT_EQ(ogg_page_pageno(&og), 1);
    EXPECT_EQ(ogg_page_packets(&og), 2);
    EXPECT_EQ(ogg_stream_flush(&os, &og), 0);
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
}

TEST_F(WriterTest, LacingOfPacketSizes) {
    // A segment of 255 means the packet goes on and a smaller one ends it. A multiple of 255
    // therefore needs a final 0: 510 becomes 255, 255, 0.
    const std::vector<std::pair<int32_t, std::vector<int>>> cases = {
        {0, {0}},         {1, {1}},           {254, {254}},
        {255, {255, 0}},  {256, {255, 1}},    {510, {255, 255, 0}},
    };
    for (const auto &[size, lacing] : cases) {
        SCOPED_TRACE(size);
        // Resetting makes each size the first packet of a fresh stream, so one flush returns it
        // alone.
        ogg_stream_reset(&os);
        put(size);
        ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
        EXPECT_EQ(lacing_of(og), lacing);
        EXPECT_EQ(og.page_body_len, size);
        EXPECT_EQ(ogg_page_pageno(&og), 0);  // a reset stream numbers from 0 again
        // From the second case on, count is above 0, yet the page must still be flagged as the
        // first: the flag follows the state of the stream after the reset.
        EXPECT_EQ(ogg_page_bos(&og), 0x02);
    }
}

TEST_F(WriterTest, PageWaitsForMoreThan4096Bytes) {
    start();
    // Queues 40 * 75 = 3000 bytes; the 1096 below bring the total to exactly 4096, which must not
    // yet cut a page.
    for (int i = 0; i < 40; i++) put(75, i);
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
    put(1096, 40);  // exactly 4096 pending
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
    put(1, 41);
    // One byte more makes 4097 and releases everything pending; the page takes the granule of the
    // last packet ending on it, 41.
    ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
    EXPECT_EQ(og.page_body_len, 4097);
    EXPECT_EQ(ogg_page_granulepos(&og), 41);
    EXPECT_EQ(ogg_page_continued(&og), 0);
}

// A page on which no packet ends carries granule position -1.
TEST_F(WriterTest, LargePacketSpansPagesWithoutGranule) {
    start();
    put(100, 500);
    put(20000, 900);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
        int segments = og.page_header_len - 27;
        // A page closes at the first segment that takes it past 4096 bytes. The first holds 100 +
        // 16 * 255 = 4180 bytes and the next three 17 * 255 = 4335 each, so all four have 17
        // segments.
        EXPECT_EQ(segments, 17);
        EXPECT_EQ(ogg_page_continued(&og), i == 0 ? 0 : 1);
        EXPECT_EQ(ogg_page_granulepos(&og), i == 0 ? 500 : -1);  // the 20000-byte packet does not end here
        EXPECT_EQ(ogg_page_packets(&og), i == 0 ? 1 : 0);
    }
    // The first of the four pages held the 100-byte packet too.
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
    // The two packets make 1 + 79 segments and four pages took 68, leaving 12 with 2915 bytes: too
    // little for pageout, so a flush is needed.
    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    EXPECT_EQ(ogg_page_continued(&og), 1);
    EXPECT_EQ(ogg_page_granulepos(&og), 900);
    EXPECT_EQ(ogg_page_packets(&og), 1);
}

TEST_F(WriterTest, SinglePacketOf20000BytesCutsFourFullPages) {
    start();
    put(20000, 900);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
        EXPECT_EQ(og.page_header_len - 27, 17);
        // 17 * 255 = 4335, while 16 segments would hold only 4080 bytes, below the limit.
        EXPECT_EQ(og.page_body_len, 4335);
        EXPECT_EQ(ogg_page_continued(&og), i ? 1 : 0);
        EXPECT_EQ(ogg_page_granulepos(&og), -1);
    }
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    // What is left is 20000 - 4 * 4335 = 2660 bytes, laced as ten segments of 255 and one of 110.
    EXPECT_EQ(og.page_body_len, 2660);
    EXPECT_EQ(og.page_header_len - 27, 11);
}

// The first page holds the first packet alone, here only its first 255
// segments: no packet ends there.
TEST_F(WriterTest, FirstPageOfAPacketLongerThanAPage) {
    put(70000, 0);
    ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
    EXPECT_EQ(og.page_header_len, 27 + 255);
    EXPECT_EQ(ogg_page_bos(&og), 0x02);
    EXPECT_EQ(ogg_page_granulepos(&og), -1);
    std::vector<int64_t> granules;
    while (ogg_stream_flush(&os, &og)) granules.push_back(ogg_page_granulepos(&og));
    // The first page took 255 * 255 = 65025 bytes, leaving 4975. Flush also cuts past 4096 bytes:
    // one page of 4335 where nothing ends, then one of 640 that ends the packet with granule 0.
    EXPECT_EQ(granules, (std::vector<int64_t>{-1, 0}));
}

TEST_F(WriterTest, At255SegmentsAPageIsCut) {
    start();
    // Each empty packet still costs one segment, so 254 of them leave the table one short of full
    // with no body bytes at all.
    for (int i = 0; i < 254; i++) put(0, i);
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
    put(0, 254);
    put(0, 255);
    ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
    EXPECT_EQ(og.page_header_len, 27 + 255);
    EXPECT_EQ(og.page_body_len, 0);
    // The page holds the packets with granules 0 to 254; the one with granule 255 stays behind as
    // a single pending segment.
    EXPECT_EQ(ogg_page_granulepos(&og), 254);
    EXPECT_EQ(ogg_stream_pageout(&os, &og), 0);
}

TEST_F(WriterTest, EndOfStreamFlagOnlyOnTheLastPage) {
    start();
    put(9000, 1);
    put(50, 2, true);
    // The stream reports its end as soon as the last packet is submitted, before any page has been
    // taken.
    EXPECT_EQ(ogg_stream_eos(&os), 1);
    std::vector<int> eos_flags;
    while (ogg_stream_pageout(&os, &og)) eos_flags.push_back(ogg_page_eos(&og));
    // 9000 bytes give two pages of 4335 and leave 330; with the 50-byte packet that is only 380,
    // yet pageout hands it out because the stream has ended.
    EXPECT_EQ(eos_flags, (std::vector<int>{0, 0, 0x04}));
    EXPECT_EQ(ogg_stream_flush(&os, &og), 0);
}

TEST_F(WriterTest, ResetKeepsSerialAndSerialnoChangesIt) {
    start();
    put(100);
    ogg_stream_reset(&os);
    // The reset threw away the pending 100-byte packet, so there is nothing to flush.
    EXPECT_EQ(ogg_stream_flush(&os, &og), 0);
    EXPECT_EQ(ogg_stream_eos(&os), 0);
    put(5);
    ASSERT_EQ(ogg_stream_pageout(&os, &og), 1);
    EXPECT_EQ(ogg_page_serialno(&og), 0x1234);
    EXPECT_EQ(ogg_page_pageno(&og), 0);
    EXPECT_EQ(ogg_page_bos(&og), 0x02);
    put(5);
    // Flush is needed here: 5 bytes on a page after the first are too few for pageout.
    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    EXPECT_EQ(ogg_page_pageno(&og), 1);
    ogg_stream_reset_serialno(&os, -7);
    put(5);
    ASSERT_EQ(ogg_stream_flush(&os, &og), 1);
    EXPECT_EQ(ogg_page_serialno(&og), -7);
}

TEST(PageAccessors, ReadHeaderFields) {
    // The flags 0x05 combine continued (1) and end of stream (4). The lacing 255, 255, 10, 255
    // ends one packet at the 10 and leaves another open, for a body of 255 + 255 + 10 + 255 = 775
    // bytes.
    unsigned char header[27 + 4] = {'O', 'g', 'g', 'S', 0, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88,
                                    0x78, 0x56, 0x34, 0x12, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 4,
                                    255, 255, 10, 255};
    unsigned char body[775] = {};
    ogg_page og{header, sizeof header, body, sizeof body};
    EXPECT_EQ(ogg_page_packets(&og), 1);
    EXPECT_EQ(ogg_page_continued(&og), 1);
    EXPECT_EQ(ogg_page_bos(&og), 0);
    EXPECT_EQ(ogg_page_eos(&og), 4);
    // The top byte 0x88 makes the signed granule negative, so it is compared as unsigned.
    EXPECT_EQ(static_cast<uint64_t>(ogg_page_granulepos(&og)), 0x8807060504030201u);
    EXPECT_EQ(ogg_page_serialno(&og), 0x12345678);
    EXPECT_EQ(ogg_page_pageno(&og), -1);

    ogg_page_checksum_set(&og);
    Bytes page(header, header + sizeof header);
    page.insert(page.end(), body, body + sizeof body);
    uint32_t stored = page[22] | page[23] << 8 | page[24] << 16 | static_cast<uint32_t>(page[25]) << 24;
    std::fill(page.begin() + 22, page.begin() + 26, 0);
    EXPECT_EQ(stored, melod::crc32_update_bytewise(0, page.data(), page.size()));

    ogg_page_checksum_set(nullptr);
    // A record whose header length is below the 27 fixed bytes must read as 0, even though the
    // bytes behind the pointer are complete.
    ogg_page shorter{header, 20, body, 0};
    EXPECT_EQ(ogg_page_serialno(&shorter), 0);
    EXPECT_EQ(ogg_page_packets(&shorter), 0);
}

// A stream that has no storage (cleared) refuses packets and produces no
// pages; a packet with a negative length is refused.
TEST_F(WriterTest, UnusableStreamOrPacketIsRefused) {
    ogg_packet bad{};
    bad.packet_bytes = -1;
    EXPECT_EQ(ogg_stream_packetin(&os, &bad), -1);
    // The refused packet must leave nothing pending.
    EXPECT_EQ(ogg_stream_flush(&os, &og), 0);
    ogg_stream_clear(&os);
    // Clearing accepts null, and TearDown will clear the already cleared stream once more.
    ogg_stream_clear(nullptr);
    EXPECT_EQ(ogg_stream_init(nullptr, 1), -1);
    EXPECT_EQ(submit(&os, make_packet(0, 10, 0)), -1);
    EXPECT_EQ(ogg_stream_flush(&os, &og), 0);
    EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);
    ogg_packet op;
    EXPECT_EQ(ogg_stream_packetout(&os, &op), 0);
}

}  // namespace
