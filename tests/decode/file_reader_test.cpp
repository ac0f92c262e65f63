// File reader properties on real files: totals, exact and page seeks, lapping
// seeks, chained sources, sources that cannot seek, half-rate and ov_read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/decode/chained_seeks.h"
#include "tests/decode/decode_test_util.h"
#include "tests/ogg/ogg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using decode_test::Decoded;
using decode_test::MemorySource;

std::string load(const std::string &name) {
    return testing_support::read_file(decode_test::vector_path(name));
}

// Straight decode of a whole source.
Decoded straight(const std::string &bytes) {
    MemorySource source;
    source.bytes = bytes;
    ov_file vf;
    Decoded d;
    if (decode_test::open_memory(&source, &vf) != 0) return d;
    decode_test::read_all(&vf, &d);
    ov_clear(&vf);
    return d;
}

// Reads up to n frames from the current position.
Decoded read_frames(ov_file *vf, int64_t n) {
    Decoded d;
    while (d.frames() < n) {
        float **pcm = nullptr;
        const long got = ov_read_float(vf, &pcm, static_cast<int>(std::min<int64_t>(n - d.frames(), 4096)), nullptr);
        if (got == MELOD_HOLE) continue;
        if (got <= 0) break;
        const vorbis_info *vi = ov_info(vf, -1);
        d.channels = vi->channels;
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < vi->channels; ++c) d.samples.push_back(pcm[c][i]);
        }
    }
    return d;
}

// The frames read after a seek equal the straight decode from the reported position.
void expect_matches_at(const Decoded &whole, int64_t position, const Decoded &got, float tolerance) {
    ASSERT_GE(position, 0);
    const int ch = whole.channels;
    for (int64_t i = 0; i < got.frames() && position + i < whole.frames(); ++i) {
        for (int c = 0; c < ch; ++c) {
            ASSERT_NEAR(got.samples[i * ch + c], whole.samples[(position + i) * ch + c], tolerance)
                << "frame " << i << " after position " << position;
        }
    }
}

// Our own encodes (always) and the conformance vectors (when present).
struct Files {
    std::vector<std::pair<std::string, std::string>> all;
    std::string stereo;  // 44.1 kHz stereo, our encoder
    std::string mono;    // 22.05 kHz mono, our encoder
    Files() {
        stereo = decode_test::encode_clip(2, 44100, 0.5f, 3.0, 101);
        mono = decode_test::encode_clip(1, 22050, 0.1f, 2.0, 202);
        all.emplace_back("own stereo", stereo);
        all.emplace_back("own mono", mono);
        // A comment header over three pages, the middle one holding no packet
        // end: a seek into the first audio page starts reading on that page.
        all.emplace_back("own mono, long comment",
                         decode_test::encode_clip(1, 22050, 0.1f, 2.0, 303, "NOTE=" + std::string(9000, 'b')));
        for (const auto &name : decode_test::vector_names()) all.emplace_back(name, load(name));
    }
};

const Files &files() {
    static const Files f;
    return f;
}

class ReaderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(files().stereo.empty());
        ASSERT_FALSE(files().mono.empty());
    }
};

TEST_F(ReaderFiles, ExactSeeksMatchTheStraightDecode) {
    std::mt19937 rng(7);
    for (const auto &[name, bytes] : files().all) {
        SCOPED_TRACE(name);
        MemorySource source;
        source.bytes = bytes;
        const Decoded whole = straight(source.bytes);
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        const int64_t total = ov_pcm_total(&vf, -1);
        ASSERT_EQ(total, whole.frames());
        const double seconds = ov_time_total(&vf, -1);
        for (int trial = 0; trial < 12; ++trial) {
            const int kind = trial % 3;
            int result;
            if (kind == 0) {
                result = ov_pcm_seek(&vf, std::uniform_int_distribution<int64_t>(0, total)(rng));
            } else if (kind == 1) {
                result = ov_time_seek(&vf, std::uniform_real_distribution<double>(0, seconds)(rng));
            } else {
                result = ov_raw_seek(&vf, std::uniform_int_distribution<int64_t>(0, ov_raw_total(&vf, -1))(rng));
            }
            ASSERT_EQ(result, 0) << "kind " << kind;
            const int64_t position = ov_pcm_tell(&vf);
            const Decoded got = read_frames(&vf, 3000);
            if (kind == 2 && position == -1) continue;  // packets without a granule position
            expect_matches_at(whole, position, got, 1e-6f);
            EXPECT_EQ(ov_pcm_tell(&vf), position + got.frames());
        }
        ov_clear(&vf);
    }
}

