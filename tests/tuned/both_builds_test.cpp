// The two codec builds side by side, loaded as the program loads them (the
// shared library files of the build folder, every function resolved by
// name): the requests they answer differently, every setup template encoding
// in both, identical pages for identical packets and identical bitrate
// levels for identical blocks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/core/backend.h"
#include "melod/codec.h"
#include "melod/encode.h"
#include "melod/file.h"
#include "melod/ogg.h"
#include "tests/support/test_support.h"

namespace {

// One build's functions, looked up by name in its own file.
struct Build {
    std::string name;
    void *handle = nullptr;

// Inside the struct the bare name means the member itself, so the leading :: is needed to reach
// the header's declaration. Each pointer takes its type from there and follows a changed signature
// by itself.
#define MELOD_FN(f) decltype(&::f) f = nullptr;
// This one list drives both the declarations here and the lookups in the constructor, so a
// function added to it is declared and bound together. The names must match the exported symbols
// letter for letter.
#define MELOD_FUNCTIONS(X)                                                                        \
    X(vorbis_info_init) X(vorbis_info_clear) X(vorbis_encode_setup_vbr) X(vorbis_encode_setup_managed) \
    X(vorbis_encode_setup_init) X(vorbis_analysis_init) X(vorbis_block_init) X(vorbis_block_clear)   \
    X(vorbis_dsp_clear) X(vorbis_comment_init) X(vorbis_comment_clear) X(vorbis_analysis_headerout)  \
    X(vorbis_analysis_buffer) X(vorbis_analysis_wrote) X(vorbis_analysis_blockout) X(vorbis_analysis) \
    X(vorbis_bitrate_addblock) X(vorbis_bitrate_flushpacket) X(ogg_stream_init) X(ogg_stream_packetin) \
    X(ogg_stream_pageout) X(ogg_stream_flush) X(ogg_stream_clear) X(oggpack_reset) X(oggpack_write)  \
    X(ov_open) X(ov_clear) X(ov_pcm_total) X(ov_read_float) X(ov_pcm_seek) X(ov_pcm_tell)
    MELOD_FUNCTIONS(MELOD_FN)
#undef MELOD_FN

