// Packets through pages and back: the same packets, flags and granules for
// any piece sizes; damaged, truncated and padded streams recover at the next
// good page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/ogg/ogg_test_util.h"

namespace {

using namespace ogg_test;

// Stream serial shared by encoding and decoding in these tests; the noise test gives its second
// stream serial + 1 so that its pages count as foreign.
constexpr int32_t serial = 0x5eed;

std::vector<Packet> random_packets(std::mt19937 &rng) {
    // Sizes around the places where lacing and page cuts change: 255 and 510 are whole multiples
    // of 255 and need a closing 0 segment, 4095 to 4097 surround the page fill limit, and 65025 is
    // 255 * 255, a full segment table with the packet's closing segment still to come.
    static const int32_t edge_sizes[] = {0, 1, 254, 255, 256, 510, 4095, 4096, 4097, 20000, 65025, 100000};
    std::vector<Packet> packets;
    // Gives 50 to 199 packets, so the first three flushes are always followed by more packets.
    int count = 50 + static_cast<int>(rng() % 150);
    int64_t granule = 0;
    for (int i = 0; i < count; i++) {
        int32_t size;
        switch (rng() % 3) {
            case 0: size = edge_sizes[rng() % std::size(edge_sizes)]; break;
            case 1: size = static_cast<int32_t>(rng() % 600); break;
            default: size = static_cast<int32_t>(rng() % 9000); break;
        }
        // The step may be 0, so granules never fall but neighbours can be equal.
        if (i > 0) granule += rng() % 2048;  // the first page always carries granule 0
        packets.push_back(make_packet(i, size, granule, i == count - 1));
    }
    return packets;
}

std::vector<bool> random_flushes(std::mt19937 &rng, size_t n) {
    std::vector<bool> f(n);
    // The first three entries short-circuit and draw nothing from rng; later packets are flushed
    // about one time in ten, which mixes short flushed pages with pages cut by size.
    for (size_t i = 0; i < n; i++) f[i] = i < 3 || rng() % 10 == 0;  // headers on their own pages
    return f;
}

// Compares a decode of undamaged pages with its input. A failed ASSERT leaves only this helper, so
// a caller's loop goes on to its next case.
void expect_same_packets(const Decoded &d, const std::vector<Packet> &packets, const std::vector<Bytes> &pages) {
    // Must come first: the loop indexes d.data by the input count, and back() below needs at least
    // one packet.
    ASSERT_EQ(d.data.size(), packets.size());
    int with_granule = 0;
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(d.data[i], packets[i].data);
        EXPECT_EQ(d.meta[i].packet_number, static_cast<int64_t>(i));
        EXPECT_EQ(d.meta[i].packet_bos != 0, i == 0);
        EXPECT_EQ(d.meta[i].packet_eos != 0, i + 1 == packets.size());
        // A granule of -1 marks a packet that is not the last one ending on its page, so only the
        // other packets can be compared.
        if (d.meta[i].packet_granule != -1) {
            EXPECT_EQ(d.meta[i].packet_granule, packets[i].granule);
            with_granule++;
        }
    }
    // The loop accepts -1 for any packet, so this separately requires the final packet to carry
    // its real granule.
    EXPECT_EQ(d.meta.back().packet_granule, packets.back().granule);
    // One granule per page on which a packet ends.
    int ending_pages = 0;
    for (const auto &p : pages) {
        // Counting packets needs only the header, whose length is 27 fixed bytes plus one per
        // segment, with the segment count in byte 26; the body can therefore stay null.
        ogg_page og{const_cast<unsigned char *>(p.data()), 27 + p[26], nullptr, 0};
        // Adds 1 for a page on which at least one packet ends, however many end there; a page
        // holding only the middle of a packet adds 0.
        ending_pages += ogg_page_packets(&og) > 0;
    }
    EXPECT_EQ(with_granule, ending_pages);
    EXPECT_EQ(d.holes, 0);
    EXPECT_EQ(d.sync_losses, 0);
    EXPECT_EQ(d.rejected, 0);
    EXPECT_EQ(d.pages, static_cast<int>(pages.size()));
}

TEST(RoundTrip, RandomPacketsAndPieces) {
    for (unsigned seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<Packet> packets = random_packets(rng);
        std::vector<Bytes> pages = encode_pages(packets, serial, random_flushes(rng, packets.size()));
        Bytes stream = join(pages);
        // The first limit is 1 to 30 bytes, which can split even the 27-byte fixed header across
        // pieces; 70000 is more than the largest page, 27 + 255 + 65025 = 65307 bytes.
        for (int max_piece : {1 + static_cast<int>(rng() % 30), 4096, 70000}) {
            Decoded d = decode_bytes(stream, serial, rng, max_piece);
            expect_same_packets(d, packets, pages);
        }
        EXPECT_EQ(ogg_page_eos(nullptr), 0);
    }
}

// Damage inside one page must give the same packets as losing that page.
TEST(RoundTrip, DamagedPageActsAsALostPage) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 30; trial++) {
        std::vector<Packet> packets = random_packets(rng);
        std::vector<Bytes> pages = encode_pages(packets, serial, random_flushes(rng, packets.size()));
        // Picks from index 1 upwards, so the first page always survives. The three forced flushes
        // guarantee more than one page, which keeps the modulus above zero.
        size_t victim = 1 + rng() % (pages.size() - 1);
        std::vector<Bytes> damaged = pages;
        Bytes &page = damaged[victim];
        // The XOR value is 1 to 255, never 0, so the chosen byte really changes.
        page[rng() % page.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        std::vector<Bytes> without = pages;
        without.erase(without.begin() + static_cast<long>(victim));

        Decoded got = decode_bytes(join(damaged), serial, rng, 1 + static_cast<int>(rng() % 9000));
        Decoded want = decode_bytes(join(without), serial, rng);
        ASSERT_EQ(got.data, want.data) << "trial " << trial;
        // A gap shows only when a later page arrives with an unexpected page number. If the last
        // page is the victim, nothing follows it and no hole can be reported.
        EXPECT_EQ(got.holes, victim + 1 < pages.size() ? 1 : 0);
        EXPECT_EQ(got.sync_losses, 1);
    }
}