// The pages of a file as an earlier writer cut them: a page on which no
// packet ends carries the granule position of the page before it.
std::string with_stale_granules(std::string file) {
    unsigned char *b = reinterpret_cast<unsigned char *>(file.data());
    unsigned char previous[8] = {};
    for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
        unsigned char *h = b + at;
        size_t body = 0;
        bool ends = false;
        for (int i = 0; i < h[26]; ++i) {
            body += h[27 + i];
            ends |= h[27 + i] < 255;
        }
        if (!ends) {
            std::memcpy(h + 6, previous, 8);
            ogg_page page{h, 27 + h[26], h + 27 + h[26], static_cast<int32_t>(body)};
            ogg_page_checksum_set(&page);
        }
        std::memcpy(previous, h + 6, 8);
        at += 27 + h[26] + body;
    }
    return file;
}

// Packets longer than a page leave pages on which no packet ends; seeks
// skip them whether they carry -1 or, as an earlier writer wrote, the
// granule position of the page before.
TEST_F(ReaderFiles, SeeksOverPagesWithoutAPacketEnd) {
    const std::string written = decode_test::encode_clip(6, 44100, 1.0f, 0.5, 66, {}, 1.0f, 0.5f);
    const std::string stale = with_stale_granules(written);
    for (const std::string *file : {&written, &stale}) {
        const std::string &bytes = *file;
        SCOPED_TRACE(file == &written ? "as written" : "stale granules");
        ASSERT_EQ(ogg_test::granule_fault(bytes).empty(), file == &written);
        MemorySource source;
        source.bytes = bytes;
        const Decoded whole = straight(bytes);
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        const int64_t total = ov_pcm_total(&vf, -1);
        ASSERT_EQ(total, whole.frames());
        ASSERT_EQ(total, 22050);
        std::mt19937 rng(3);
        for (int trial = 0; trial < 20; ++trial) {
            const int64_t target = std::uniform_int_distribution<int64_t>(0, total - 1)(rng);
            ASSERT_EQ(ov_pcm_seek(&vf, target), 0);
            EXPECT_EQ(ov_pcm_tell(&vf), target);
            expect_matches_at(whole, target, read_frames(&vf, 1000), 0.0f);
            ASSERT_EQ(ov_pcm_seek_page(&vf, target), 0);
            EXPECT_LE(ov_pcm_tell(&vf), target);
        }
        ov_clear(&vf);
    }
}

TEST_F(ReaderFiles, PageSeeksLandWhereTheyReport) {
    for (const auto &[name, bytes] : files().all) {
        SCOPED_TRACE(name);
        MemorySource source;
        source.bytes = bytes;
        const Decoded whole = straight(source.bytes);
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        const int64_t total = ov_pcm_total(&vf, -1);
        for (int64_t target : {int64_t{0}, total / 3, total / 2, total - 1, total}) {
            ASSERT_EQ(ov_pcm_seek_page(&vf, target), 0) << target;
            const int64_t position = ov_pcm_tell(&vf);
            EXPECT_LE(position, target);
            // The first block after a page seek only primes the decoder; what
            // follows is the stream from the reported position on.
            const Decoded got = read_frames(&vf, 2000);
            expect_matches_at(whole, position, got, 1e-6f);
        }
        EXPECT_EQ(ov_pcm_seek_page(&vf, total + 1), MELOD_EINVAL);
        EXPECT_EQ(ov_time_seek(&vf, -1.0), MELOD_EINVAL);
        EXPECT_EQ(ov_time_seek(&vf, std::numeric_limits<double>::quiet_NaN()), MELOD_EINVAL);
        EXPECT_EQ(ov_pcm_seek(&vf, -1), MELOD_EINVAL);
        ov_clear(&vf);
    }
}

