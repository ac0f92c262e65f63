// The stream inspector behind melod-info and melod-decode: what it reads out
// of good and chained files, and which check names each kind of damage.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "examples/inspection_report.h"
#include "examples/stream_inspector.h"
#include "tests/decode/decode_test_util.h"
#include "tests/examples/page_edit.h"
#include "tests/support/test_support.h"

namespace {

using examples::Check;
using examples::InspectionReport;
using examples::StreamInspector;

// Feeds the bytes in pieces of 1 to max_piece bytes (all at once for 0).
void inspect(const std::string &bytes, StreamInspector *inspector, unsigned seed = 1, int max_piece = 0) {
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    if (max_piece == 0) {
        inspector->feed(data, bytes.size());
    } else {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> piece(1, max_piece);
        for (size_t pos = 0; pos < bytes.size();) {
            // The last piece is cut to the bytes that remain.
            const size_t n = std::min<size_t>(static_cast<size_t>(piece(rng)), bytes.size() - pos);
            inspector->feed(data + pos, n);
            pos += n;
        }
    }
    // Comes once, after the last byte: only then is it known that the data has ended, and the
    // tests read the report after it.
    inspector->finish();
}

// The encoder's streams with every page that ends no packet carrying -1.
const std::string &stereo_clip() {
    // Encoded on first use and kept for the whole run. The tests share it, so damage is done to
    // copies.
    static const std::string clip = page_edit::conform(decode_test::encode_clip(2, 44100, 0.3f, 2.5, 4001));
    return clip;
}
// Long packets: pages often begin inside one.
const std::string &loud_clip() {
    static const std::string clip = page_edit::conform(decode_test::encode_clip(2, 44100, 1.0f, 4.0, 4003));
    return clip;
}
const std::string &mono_clip() {
    // The serial number differs from the other clips', so this one can be chained with them.
    static const std::string clip = page_edit::conform(decode_test::encode_clip(1, 22050, 0.0f, 1.5, 4002));
    return clip;
}

std::vector<page_edit::Page> pages_of(const std::string &bytes) { return page_edit::parse(bytes); }

// What the file reader says about each link, to compare with.
struct ReaderView {
    std::vector<int64_t> samples;
    std::vector<long> bitrates;
};
ReaderView reader_view(const std::string &bytes) {
    decode_test::MemorySource source;
    source.bytes = bytes;
    ov_file vf;
    ReaderView view;
    // If the file does not open, the view stays empty and the caller's size check fails, instead
    // of nothing being compared.
    if (decode_test::open_memory(&source, &vf) != 0) return view;
    for (int i = 0; i < ov_streams(&vf); ++i) {
        view.samples.push_back(ov_pcm_total(&vf, i));
        view.bitrates.push_back(ov_bitrate(&vf, i));
    }
    ov_clear(&vf);
    return view;
}

TEST(StreamInspector, ReadsGoodAndChainedFiles) {
    // Serial number, channels and rate all change between the two links, so values carried over
    // from the first would show in the second.
    const std::string chain = mono_clip() + stereo_clip();
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<uint32_t> serials;
        std::vector<int> channels;
        std::vector<int> rates;
    };
    const Case cases[] = {
        {"single link", stereo_clip(), {4001}, {2}, {44100}},
        {"chain of two", chain, {4002, 4001}, {1, 2}, {22050, 44100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamInspector inspector;
        inspect(c.bytes, &inspector);
        const InspectionReport &r = inspector.report();
        EXPECT_TRUE(r.ok()) << examples::text_report(c.name, r);
        EXPECT_EQ(r.bytes, static_cast<int64_t>(c.bytes.size()));
        const ReaderView reader = reader_view(c.bytes);
        ASSERT_EQ(r.links.size(), c.channels.size());
        // Both sizes are settled before the loop uses one index for the report, the reader's view
        // and the expected values.
        ASSERT_EQ(reader.samples.size(), c.channels.size());
        for (size_t i = 0; i < r.links.size(); ++i) {
            const examples::LinkInfo &link = r.links[i];
            EXPECT_TRUE(link.vorbis && link.headers_read);
            EXPECT_EQ(link.channels, c.channels[i]);
            EXPECT_EQ(link.rate, c.rates[i]);
            EXPECT_EQ(link.serial, c.serials[i]);
            EXPECT_EQ(link.samples, reader.samples[i]);
            // The reader gives whole bits per second, so rounding alone can make a difference of
            // up to a half.
            EXPECT_NEAR(link.average_bitrate(), static_cast<double>(reader.bitrates[i]), 0.5);
            EXPECT_GT(link.short_blocks + link.long_blocks, 0);
            EXPECT_GT(link.short_size, 0);
            // Vorbis allows both block sizes to be the same.
            EXPECT_LE(link.short_size, link.long_size);
            double lowest = 0, highest = 0;
            int64_t windows = 0;
            ASSERT_TRUE(link.window_bitrates(&lowest, &highest, &windows));
            // Only full seconds count as windows: the clip of 2.5 seconds has 110250 / 44100 = 2,
            // the one of 1.5 seconds has 1.
            EXPECT_EQ(windows, link.samples / link.rate);
            // The average covers the whole link, but the windows leave out the last part of a
            // second, so the average may lie a little outside their range; hence the 5% on either
            // side.
            EXPECT_LE(lowest, link.average_bitrate() * 1.05);
            EXPECT_GE(highest, link.average_bitrate() * 0.95);
            EXPECT_LE(lowest, highest);
            EXPECT_FALSE(link.vendor.empty());
        }
    }
}

TEST(StreamInspector, ReadsCommentsAndFormatsLengths) {
    const std::string bytes = page_edit::conform(decode_test::encode_clip(2, 48000, 0.3f, 0.5, 7, "TITLE=Zwölf"));
    StreamInspector inspector;
    inspect(bytes, &inspector);
    ASSERT_EQ(inspector.report().links.size(), 1u);
    // The umlaut takes two bytes in UTF-8, and the text must come through unchanged.
    EXPECT_EQ(inspector.report().links[0].comments, std::vector<std::string>{"TITLE=Zwölf"});

    struct Duration {
        int64_t samples;
        int rate;
        const char *text;
    };
    // Lengths are rounded to the nearest millisecond: 22 samples at 44100 Hz are 0.499 ms and give
    // 0, 23 are 0.522 ms and give 1. 3725 seconds and 47999 of 48000 samples round up to 3726
    // seconds, 1:02:06. Hours are not limited to two digits.
    for (const Duration d : {Duration{0, 44100, "0:00:00.000"}, Duration{44100, 44100, "0:00:01.000"},
                             Duration{22, 44100, "0:00:00.000"}, Duration{23, 44100, "0:00:00.001"},
                             Duration{48000LL * 3725 + 47999, 48000, "1:02:06.000"},
                             Duration{8000LL * 36000 * 11, 8000, "110:00:00.000"}}) {
        EXPECT_EQ(examples::format_duration(d.samples, d.rate), d.text) << d.samples;
    }
}

// Each kind of damage, the faults it must give per check (-1: not looked at).
struct DamageCase {
    const char *name;
    // A function rather than a string, so the damaged bytes are made when the case's turn comes.
    std::function<std::string()> make;
    std::vector<int> faults;  // per check, in the order of Check
    bool vorbis = true;       // still holds a Vorbis stream
};

std::string drop_page(const std::string &bytes, size_t index) {
    auto pages = pages_of(bytes);
    // The pages left keep their sequence numbers, so the gap can be seen.
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(index));
    return page_edit::join(pages);
}

std::string edit_page(const std::string &bytes, size_t index, const std::function<void(page_edit::Page &)> &edit) {
    auto pages = pages_of(bytes);
    // Joining computes the checksum anew, so an edit shows as its own kind of fault and not as a
    // checksum error. An index beyond the last page throws.
    edit(pages.at(index));
    return page_edit::join(pages);
}

size_t page_start(const std::string &bytes, size_t index) {
    size_t pos = 0;
    const auto pages = pages_of(bytes);
    // The pages are rebuilt only for their sizes, which equal those in the input because parsing
    // and writing keep every length.
    for (size_t i = 0; i < index; ++i) pos += page_edit::bytes_of(pages[i]).size();
    return pos;
}

// Index of an audio page after the first that begins a new packet.
size_t middle_page(const std::string &bytes) {
    const auto pages = pages_of(bytes);
    // The search starts two thirds into the file, well behind the headers, and leaves out the last
    // page. A clear flag 1 means that the page begins with a new packet. The result 0 stands for
    // none found, which the test rules out before using it.
    for (size_t i = pages.size() * 2 / 3; i + 1 < pages.size(); ++i) {
        if (!(pages[i].flags & 1)) return i;
    }
    return 0;
}

// Index of an audio page that continues a packet.
size_t continuing_page(const std::string &bytes) {
    const auto pages = pages_of(bytes);
    // Starts halfway and also leaves out the last page; 0 again means that no such page was found.
    for (size_t i = pages.size() / 2; i + 1 < pages.size(); ++i) {
        if (pages[i].flags & 1) return i;
    }
    return 0;
}

TEST(StreamInspector, NamesEachKindOfDamage) {
    const std::string &good = stereo_clip();
    const size_t mid = middle_page(good);
    // Besides the case of no page found, this keeps the damage away from the header pages at the
    // start.
    ASSERT_GT(mid, 4u);
    int splits = 0;
    const std::string split = page_edit::split_pages(loud_clip(), false, &splits);
    // Re-paging proves nothing unless some pages were really cut, so a change of the encoder's
    // paging is reported here and not as a strange result below.
    ASSERT_GT(splits, 3) << "the clip has too few long packets to re-page";
    int stale_splits = 0;
    const std::string stale = page_edit::split_pages(loud_clip(), true, &stale_splits);
    ASSERT_GT(continuing_page(split), 0u);

    //                      checksums sequence holes granules end stray structure
    const DamageCase cases[] = {
        {"pages ending no packet carry -1", [&] { return split; }, {0, 0, 0, 0, 0, 0, 0}},
        {"pages ending no packet carry a position", [&] { return stale; }, {0, 0, 0, stale_splits, 0, 0, 0}},
        {"a flipped bit", [&] {
             std::string b = good;
             // The checksum no longer fits, so the page is not used, and its number is then
             // missing from the sequence: one fault in each of the two checks.
             b[page_start(good, mid) + 200] ^= 0x10;
             return b;
         }, {1, 1, 0, 0, 0, 0, 0}},
        {"a lost page", [&] { return drop_page(good, mid); }, {0, 1, 0, 0, 0, 0, 0}},
        {"cut inside a page", [&] { return good.substr(0, page_start(good, mid) + 100); }, {0, 0, 0, 0, 2, 0, 0}},
        {"cut at a page boundary", [&] { return good.substr(0, page_start(good, mid)); }, {0, 0, 0, 0, 1, 0, 0}},
        {"no end-of-stream flag", [&] {
             const auto pages = pages_of(good);
             // Clears the flag for the last page. All the data is there, yet the stream does not
             // say that it ends, which is one fault, as with a cut at a page boundary.
             return edit_page(good, pages.size() - 1, [](page_edit::Page &p) { p.flags &= ~4; });
         }, {0, 0, 0, 0, 1, 0, 0}},
        {"bytes between pages", [&] {
             std::string b = good;
             // Inserted exactly where a page starts, so no page is damaged. The whole run of stray
             // bytes counts as one fault, not one per byte.
             return b.insert(page_start(good, mid), "junk that is not a page");
         }, {0, 0, 0, 0, 0, 1, 0}},
        {"bytes before the first page", [&] { return "ID3\x03" + std::string(60, '\0') + good; },
         {0, 0, 0, 0, 0, 1, 0}},
        {"bytes after the last page", [&] { return good + std::string(128, 'T'); }, {0, 0, 0, 0, 0, 1, 0}},
        {"a page that does not finish its packet", [&] {
             // The page begins inside a packet but no longer says so, which leaves the packet
             // before it unfinished: one hole. The structure check is left open with -1.
             return edit_page(split, continuing_page(split), [](page_edit::Page &p) { p.flags &= ~1; });
         }, {0, 0, 1, 0, 0, 0, -1}},
        {"a page that continues from nowhere", [&] {
             // The opposite case: the page claims to continue a packet although a new one begins
             // there.
             return edit_page(good, mid, [](page_edit::Page &p) { p.flags |= 1; });
         }, {0, 0, 1, 0, 0, 0, 0}},
        {"a wrong granule position", [&] {
             // The position is 64 samples away from what the packets add up to, but only on this
             // page, so it counts once.
             return edit_page(good, mid, [](page_edit::Page &p) { p.granule += 64; });
         }, {0, 0, 0, 1, 0, 0, 0}},
        {"a granule position that goes back", [&] {
             return edit_page(good, mid, [](page_edit::Page &p) { p.granule = 100; });
         }, {0, 0, 0, 1, 0, 0, 0}},
        {"a header page with a position", [&] {
             // Header packets hold no samples, so a position other than 0 on their pages is a
             // fault.
             return edit_page(good, 0, [](page_edit::Page &p) { p.granule = 5; });
         }, {0, 0, 0, 1, 0, 0, 0}},
        {"a page that ends a packet without a position", [&] {
             // The value -1 is right only where no packet ends, which is not so on this page.
             return edit_page(good, mid, [](page_edit::Page &p) { p.granule = -1; });
         }, {0, 0, 0, 1, 0, 0, 0}},
        {"two links with one serial number", [&] {
             auto pages = pages_of(mono_clip());
             // The number of the stereo clip, so the second link repeats that of the first.
             for (auto &p : pages) p.serial = 4001;
             return good + page_edit::join(pages);
         }, {0, 0, 0, 0, 0, 0, 1}},
        {"a stream whose first page is lost", [&] { return drop_page(good, 0); }, {0, 0, 0, 0, 0, 0, 1}, false},
        {"a broken setup header", [&] {
             // The setup header follows the comment header on the second page.
             return edit_page(good, 1, [](page_edit::Page &p) {
                 // Adds up the lacing values of the comment header to find where the next packet
                 // starts. For a header of 300 bytes they are 255 and 45: the loop takes the 255,
                 // the line after it the 45.
                 size_t start = 0, k = 0;
                 while (p.lacing[k] == 255) start += p.lacing[k++];
                 start += p.lacing[k];
                 // Byte 0 of the packet is its type, so byte 1 is the first letter of the name.
                 // Without a setup header the packets' block sizes are unknown, and so the granule
                 // check is left open with -1.
                 p.body[start + 1] ^= 0x5a;  // its "vorbis"
             });
         }, {0, 0, 0, -1, 0, 0, 1}},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.make();
        StreamInspector inspector;
        inspect(bytes, &inspector);
        const InspectionReport &r = inspector.report();
        const std::string text = examples::text_report(c.name, r);
        for (int k = 0; k < examples::kCheckCount; ++k) {
            if (c.faults[k] < 0) continue;
            EXPECT_EQ(r.checks[k].count, c.faults[k]) << examples::check_title(static_cast<Check>(k)) << "\n" << text;
        }
        // A check marked -1 makes the case count as damaged; the cases that use it expect a fault
        // in another check as well.
        const bool clean = std::all_of(c.faults.begin(), c.faults.end(), [](int n) { return n == 0; });
        // A report is good only if no check found a fault and there is a Vorbis stream at all.
        EXPECT_EQ(r.ok(), clean && c.vorbis) << text;
        EXPECT_EQ(r.has_vorbis(), c.vorbis);
        EXPECT_NE(text.find("Verdict: " + std::string(clean ? "OK" : c.vorbis ? "ERRORS" : "not an Ogg Vorbis")),
                  std::string::npos)
            << text;
        // The same report whatever pieces the data comes in.
        StreamInspector pieces;
        // The fixed seed makes the pieces, of 1 to 300 bytes, the same in every run. Page headers
        // and bodies get cut at many places, and comparing the JSON text compares all that it
        // reports at once.
        inspect(bytes, &pieces, 7, 300);
        EXPECT_EQ(examples::json_report("x", pieces.report()), examples::json_report("x", r));
    }
}

TEST(StreamInspector, TellsOtherDataFromOggVorbis) {
    struct Case {
        const char *name;
        std::string bytes;
        bool ogg;
    };
    page_edit::Page other;
    // 2 for first and 4 for last: a complete stream in one page, sound as Ogg but not Vorbis.
    other.flags = 6;
    other.serial = 9;
    // The literal is in two parts because F is a hexadecimal digit and would otherwise be read as
    // part of the escape.
    other.body = "\x7f" "FLAC and the rest";
    other.lacing = {static_cast<uint8_t>(other.body.size())};
    const Case cases[] = {
        {"nothing", "", false},
        {"text", std::string(5000, 'x'), false},
        {"a piece of a capture pattern", "Ogg", false},
        {"a stream of another kind", page_edit::bytes_of(other), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamInspector inspector;
        inspect(c.bytes, &inspector);
        const InspectionReport &r = inspector.report();
        EXPECT_EQ(r.is_ogg(), c.ogg);
        EXPECT_FALSE(r.has_vorbis());
        EXPECT_FALSE(r.ok());
        // rfind with position 0 matches only at the very start, so the verdict must begin with
        // these words.
        EXPECT_EQ(examples::verdict(r).rfind("not an Ogg Vorbis file", 0), 0u) << examples::verdict(r);
    }
}

// Real files of other writers, which put -1 on pages that end no packet.
TEST(StreamInspector, ConformanceVectorsAreClean) {
    const auto names = decode_test::vector_names();
    // The vectors need not be present; without them the test is skipped, not failed.
    if (names.empty()) GTEST_SKIP() << "no conformance vectors";
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        StreamInspector inspector;
        inspect(testing_support::read_file(decode_test::vector_path(name)), &inspector);
        const InspectionReport &r = inspector.report();
        EXPECT_TRUE(r.ok()) << examples::text_report(name, r);
        testing_support::WavData reference;
        ASSERT_TRUE(testing_support::parse_wav(testing_support::read_file(decode_test::reference_path(name)),
                                               &reference));
        ASSERT_EQ(r.links.size(), 1u);
        // The WAV data counts the samples of all channels together, so it is divided by their
        // number to give the length of the link: 1000 values of a stereo file are 500.
        EXPECT_EQ(r.links[0].samples, static_cast<int64_t>(reference.samples.size()) / reference.channels);
    }
}

}  // namespace
