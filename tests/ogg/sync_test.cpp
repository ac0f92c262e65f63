// Sync side: finding checked pages in a byte stream that arrives in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ogg/ogg_test_util.h"

namespace {

using namespace ogg_test;

// Hands bytes over in two steps: ask for room, copy, then report how much was written. The bytes
// count only after ogg_sync_wrote. The empty check keeps memcpy away from a possibly null data().
void feed(ogg_sync *oy, const Bytes &bytes) {
    char *dest = ogg_sync_buffer(oy, static_cast<int32_t>(bytes.size()));
    ASSERT_NE(dest, nullptr);
    if (!bytes.empty()) std::memcpy(dest, bytes.data(), bytes.size());
    ASSERT_EQ(ogg_sync_wrote(oy, static_cast<int32_t>(bytes.size())), 0);
}

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ogg_sync_init(&oy);
        // Flushing after each packet gives exactly one page per packet, so tests can arrange the
        // pages freely.
        pages = encode_pages({make_packet(0, 300, 0), make_packet(1, 700, 5), make_packet(2, 50, 9)}, 3,
                             {true, true, true});
        ASSERT_EQ(pages.size(), 3u);
    }
    void TearDown() override { ogg_sync_clear(&oy); }
    // Drains the buffer and lists the results: 1 for a page, -1 for a loss of sync. It stops at 0,
    // when more bytes are needed.
    std::vector<int> pageouts() {
        std::vector<int> out;
        ogg_page og;
        for (int r; (r = ogg_sync_pageout(&oy, &og)) != 0;) out.push_back(r);
        return out;
    }
    ogg_sync oy;
    std::vector<Bytes> pages;
};

TEST_F(SyncTest, GarbageBeforeAPageIsReportedOnce) {
    Bytes garbage(100);
    // Makes xOOxOO...x, full of candidates for a capture pattern that all fail at the second
    // letter; together they must give a single report.
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = static_cast<unsigned char>(i % 3 ? 'O' : 'x');
    feed(&oy, garbage);
    feed(&oy, pages[0]);
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageout(&oy, &og), -1);
    ASSERT_EQ(ogg_sync_pageout(&oy, &og), 1);
    EXPECT_EQ(page_bytes(og), pages[0]);
    EXPECT_EQ(ogg_sync_pageout(&oy, &og), 0);
}

TEST_F(SyncTest, BadChecksumSkipsToTheNextCapture) {
    Bytes bad = pages[0];
    bad[22] ^= 0x40;
    feed(&oy, bad);
    feed(&oy, pages[1]);
    // The search resumes at the next 'O' after the bad page's start.
    const void *next_o = std::memchr(bad.data() + 1, 'O', bad.size() - 1);
    // The search above starts one byte in, so it passes over the bad page's own 'O'. With no
    // further 'O' the whole page is skipped.
    int32_t expect_skip = next_o ? static_cast<int32_t>(static_cast<const unsigned char *>(next_o) - bad.data())
                                 : static_cast<int32_t>(bad.size());
    ogg_page og;
    // A negative result is the number of bytes skipped.
    EXPECT_EQ(ogg_sync_pageseek(&oy, &og), -expect_skip);
    // The page record given back to the caller still carries its stored checksum.
    EXPECT_EQ(oy.sync_buffer[22], bad[22]);
    // The direct seek does not use up the report: pageout still announces the loss once before it
    // returns the good page.
    EXPECT_EQ(pageouts(), (std::vector<int>{-1, 1}));
}

TEST_F(SyncTest, EachLossOfSyncIsReportedOnce) {
    Bytes bad = pages[1];
    // Changes the last body byte, so the header looks right and only the checksum can reveal the
    // damage.
    bad[bad.size() - 1] ^= 1;
    feed(&oy, Bytes(10, 'O'));
    feed(&oy, bad);
    feed(&oy, Bytes(10, 'z'));
    feed(&oy, pages[0]);
    feed(&oy, Bytes(3, 'q'));
    feed(&oy, pages[2]);
    // The run of 'O', the damaged page and the run of 'z' touch each other and count as one loss;
    // the good page ends it, so the 'q' run is a second one.
    EXPECT_EQ(pageouts(), (std::vector<int>{-1, 1, -1, 1}));
}