TEST(RoundTrip, TruncatedStreamGivesThePacketsOfWholePages) {
    std::mt19937 rng(5);
    std::vector<Packet> packets = random_packets(rng);
    std::vector<Bytes> pages = encode_pages(packets, serial, random_flushes(rng, packets.size()));
    Bytes stream = join(pages);
    for (int trial = 0; trial < 40; trial++) {
        // The cut is at most size - 1, so at least one byte is missing; a cut of 0 leaves an empty
        // stream.
        size_t cut = rng() % stream.size();
        Bytes head(stream.begin(), stream.begin() + static_cast<long>(cut));
        // Counts the pages that fit wholly before the cut. With pages of 128 and 500 bytes and a
        // cut at 400, whole ends as 1 and bytes as 128.
        size_t whole = 0, bytes = 0;
        while (whole < pages.size() && bytes + pages[whole].size() <= cut) bytes += pages[whole++].size();
        Decoded got = decode_bytes(head, serial, rng, 3000);
        Decoded want = decode_bytes(join(std::vector<Bytes>(pages.begin(), pages.begin() + static_cast<long>(whole))),
                                    serial, rng);
        ASSERT_EQ(got.data, want.data) << "cut at " << cut;
        // A page cut short at the end is still waiting for bytes, which is not a loss of sync.
        EXPECT_EQ(got.sync_losses, 0);
    }
}

// Garbage between pages (without a capture pattern of its own) costs
// nothing but one report per run.
TEST(RoundTrip, InterleavedGarbageIsSkipped) {
    std::mt19937 rng(9);
    std::vector<Packet> packets = random_packets(rng);
    std::vector<Bytes> pages = encode_pages(packets, serial, random_flushes(rng, packets.size()));
    Bytes stream;
    int runs = 0;
    for (const auto &page : pages) {
        if (rng() % 3 == 0) {
            size_t n = 1 + rng() % 400;
            static const char alphabet[] = "OOggxS\0\xff";
            for (size_t i = 0; i < n; i++) {
                // Half the bytes come from the alphabet, which favours 'O' and 'g' to create many
                // false starts; % 8 leaves out the string's terminating zero.
                unsigned char c = rng() % 2 ? static_cast<unsigned char>(alphabet[rng() % 8])
                                            : static_cast<unsigned char>(rng());
                // Never complete a capture pattern inside the garbage.
                if (c == 'S' && stream.size() >= 3 && std::memcmp(&stream[stream.size() - 3], "Ogg", 3) == 0) c = 's';
                stream.push_back(c);
            }
            // Garbage is added only in front of a page, so a whole page separates any two runs and
            // each run is a loss of its own.
            runs++;
        }
        stream.insert(stream.end(), page.begin(), page.end());
    }
    Decoded d = decode_bytes(stream, serial, rng, 2000);
    ASSERT_EQ(d.data.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++) ASSERT_EQ(d.data[i], packets[i].data);
    EXPECT_EQ(d.sync_losses, runs);
    // The page numbers still follow on from one another, so skipped garbage must not look like a
    // lost page.
    EXPECT_EQ(d.holes, 0);
}

// Random bytes with capture patterns sprinkled in, and pages of another
// stream mixed in: the reader never fails or loops.
TEST(RoundTrip, NoiseAndForeignPagesAreHarmless) {
    std::mt19937 rng(13);
    std::vector<Packet> packets = random_packets(rng);
    std::vector<Bytes> ours = encode_pages(packets, serial);
    std::vector<Bytes> theirs = encode_pages(random_packets(rng), serial + 1);
    Bytes stream;
    for (size_t i = 0; i < ours.size(); i++) {
        stream.insert(stream.end(), ours[i].begin(), ours[i].end());
        if (i < theirs.size()) stream.insert(stream.end(), theirs[i].begin(), theirs[i].end());
    }
    Decoded d = decode_bytes(stream, serial, rng, 5000);
    EXPECT_EQ(d.data.size(), packets.size());
    // Foreign pages are inserted only while both lists last, so min is the number that went in,
    // and each must be rejected once.
    EXPECT_EQ(d.rejected, static_cast<int>(std::min(ours.size(), theirs.size())));

    for (int trial = 0; trial < 50; trial++) {
        Bytes noise(1 + rng() % 70000);
        for (auto &c : noise) c = static_cast<unsigned char>(rng());
        for (int k = 0; k < 20; k++) {
            size_t at = rng() % noise.size();
            Bytes fragment = ours[rng() % ours.size()];
            // Keeps at most 399 bytes, so a short page may survive whole while a longer one breaks
            // off; the length can also be 0, leaving just the capture pattern written next.
            fragment.resize(std::min(fragment.size(), static_cast<size_t>(rng() % 400)));
            if (at + 4 <= noise.size()) std::memcpy(&noise[at], "OggS", 4);
            for (size_t j = 0; j < fragment.size() && at + j < noise.size(); j++) noise[at + j] = fragment[j];
        }
        // The result is ignored: the check is that decoding returns at all on such input.
        decode_bytes(noise, serial, rng, 1 + static_cast<int>(rng() % 3000));
    }
}

}  // namespace