TEST_F(ReaderFiles, RawSeekToTheEndAndSeekToZero) {
    MemorySource source;
    source.bytes = files().stereo;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    ASSERT_EQ(ov_raw_seek(&vf, static_cast<int64_t>(source.bytes.size())), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), ov_pcm_total(&vf, -1));
    float **pcm;
    EXPECT_EQ(ov_read_float(&vf, &pcm, 100, nullptr), 0);
    ASSERT_EQ(ov_pcm_seek(&vf, 0), 0);
    const Decoded got = read_frames(&vf, 500);
    EXPECT_EQ(ov_pcm_tell(&vf), got.frames());
    expect_matches_at(straight(source.bytes), 0, got, 0.0f);
    ov_clear(&vf);
}

// Byte positions of the pages that precede the first page with a granule
// position above 0 (the header pages).
std::vector<int64_t> header_page_starts(const std::string &bytes) {
    std::vector<int64_t> starts;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
        int64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | b[at + 6 + i];
        if (granule > 0) break;
        starts.push_back(static_cast<int64_t>(at));
        size_t body = 0;
        for (int i = 0; i < b[at + 26]; ++i) body += b[at + 27 + i];
        at += 27 + b[at + 26] + body;
    }
    return starts;
}

// A raw seek into the headers starts with the first audio packet; in
// particular pages that continue a header packet whose start was not read
// give no packet of their own.
TEST_F(ReaderFiles, RawSeeksIntoTheHeadersPlayFromTheStart) {
    for (const auto &[name, bytes] : files().all) {
        SCOPED_TRACE(name);
        MemorySource source;
        source.bytes = bytes;
        const Decoded whole = straight(source.bytes);
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        for (int64_t start : header_page_starts(bytes)) {
            SCOPED_TRACE(testing::Message() << "page at " << start);
            ASSERT_EQ(ov_raw_seek(&vf, start), 0);
            EXPECT_EQ(ov_pcm_tell(&vf), 0);
            expect_matches_at(whole, 0, read_frames(&vf, 3000), 0.0f);
        }
        ov_clear(&vf);
    }
}

TEST_F(ReaderFiles, LappingSeeksMatchOnceThePastFadeIsOver) {
    for (const auto &[name, bytes] : files().all) {
        SCOPED_TRACE(name);
        MemorySource source;
        source.bytes = bytes;
        const Decoded whole = straight(source.bytes);
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        const int64_t total = ov_pcm_total(&vf, -1);
        const int fade = vorbis_info_blocksize(ov_info(&vf, 0), 0) / 2;
        read_frames(&vf, total / 4);
        struct Case {
            const char *what;
            int result;
        };
        const Case cases[] = {
            {"pcm", ov_pcm_seek_lap(&vf, total / 2)},
        };
        for (const auto &c : cases) {
            ASSERT_EQ(c.result, 0) << c.what;
            const int64_t position = ov_pcm_tell(&vf);
            EXPECT_EQ(position, total / 2);
            Decoded got = read_frames(&vf, 3000);
            got.samples.erase(got.samples.begin(), got.samples.begin() + fade * whole.channels);
            expect_matches_at(whole, position + fade, got, 1e-6f);
        }
        for (int variant = 0; variant < 4; ++variant) {
            int result = 0;
            switch (variant) {
            case 0: result = ov_raw_seek_lap(&vf, ov_raw_total(&vf, -1) / 2); break;
            case 1: result = ov_pcm_seek_page_lap(&vf, total / 3); break;
            case 2: result = ov_time_seek_lap(&vf, ov_time_total(&vf, -1) / 4); break;
            case 3: result = ov_time_seek_page_lap(&vf, ov_time_total(&vf, -1) / 5); break;
            }
            if (result == MELOD_EOF) continue;  // landed too close to the end for a block
            ASSERT_EQ(result, 0) << "variant " << variant;
            const int64_t position = ov_pcm_tell(&vf);
            if (position < 0) continue;
            Decoded got = read_frames(&vf, 3000);
            if (got.frames() <= fade) continue;
            got.samples.erase(got.samples.begin(), got.samples.begin() + fade * whole.channels);
            expect_matches_at(whole, position + fade, got, 1e-6f);
        }
        ov_clear(&vf);
    }
}