TEST_F(SyncTest, PagesArrivingByteByByte) {
    Bytes all = join(pages);
    std::vector<Bytes> found;
    ogg_page og;
    for (unsigned char c : all) {
        feed(&oy, Bytes{c});
        int r = ogg_sync_pageout(&oy, &og);
        // An incomplete page must give 0, never -1, at every possible split point.
        ASSERT_GE(r, 0);
        if (r == 1) found.push_back(page_bytes(og));
    }
    EXPECT_EQ(found, pages);
    EXPECT_EQ(ogg_sync_pageseek(&oy, nullptr), 0);
}

TEST_F(SyncTest, BufferGrowthWroteLimitAndReset) {
    EXPECT_EQ(oy.sync_size, 0);
    ASSERT_NE(ogg_sync_buffer(&oy, 100), nullptr);
    // A request grows the buffer to the bytes held plus the bytes asked for plus 4096 spare: here
    // 0 + 100 + 4096 = 4196.
    EXPECT_EQ(oy.sync_size, 100 + 4096);
    // One byte more than the buffer holds is refused, and the fill level stays as it was; 4196
    // then fits exactly.
    EXPECT_EQ(ogg_sync_wrote(&oy, 4197), -1);
    EXPECT_EQ(oy.sync_fill, 0);
    EXPECT_EQ(ogg_sync_wrote(&oy, -1), -1);
    ASSERT_EQ(ogg_sync_wrote(&oy, 4196), 0);
    ASSERT_NE(ogg_sync_buffer(&oy, 10), nullptr);
    EXPECT_EQ(oy.sync_size, 10 + 4196 + 4096);
    EXPECT_EQ(ogg_sync_buffer(&oy, -5), nullptr);

    ogg_sync_reset(&oy);
    EXPECT_EQ(oy.sync_fill, 0);
    feed(&oy, pages[0]);
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageseek(&oy, &og), static_cast<int32_t>(pages[0].size()));

    // Consumed bytes are dropped at the next buffer request.
    feed(&oy, pages[1]);
    // Asking for room moved the unread data to the front, so only the second page remains counted.
    EXPECT_EQ(oy.sync_consumed, 0);
    EXPECT_EQ(oy.sync_fill, static_cast<int32_t>(pages[1].size()));
}

TEST(SyncRecord, NullAndEmptyRecordsAreHarmless) {
    EXPECT_EQ(ogg_sync_init(nullptr), 0);
    EXPECT_EQ(ogg_sync_clear(nullptr), 0);
    EXPECT_EQ(ogg_sync_buffer(nullptr, 10), nullptr);
    EXPECT_EQ(ogg_sync_wrote(nullptr, 1), -1);
    ogg_sync oy;
    ogg_sync_init(&oy);
    ogg_page og;
    EXPECT_EQ(ogg_sync_pageout(&oy, &og), 0);
    EXPECT_EQ(ogg_sync_wrote(&oy, 1), -1);
    // Destroy releases the record itself as well as its storage, so the record must come from
    // malloc and not from the stack.
    auto *heap = static_cast<ogg_sync *>(std::malloc(sizeof(ogg_sync)));
    ogg_sync_init(heap);
    ogg_sync_buffer(heap, 10);
    EXPECT_EQ(ogg_sync_destroy(heap), 0);
    auto *stream = static_cast<ogg_stream *>(std::malloc(sizeof(ogg_stream)));
    ogg_stream_init(stream, 1);
    EXPECT_EQ(ogg_stream_destroy(stream), 0);
}

}  // namespace