    explicit Build(const std::string &file) : name(file) {
        // Both libraries export the same names. RTLD_LOCAL keeps the symbols of the one loaded
        // first from being used to resolve references in the second, and RTLD_NOW reports
        // unresolved functions here instead of in the middle of a test. On failure the handle and
        // all pointers stay null.
        handle = dlopen((testing_support::build_dir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
// The lookup goes through this object's own handle, so the same name yields a different function
// for each Build.
#define MELOD_BIND(f) f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f));
        MELOD_FUNCTIONS(MELOD_BIND)
#undef MELOD_BIND
    }
    ~Build() {
        if (handle) dlclose(handle);
    }
    bool ok() const { return handle != nullptr; }
};

struct Builds {
    Build reference{"libmelod101.so"};
    Build tuned{"libkestrel.so"};
};

// The libraries are loaded on the first call and shared by all tests after that. They stay open
// until static objects are destroyed at exit, so function pointers taken from them remain valid
// during every test.
Builds &builds() {
    static Builds b;
    return b;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// leave the test body itself before a null function pointer is called.
#define REQUIRE_BUILDS()                                                              \
    do {                                                                              \
        if (!builds().reference.ok() || !builds().tuned.ok()) GTEST_SKIP() << "both builds are needed"; \
    } while (0)

struct Request {
    long channels, rate;
    double value;  // quality, or nominal bits/s when managed
    bool managed;
};

// Runs the two-step setup and returns the first nonzero code; the second step runs only if the
// first succeeded. The info is initialised before anything can fail, so it can be cleared after an
// error too. In managed mode the -1 arguments leave the maximum and minimum rates unset, and only
// the nominal rate is requested.
int setup(const Build &b, vorbis_info *vi, const Request &r) {
    b.vorbis_info_init(vi);
    const int rc = r.managed ? b.vorbis_encode_setup_managed(vi, r.channels, r.rate, -1, static_cast<long>(r.value), -1)
                             : b.vorbis_encode_setup_vbr(vi, r.channels, r.rate, static_cast<float>(r.value));
    return rc ? rc : b.vorbis_encode_setup_init(vi);
}

// The signal depends only on channel, time and rate, so both builds encode identical input. It
// mixes a low tone (220 Hz in channel 0, 330 Hz in channel 1), a tone at 0.3 of the sample rate,
// which stays below half the rate whatever the rate is, and a little noise. The peak is at most
// 0.3 + 0.1 + 0.025 = 0.425, so nothing clips.
float sample(int c, long t, long rate) {
    const double s = double(t) / rate;
    uint32_t h = static_cast<uint32_t>(t * 2654435761u + c * 40503u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    // Sixteen bits of the hash become a value from -0.5 up to just below 0.5. Hashing the position
    // instead of drawing from a generator makes the noise independent of the order in which
    // samples are requested.
    const double noise = ((h >> 8) & 0xffff) / 65536.0 - 0.5;
    return static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 110 * c) * s) +
                              0.1 * std::sin(2 * M_PI * 0.3 * rate * s) + 0.05 * noise);
}

// Encodes `frames` frames through the build's encoding interface (the
// program's loop) and returns the pages.
std::string encode(const Build &b, const Request &r, long frames, int *rc) {
    vorbis_info vi;
    *rc = setup(b, &vi, r);
    std::string out;
    // A refused request gives an empty string with the code in *rc; nothing beyond the info has
    // been set up yet, so only that is cleared.
    if (*rc) {
        b.vorbis_info_clear(&vi);
        return out;
    }
    vorbis_dsp vd{};
    vorbis_block vb{};
    vorbis_comment vc;
    ogg_stream os;
    ogg_page og;
    ogg_packet id, comment, books, op;
    b.vorbis_analysis_init(&vd, &vi);
    b.vorbis_block_init(&vd, &vb);
    b.vorbis_comment_init(&vc);
    b.ogg_stream_init(&os, 1234);
    b.vorbis_analysis_headerout(&vd, &vc, &id, &comment, &books);
    // Flushing after each header packet ends its page there, so the first audio packet starts on a
    // fresh page as the Ogg mapping of Vorbis demands. The inner loop is needed because a large
    // header can fill more than one page.
    for (ogg_packet *p : {&id, &comment, &books}) {
        b.ogg_stream_packetin(&os, p);
        while (b.ogg_stream_flush(&os, &og)) {
            out.append(reinterpret_cast<char *>(og.page_header), og.page_header_len);
            out.append(reinterpret_cast<char *>(og.page_body), og.page_body_len);
        }
    }
    long done = 0;
    bool eos = false;
    while (!eos) {
        // Once all frames are written n becomes 0, and passing 0 to vorbis_analysis_wrote declares
        // the end of the input. For 22127 frames that is 21 rounds of 1024, one of 623 and then
        // the closing round of 0.
        const int n = static_cast<int>(std::min(1024L, frames - done));
        if (n > 0) {
            float **buf = b.vorbis_analysis_buffer(&vd, n);
            for (int c = 0; c < r.channels; ++c)
                for (int i = 0; i < n; ++i) buf[c][i] = sample(c, done + i, r.rate);
        }
        b.vorbis_analysis_wrote(&vd, n);
        done += n;
        // Each stage must be drained before the next input: a write can complete several blocks or
        // none, the bitrate manager can hold a packet back, and a packet may or may not complete a
        // page. vorbis_analysis gets a null packet because packets are collected from the bitrate
        // manager instead.
        while (b.vorbis_analysis_blockout(&vd, &vb) == 1) {
            b.vorbis_analysis(&vb, nullptr);
            b.vorbis_bitrate_addblock(&vb);
            while (b.vorbis_bitrate_flushpacket(&vd, &op)) {
                b.ogg_stream_packetin(&os, &op);
                while (b.ogg_stream_pageout(&os, &og)) {
                    out.append(reinterpret_cast<char *>(og.page_header), og.page_header_len);
                    out.append(reinterpret_cast<char *>(og.page_body), og.page_body_len);
                    // Byte 5 of an Ogg page header holds its flags, and the bit with value 4 marks
                    // the last page of the stream.
                    eos = og.page_header[5] & 4;
                }
            }
        }
        // After the closing round no further input can come, so without this exit a stream that
        // never delivered its last page would loop forever.
        if (n == 0 && !eos) break;
    }
    // Released in the reverse order of dependence: the block belongs to the analysis state, and
    // that state refers to the info, which therefore goes last.
    b.ogg_stream_clear(&os);
    b.vorbis_block_clear(&vb);
    b.vorbis_dsp_clear(&vd);
    b.vorbis_comment_clear(&vc);
    b.vorbis_info_clear(&vi);
    return out;
}

TEST(BothBuilds, RequestsAnsweredDifferently) {
    REQUIRE_BUILDS();
    const struct {
        const char *what;
        Request r;
        int reference_rc, tuned_rc;
    } cases[] = {
        {"8 kHz above quality 0", {2, 8000, 0.05, false}, 0, MELOD_EIMPL},
        {"8 kHz at quality 0.9", {1, 8000, 0.9, false}, 0, MELOD_EIMPL},
        {"8 kHz at the lowest quality", {1, 8000, -0.1, false}, 0, 0},
        {"7 kHz by bitrate", {1, 7000, 3000, true}, MELOD_EIMPL, 0},
        {"7 kHz at quality 0.5", {2, 7000, 0.5, false}, 0, MELOD_EIMPL},
        {"6 kHz by bitrate", {2, 6000, 8000, true}, MELOD_EIMPL, 0},
        {"5999 Hz by bitrate", {2, 5999, 8000, true}, MELOD_EIMPL, MELOD_EIMPL},
    };
    for (const auto &c : cases) {
        for (const Build *b : {&builds().reference, &builds().tuned}) {
            vorbis_info vi;
            // The expected code is picked by comparing addresses, so one table row serves both
            // builds.
            EXPECT_EQ(setup(*b, &vi, c.r), b == &builds().tuned ? c.tuned_rc : c.reference_rc)
                << c.what << " in " << b->name;
            b->vorbis_info_clear(&vi);
        }
    }
    const struct {
        Request r;
        int32_t reference, tuned;
    } nominal[] = {
        {{2, 44100, 1.0, false}, 499821, 519821},
        {{2, 44100, 0.4, false}, 128003, 128005},  // position 4.0001
        // 4 + 16000/26000 in the tuned build: the interpolated rate falls a
        // hair below 80000 and is truncated.
        {{2, 44100, 160000, true}, 160000, 159999},
    };
    for (const auto &c : nominal) {
        vorbis_info vi;
        // An assertion that stops the test, since the nominal rate means nothing after a failed
        // setup.
        ASSERT_EQ(setup(builds().reference, &vi, c.r), 0);
        EXPECT_EQ(vi.bitrate_nominal, c.reference);
        builds().reference.vorbis_info_clear(&vi);
        ASSERT_EQ(setup(builds().tuned, &vi, c.r), 0);
        EXPECT_EQ(vi.bitrate_nominal, c.tuned);
        builds().tuned.vorbis_info_clear(&vi);
    }
}

// One request per template row (as the tuned build numbers them; rows 15
// and 16 need quality 0 or below there, rows 21 and 22 a rate below 6 kHz),
// plus bitrate requests: each encodes in both builds into a stream that
// decodes back to the length put in.
TEST(BothBuilds, EveryTemplateEncodes) {
    REQUIRE_BUILDS();
    const std::string decoder = testing_support::build_dir() + "/melod-decode";
    const Request requests[] = {
        {2, 44100, 0.5, false},  {2, 44100, -0.1, false}, {1, 44100, 0.5, false}, {1, 44100, -0.1, false},
        {2, 32000, 0.5, false},  {2, 32000, -0.1, false}, {1, 32000, 0.5, false}, {1, 32000, -0.1, false},
        {2, 22050, 0.5, false},  {1, 22050, 0.5, false},  {2, 16000, 0.5, false}, {1, 16000, 0.5, false},
        {2, 11025, 0.5, false},  {1, 11025, 0.5, false},  {2, 8000, -0.1, false}, {1, 8000, -0.1, false},
        {2, 96000, 0.5, false},  {3, 96000, 0.5, false},  {2, 96000, -0.1, false}, {1, 96000, -0.1, false},
        {2, 5000, -0.1, false},  {1, 5000, -0.1, false},  {2, 44100, 160000, true}, {1, 22050, 40000, true},
        {2, 11025, 30000, true}, {1, 8000, 8000, true},
    };
    testing_support::TempDir dir;
    int index = 0;
    for (const Request &r : requests) {
        for (const Build *b : {&builds().reference, &builds().tuned}) {
            SCOPED_TRACE(testing::Message() << b->name << ": " << r.channels << " ch, " << r.rate << " Hz, "
                                            << (r.managed ? "bitrate " : "quality ") << r.value);
            // Half a second plus 77 frames is not a multiple of 1024 at any rate in the table, so
            // the last buffer is always partial and the stream end has to be trimmed to the exact
            // frame. At 8000 Hz it is 4077 frames.
            const long frames = r.rate / 2 + 77;
            int rc = 0;
            const std::string pages = encode(*b, r, frames, &rc);
            ASSERT_EQ(rc, 0);
            ASSERT_FALSE(pages.empty());
            // The decoder program is optional: without it the test still proves that both builds
            // encode, and only the round trip is left out.
            if (!testing_support::file_exists(decoder)) continue;
            const std::string ogg = dir.path() + "/t" + std::to_string(index++) + ".ogg";
            testing_support::write_file(ogg, pages);
            const auto run = testing_support::run_process({decoder, ogg, ogg + ".wav"});
            ASSERT_EQ(run.status, 0) << run.err;
            testing_support::WavData wav;
            ASSERT_TRUE(testing_support::parse_wav(testing_support::read_file(ogg + ".wav"), &wav));
            EXPECT_EQ(wav.channels, r.channels);
            // Samples are interleaved, so dividing by the channel count gives frames; the decoded
            // length must match exactly, with no padding.
            EXPECT_EQ(static_cast<long>(wav.samples.size()) / r.channels, frames);
        }
    }
}

// A packet sequence that exercises page cutting: tiny packets up to the
// segment limit, packets across the 4096-byte threshold, packets that are a
// whole multiple of 255 bytes, an empty one and one spanning several pages.
std::vector<std::string> packet_sequence() {
    std::vector<std::string> packets;
    uint32_t h = 12345;
    // The generator state is captured by reference and runs on across calls, so packets differ
    // from each other while the whole sequence is the same on every run.
    auto bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (char &c : s) c = static_cast<char>((h = h * 1103515245u + 12345u) >> 16);
        return s;
    };
    packets.push_back(bytes(30));
    // Sizes cycle through 0 to 6 bytes. Each such packet takes one segment and a page holds at
    // most 255 segments, so 300 of them overrun the limit long before the byte threshold matters.
    for (int i = 0; i < 300; ++i) packets.push_back(bytes(i % 7));
    // A packet of a whole multiple of 255 bytes needs an extra zero segment to end it. Thus 65025
    // bytes are 255 full segments plus the zero one, one more than a page can hold, and 70000
    // bytes take 275 segments.
    for (size_t n : {255u, 510u, 0u, 4095u, 4096u, 4097u, 70000u, 254u, 1u, 65025u, 65280u})
        packets.push_back(bytes(n));
    for (int i = 0; i < 40; ++i) packets.push_back(bytes(100 + 37 * i));
    return packets;
}

std::string frame(const Build &b, const std::vector<std::string> &packets) {
    ogg_stream os;
    ogg_page og;
    b.ogg_stream_init(&os, 0x1f2e3d4c);
    std::string out;
    // The page function is a parameter so that the same loop serves both pageout, which waits for
    // enough data, and flush, which forces out whatever is pending.
    auto take = [&](int (*f)(ogg_stream *, ogg_page *)) {
        while (f(&os, &og)) {
            out.append(reinterpret_cast<char *>(og.page_header), og.page_header_len);
            out.append(reinterpret_cast<char *>(og.page_body), og.page_body_len);
        }
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        // The packet structure wants a writable pointer, so the constant input is copied first;
        // the copy lives until packetin has returned.
        std::string data = packets[i];
        ogg_packet op{};
        op.packet_data = reinterpret_cast<unsigned char *>(data.data());
        op.packet_bytes = static_cast<int32_t>(data.size());
        op.packet_bos = i == 0;
        op.packet_eos = i + 1 == packets.size();
        // Packets 3, 8, 13 and so on carry -1 in place of a position, while packet 4 carries 4000.
        // This exercises how each build chooses the position written into a page header.
        op.packet_granule = i % 5 == 3 ? -1 : static_cast<int64_t>(i) * 1000;
        op.packet_number = static_cast<int64_t>(i);
        b.ogg_stream_packetin(&os, &op);
        // Packets 50, 147, 244 and 341 force a flush, which cuts pages at points the normal
        // thresholds would not choose.
        take(i % 97 == 50 ? b.ogg_stream_flush : b.ogg_stream_pageout);
    }
    take(b.ogg_stream_flush);
    b.ogg_stream_clear(&os);
    return out;
}

TEST(BothBuilds, SamePagesForTheSamePackets) {
    REQUIRE_BUILDS();
    const std::vector<std::string> packets = packet_sequence();
    const std::string reference = frame(builds().reference, packets);
    const std::string tuned = frame(builds().tuned, packets);
    // The packets add up to 247400 bytes, so this bound catches output that is empty or cut short
    // in both builds, which the equality check alone would accept.
    EXPECT_GT(reference.size(), 150000u);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the whole binary
    // strings.
    EXPECT_TRUE(reference == tuned) << "pages differ (" << reference.size() << " and " << tuned.size() << " bytes)";
}

// Managed streams whose blocks carry made-up level sizes (the same in both
// builds): the bitrate managers release the same level of every block.
std::vector<int32_t> released_sizes(const Build &b, const Request &r, long frames, std::vector<int> *blocks) {
    vorbis_info vi;
    if (setup(b, &vi, r)) return {};
    vorbis_dsp vd{};
    vorbis_block vb{};
    b.vorbis_analysis_init(&vd, &vi);
    b.vorbis_block_init(&vd, &vb);
    std::vector<int32_t> sizes;
    uint32_t h = 99;
    long done = 0;
    int block = 0;
    bool finished = false;
    while (!finished) {
        const int n = static_cast<int>(std::min(2048L, frames - done));
        if (n > 0) {
            float **buf = b.vorbis_analysis_buffer(&vd, n);
            for (int c = 0; c < r.channels; ++c) std::memset(buf[c], 0, sizeof(float) * n);
        }
        b.vorbis_analysis_wrote(&vd, n);
        done += n;
        while (b.vorbis_analysis_blockout(&vd, &vb) == 1) {
            // The test compares these lists before the sizes, because sizes can be matched one to
            // one only when both builds split the input into the same blocks.
            blocks->push_back(vb.cur_w);
            // The test writes through its own compiled view of block_internal into blocks of both
            // libraries, so the record must have the same layout in both at least as far as
            // blob_marks.
            melod::block_internal *bi = melod::internal_of(&vb);
            // vorbis_analysis is not called here; the loop below fills the packet buffer in its
            // place and so has to start from an empty one.
            b.oggpack_reset(&vb.pack);
            // Level k holds roughly k/7 of a block's share of the rate, with
            // a busy stretch in the middle of the stream.
            const int base = (block / 40) % 3 == 1 ? 900 : 250;
            uint32_t total = 0;
            for (int k = 0; k < 15; ++k) {
                h = h * 1664525u + 1013904223u;
                // The length grows with the level and varies by 1 to 40 bytes. Level 7 has 250 * 8
                // / 8 = 250 bytes plus that in a quiet stretch and 900 plus that in a busy one,
                // which covers blocks 40 to 79, 160 to 199 and so on.
                const uint32_t len = static_cast<uint32_t>(base * (k + 1) / 8 + (h >> 24) % 40 + 1);
                for (uint32_t j = 0; j < len; ++j) b.oggpack_write(&vb.pack, (h >> 8) & 0xff, 8);
                total += len;
                // Marks are running totals in bytes, so level k occupies the bytes from mark k-1
                // to mark k. They must be set before vorbis_bitrate_addblock below, which chooses
                // among the levels.
                bi->blob_marks[k] = total;
            }
            ++block;
            b.vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (b.vorbis_bitrate_flushpacket(&vd, &op)) {
                sizes.push_back(op.packet_bytes);
                finished |= op.packet_eos != 0;
            }
        }
        if (n == 0) break;
    }
    b.vorbis_block_clear(&vb);
    b.vorbis_dsp_clear(&vd);
    b.vorbis_info_clear(&vi);
    return sizes;
}

TEST(BothBuilds, SameLevelsForTheSameBlocks) {
    REQUIRE_BUILDS();
    const Request requests[] = {{2, 44100, 128000, true}, {1, 44100, 96000, true}};
    for (const Request &r : requests) {
        SCOPED_TRACE(testing::Message() << r.channels << " ch " << r.value << " bit/s");
        std::vector<int> ref_blocks, tuned_blocks;
        const std::vector<int32_t> ref = released_sizes(builds().reference, r, 44100 * 12, &ref_blocks);
        const std::vector<int32_t> tuned = released_sizes(builds().tuned, r, 44100 * 12, &tuned_blocks);
        ASSERT_EQ(ref_blocks, tuned_blocks);
        // Guards the use of ref[0] below and makes sure the run is long enough to reach several
        // quiet and busy stretches.
        ASSERT_GT(ref.size(), 200u);
        EXPECT_EQ(ref, tuned);
        // The made-up sizes push the manager away from the middle level.
        int32_t smallest = ref[0], largest = ref[0];
        for (int32_t s : ref) smallest = std::min(smallest, s), largest = std::max(largest, s);
        EXPECT_GT(largest, 3 * smallest);
    }
}

// The tuned build's file reader (the reference reader without the lapping
// and half-rate operations) reads the same samples from the same file, up to
// the rounding of its own window tables, and seeks alike.
std::vector<float> read_all(const Build &b, const std::string &path, int64_t *total, int64_t *after_seek) {
    std::vector<float> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    ov_file vf;
    // While opening has not succeeded the FILE still belongs to this function and is closed here.
    // The outputs are then left as the caller set them, and the empty result fails the caller's
    // length check.
    if (!f || b.ov_open(f, &vf, nullptr, 0) != 0) {
        if (f) std::fclose(f);
        return out;
    }
    *total = b.ov_pcm_total(&vf, -1);
    float **pcm = nullptr;
    int link = 0;
    long n;
    // The loop ends on 0 at the end of the file and on a negative error code alike; an early stop
    // shows up as a wrong length in the test. Only channel 0 is kept, so the vector's size equals
    // the number of frames.
    while ((n = b.ov_read_float(&vf, &pcm, 1000, &link)) > 0)
        for (long i = 0; i < n; ++i) out.push_back(pcm[0][i]);
    *after_seek = b.ov_pcm_seek(&vf, *total / 3) == 0 ? b.ov_pcm_tell(&vf) : -1;
    b.ov_clear(&vf);  // closes the file
    return out;
}

TEST(BothBuilds, FileReadersAgree) {
    REQUIRE_BUILDS();
    testing_support::TempDir dir;
    const Request r{2, 44100, 0.3, false};
    int rc = 0;
    const std::string path = dir.path() + "/in.ogg";
    // Both readers get the same file from the reference encoder, so any difference comes from
    // reading alone.
    testing_support::write_file(path, encode(builds().reference, r, 44100 * 2 + 123, &rc));
    ASSERT_EQ(rc, 0);
    int64_t ref_total = 0, tuned_total = 0, ref_seek = 0, tuned_seek = 0;
    const std::vector<float> ref = read_all(builds().reference, path, &ref_total, &ref_seek);
    const std::vector<float> tuned = read_all(builds().tuned, path, &tuned_total, &tuned_seek);
    EXPECT_EQ(ref_total, 44100 * 2 + 123);
    EXPECT_EQ(tuned_total, ref_total);
    // The length 88323 divides evenly by 3, so both readers must land exactly on frame 29441.
    EXPECT_EQ(tuned_seek, ref_total / 3);
    EXPECT_EQ(ref_seek, ref_total / 3);
    ASSERT_EQ(ref.size(), static_cast<size_t>(ref_total));
    // Equal lengths are asserted first because the loop below indexes both vectors with one
    // counter.
    ASSERT_EQ(tuned.size(), ref.size());
    float largest = 0;
    for (size_t i = 0; i < ref.size(); ++i) largest = std::max(largest, std::fabs(ref[i] - tuned[i]));
    // The bound is about a third of one 16-bit step, which is 1/32768 or roughly 3e-5.
    EXPECT_LT(largest, 1e-5f);
}

}  // namespace