TEST_F(ReaderFiles, CrosslapOfAFileWithItselfChangesNothing) {
    MemorySource source;
    source.bytes = files().stereo;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    EXPECT_EQ(ov_crosslap(&vf, &vf), 0);
    Decoded d;
    decode_test::read_all(&vf, &d);
    EXPECT_EQ(d.samples, straight(source.bytes).samples);
    ov_clear(&vf);
}

TEST_F(ReaderFiles, CrosslapFadesOneSourceIntoAnother) {
    testing_support::TempDir dir;
    MemorySource a, b;
    a.bytes = files().mono;
    b.bytes = files().stereo;
    ov_file fa, fb;
    ASSERT_EQ(decode_test::open_memory(&a, &fa), 0);
    ASSERT_EQ(decode_test::open_memory(&b, &fb), 0);
    read_frames(&fa, 3000);
    ASSERT_EQ(ov_pcm_seek(&fb, 10000), 0);
    const std::string cwd = testing_support::build_dir();
    ASSERT_EQ(ov_crosslap(&fa, &fb), 0);
    // The first source has given up the lap: it goes on after it.
    const int64_t lapped = 3000 + vorbis_info_blocksize(ov_info(&fa, 0), 0) / 2;
    EXPECT_EQ(ov_pcm_tell(&fa), lapped);
    expect_matches_at(straight(a.bytes), lapped, read_frames(&fa, 1000), 0.0f);
    EXPECT_TRUE(testing_support::file_exists("pcmL_0.m"));
    EXPECT_TRUE(testing_support::file_exists("pcmR_0.m"));
    const Decoded whole = straight(b.bytes);
    const int fade = vorbis_info_blocksize(ov_info(&fb, 0), 0) / 2;
    Decoded got = read_frames(&fb, 2000);
    got.samples.erase(got.samples.begin(), got.samples.begin() + fade * whole.channels);
    expect_matches_at(whole, 10000 + fade, got, 1e-6f);
    ov_clear(&fa);
    ov_clear(&fb);
    std::remove("pcmL_0.m");
    std::remove("pcmR_0.m");
}

TEST_F(ReaderFiles, ChainedSourcePlaysBothLinks) {
    const std::string first = files().mono;
    const std::string second = files().stereo;
    const Decoded a = straight(first);
    const Decoded b = straight(second);
    MemorySource source;
    source.bytes = first + second;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    ASSERT_EQ(ov_streams(&vf), 2);
    EXPECT_EQ(ov_info(&vf, 0)->channels, 1);
    EXPECT_EQ(ov_info(&vf, 1)->channels, 2);
    EXPECT_EQ(ov_info(&vf, 0)->rate, 22050);
    EXPECT_EQ(ov_info(&vf, 1)->rate, 44100);
    EXPECT_EQ(ov_serialnumber(&vf, 99), ov_serialnumber(&vf, 1));
    EXPECT_EQ(ov_raw_total(&vf, 0), static_cast<int64_t>(first.size()));
    EXPECT_EQ(ov_pcm_total(&vf, 0), a.frames());
    EXPECT_EQ(ov_pcm_total(&vf, -1), a.frames() + b.frames());

    std::vector<float> mono, stereo;
    for (;;) {
        float **pcm;
        int link = -1;
        const long got = ov_read_float(&vf, &pcm, 1024, &link);
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) {
            if (link == 0) {
                mono.push_back(pcm[0][i]);
            } else {
                stereo.push_back(pcm[0][i]);
                stereo.push_back(pcm[1][i]);
            }
        }
    }
    EXPECT_EQ(mono, a.samples);
    EXPECT_EQ(stereo, b.samples);

    // A seek into the second link and back into the first.
    ASSERT_EQ(ov_pcm_seek(&vf, a.frames() + 1000), 0);
    EXPECT_EQ(ov_info(&vf, -1)->channels, 2);
    Decoded got = read_frames(&vf, 500);
    expect_matches_at(b, 1000, got, 1e-6f);
    ASSERT_EQ(ov_pcm_seek(&vf, 2000), 0);
    got = read_frames(&vf, 500);
    expect_matches_at(a, 2000, got, 1e-6f);
    // Lapping into a link with more channels fades the new channel in.
    ASSERT_EQ(ov_pcm_seek_lap(&vf, a.frames() + 5000), 0);
    ov_clear(&vf);
}

// What a reader gets from a source read to its end: the samples of each
// link it reports, and the errors in between (holes aside).
struct ReadThrough {
    std::vector<std::vector<float>> links;  // channel 0 of each reported link
    std::vector<long> errors;
};

ReadThrough read_through(const std::string &bytes, bool seekable) {
    MemorySource source;
    source.bytes = bytes;
    source.seekable = seekable;
    ov_file vf;
    ReadThrough r;
    if (decode_test::open_memory(&source, &vf) != 0) return r;
    for (int calls = 0; calls < 10000; ++calls) {
        float **pcm;
        int link = -1;
        const long got = ov_read_float(&vf, &pcm, 1024, &link);
        if (got == MELOD_HOLE) continue;
        if (got == 0) break;
        if (got < 0) {
            r.errors.push_back(got);
            if (!seekable) break;  // the data after the error is not a link
            continue;
        }
        if (static_cast<int>(r.links.size()) <= link) r.links.resize(link + 1);
        r.links[link].insert(r.links[link].end(), pcm[0], pcm[0] + got);
    }
    ov_clear(&vf);
    return r;
}

std::vector<float> channel0(const Decoded &d) {
    std::vector<float> out;
    for (int64_t i = 0; i < d.frames(); ++i) out.push_back(d.samples[i * d.channels]);
    return out;
}

// A link that reuses the serial number of the link before it is never
// decoded with the earlier link's headers: a source that cannot seek reads
// its headers and plays it as a new link; a seekable source, whose link
// table has only the earlier link, reports -137 there and goes on with the
// next link.
TEST_F(ReaderFiles, LinkReusingTheSerialNumber) {
    const std::string a = decode_test::encode_clip(1, 22050, 0.1f, 1.0, 900);
    const std::string b = decode_test::encode_clip(2, 44100, 0.5f, 0.5, 900);
    const std::string c = decode_test::encode_clip(1, 11025, 0.2f, 0.5, 901);
    const std::string b_audio = b.substr(static_cast<size_t>(header_page_starts(b).back()));
    const std::string b_without_headers =
        b_audio.substr(b_audio.find("OggS", 1));  // the page after the last header page on
    const std::vector<float> pa = channel0(straight(a)), pb = channel0(straight(b)), pc = channel0(straight(c));
    ASSERT_FALSE(pa.empty());
    struct Case {
        const char *what;
        std::string bytes;
        bool seekable;
        std::vector<std::vector<float>> links;
        size_t errors;
    };
    const Case cases[] = {
        {"new headers, cannot seek", a + b, false, {pa, pb}, 0},
        {"new headers, seekable", a + b, true, {pa}, 1},
        {"new headers, seekable, then another link", a + b + c, true, {pa, pc}, 1},
        {"audio after the last page, cannot seek", a + b_without_headers, false, {pa}, 1},
        {"audio after the last page, seekable", a + b_without_headers, true, {pa}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ReadThrough r = read_through(c.bytes, c.seekable);
        EXPECT_EQ(r.links.size(), c.links.size());
        for (size_t i = 0; i < std::min(c.links.size(), r.links.size()); ++i) EXPECT_TRUE(r.links[i] == c.links[i]) << "link " << i;
        EXPECT_EQ(r.errors.size(), c.errors);
        if (c.seekable && !r.errors.empty()) {
            EXPECT_EQ(r.errors[0], MELOD_EBADLINK);
        }
    }

    // Positioned by bytes at the earlier link's last page or at the later
    // link's first page, a seekable source plays the rest of the earlier link
    // (nothing at the later link's start), reports -137 and goes on with the
    // link after.
    const std::string chain = a + b + c;
    const int64_t last_page = static_cast<int64_t>(a.rfind("OggS"));
    for (int64_t start : {last_page, static_cast<int64_t>(a.size())}) {
        SCOPED_TRACE(testing::Message() << "raw seek to " << start);
        MemorySource source;
        source.bytes = chain;
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        ASSERT_EQ(ov_raw_seek(&vf, start), 0);
        const int64_t position = ov_pcm_tell(&vf);
        std::vector<float> tail, after;
        long got;
        float **pcm;
        int link;
        while ((got = ov_read_float(&vf, &pcm, 1024, &link)) > 0) tail.insert(tail.end(), pcm[0], pcm[0] + got);
        EXPECT_EQ(got, MELOD_EBADLINK);
        if (start == last_page) {
            ASSERT_GE(position, 0);
            EXPECT_TRUE(tail == std::vector<float>(pa.begin() + position, pa.end()));
        } else {
            EXPECT_TRUE(tail.empty());
        }
        while ((got = ov_read_float(&vf, &pcm, 1024, &link)) > 0) after.insert(after.end(), pcm[0], pcm[0] + got);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(link, 1);
        EXPECT_TRUE(after == pc);
        ov_clear(&vf);
    }
}

// Exact, time, lapping and page seeks never land in the stream that reuses
// the serial number, however the bisection's probes fall.
TEST_F(ReaderFiles, SeeksInALinkReusingTheSerialNumber) {
    using decode_test::SeekKind;
    decode_test::check_seeks_past_a_reused_serial({SeekKind::pcm, SeekKind::time, SeekKind::pcm_lap, SeekKind::time_lap});
}

TEST_F(ReaderFiles, SourceThatCannotSeek) {
    MemorySource source;
    source.bytes = files().stereo;
    source.seekable = false;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    EXPECT_EQ(ov_seekable(&vf), 0);
    EXPECT_EQ(ov_streams(&vf), 1);
    EXPECT_EQ(ov_raw_total(&vf, -1), MELOD_EINVAL);
    EXPECT_EQ(ov_pcm_total(&vf, -1), MELOD_EINVAL);
    EXPECT_EQ(ov_bitrate(&vf, 0), ov_info(&vf, 0)->bitrate_nominal);
    EXPECT_EQ(ov_raw_seek(&vf, 0), MELOD_ENOSEEK);
    EXPECT_EQ(ov_pcm_seek(&vf, 0), MELOD_ENOSEEK);
    EXPECT_EQ(ov_pcm_seek_page(&vf, 0), MELOD_ENOSEEK);
    EXPECT_EQ(ov_time_seek(&vf, 0), MELOD_ENOSEEK);
    EXPECT_EQ(ov_time_seek_page(&vf, 0), MELOD_ENOSEEK);
    Decoded d;
    EXPECT_EQ(decode_test::read_all(&vf, &d), 0);
    EXPECT_EQ(d.samples, straight(source.bytes).samples);
    // The lapping seeks take the lap before they find that they cannot seek.
    EXPECT_EQ(ov_raw_seek_lap(&vf, 0), MELOD_ENOSEEK);
    ov_clear(&vf);

    // A chained stream without seeking: every link in turn.
    source.bytes = files().mono + files().stereo;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    int last_link = -1;
    int64_t frames = 0;
    for (;;) {
        float **pcm;
        int link;
        const long got = ov_read_float(&vf, &pcm, 4096, &link);
        if (got == MELOD_HOLE) continue;
        if (got <= 0) break;
        frames += got;
        last_link = link;
    }
    EXPECT_EQ(last_link, 1);
    EXPECT_EQ(frames, straight(files().mono).frames() + straight(files().stereo).frames());
    ov_clear(&vf);
}

TEST_F(ReaderFiles, HalfRateGivesHalfTheSamples) {
    for (const auto &[name, bytes] : files().all) {
        SCOPED_TRACE(name);
        MemorySource source;
        source.bytes = bytes;
        ov_file vf;
        ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
        const int64_t total = ov_pcm_total(&vf, -1);
        ASSERT_EQ(ov_halfrate(&vf, 1), 0);
        EXPECT_EQ(ov_halfrate_p(&vf), 1);
        ASSERT_EQ(ov_raw_seek(&vf, 0), 0);
        Decoded d;
        EXPECT_EQ(decode_test::read_all(&vf, &d), 0);
        EXPECT_NEAR(static_cast<double>(d.frames()), total / 2.0, 2.0);
        ov_clear(&vf);
    }
}

TEST_F(ReaderFiles, QueriesAndBitrates) {
    MemorySource source;
    source.bytes = files().stereo;
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    EXPECT_EQ(ov_raw_total(&vf, -1), static_cast<int64_t>(source.bytes.size()));
    EXPECT_EQ(ov_pcm_total(&vf, -1), 3 * 44100);
    EXPECT_NEAR(ov_time_total(&vf, -1), 3.0, 1e-9);
    EXPECT_GT(ov_bitrate(&vf, -1), 0);
    EXPECT_EQ(ov_bitrate(&vf, 1), MELOD_EINVAL);
    EXPECT_EQ(ov_info(&vf, 1), nullptr);
    ASSERT_NE(ov_comment(&vf, 0), nullptr);
    EXPECT_NE(ov_comment(&vf, 0)->vendor, nullptr);
    read_frames(&vf, 10000);
    EXPECT_GT(ov_bitrate_instant(&vf), 0);
    EXPECT_EQ(ov_bitrate_instant(&vf), MELOD_FALSE);
    EXPECT_NEAR(ov_time_tell(&vf), ov_pcm_tell(&vf) / 44100.0, 1e-9);
    ov_clear(&vf);
}

TEST_F(ReaderFiles, ReadConvertsToIntegerSamples) {
    MemorySource source;
    source.bytes = files().stereo;
    const Decoded whole = straight(source.bytes);
    ov_file vf;
    ASSERT_EQ(decode_test::open_memory(&source, &vf), 0);
    char small[3];
    EXPECT_EQ(ov_read(&vf, small, 3, 0, 2, 1, nullptr), MELOD_EINVAL);
    EXPECT_EQ(ov_read(&vf, small, 3, 0, 0, 1, nullptr), MELOD_EINVAL);
    std::vector<char> buffer(4096);
    int64_t frame = 0;
    bool checked = false;
    for (;;) {
        const long got = ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 1, 2, 0, nullptr);
        if (got <= 0) {
            EXPECT_EQ(got, 0);
            break;
        }
        for (long i = 0; i + 1 < got; i += 2, ++frame) {
            const int v = (static_cast<unsigned char>(buffer[i]) << 8 | static_cast<unsigned char>(buffer[i + 1])) - 32768;
            const float s = whole.samples[frame];
            int expected = static_cast<int>(std::nearbyint(s * 32768.0f));
            expected = std::clamp(expected, -32768, 32767);
            ASSERT_EQ(v, expected) << "sample " << frame;
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    EXPECT_EQ(frame, static_cast<int64_t>(whole.samples.size()));
    ov_clear(&vf);
}

}  // namespace
