#include "tests/decode/chained_seeks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/decode/decode_test_util.h"

namespace decode_test {

namespace {

// A straight decode with the link of every frame.
struct ChainDecode {
    std::vector<int64_t> starts;  // first frame of each link, then the total
    std::vector<int> channels;
    std::vector<std::vector<float>> samples;  // per link, interleaved

    int link_of(int64_t frame) const {
        return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), frame) - starts.begin()) - 1;
    }
};

ChainDecode decode_straight(const std::string &file) {
    MemorySource source;
    source.bytes = file;
    ov_file vf;
    ChainDecode d;
    if (open_memory(&source, &vf) != 0) return d;
    int64_t frames = 0;
    for (;;) {
        float **pcm = nullptr;
        int link = -1;
        const long got = ov_read_float(&vf, &pcm, 1000, &link);
        if (got == MELOD_HOLE) continue;
        if (got <= 0) break;
        while (static_cast<int>(d.samples.size()) <= link) {
            d.starts.push_back(frames);
            d.channels.push_back(ov_info(&vf, -1)->channels);
            d.samples.emplace_back();
        }
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < d.channels[link]; ++c) d.samples[link].push_back(pcm[c][i]);
        }
        frames += got;
    }
    d.starts.push_back(frames);
    ov_clear(&vf);
    return d;
}

int64_t target_of(const ChainDecode &d, const SeekCase &c) {
    if (c.link < 0) return d.starts.back() + c.offset;
    return c.offset >= 0 ? d.starts[c.link] + c.offset : d.starts[c.link + 1] + c.offset;
}

const char *kind_name(SeekKind kind) {
    switch (kind) {
    case SeekKind::pcm: return "pcm";
    case SeekKind::time: return "time";
    case SeekKind::pcm_lap: return "pcm lap";
    case SeekKind::time_lap: return "time lap";
    }
    return "?";
}

// A time whose conversion lands on `target`: half a sample past it, from
// the start time of its link.
double time_of(ov_file *vf, const ChainDecode &d, int64_t target) {
    const int link = std::min(d.link_of(target), static_cast<int>(d.channels.size()) - 1);
    double seconds = 0;
    for (int i = 0; i < link; ++i) seconds += ov_time_total(vf, i);
    return seconds + (static_cast<double>(target - d.starts[link]) + 0.5) / ov_info(vf, link)->rate;
}

int run_seek(ov_file *vf, const ChainDecode &d, SeekKind kind, int64_t target) {
    switch (kind) {
    case SeekKind::pcm: return ov_pcm_seek(vf, target);
    case SeekKind::time: return ov_time_seek(vf, time_of(vf, d, target));
#if !MELOD_TUNED
    case SeekKind::pcm_lap: return ov_pcm_seek_lap(vf, target);
    case SeekKind::time_lap: return ov_time_seek_lap(vf, time_of(vf, d, target));
#else
    default: break;
#endif
    }
    return MELOD_EINVAL;
}

}  // namespace

const std::vector<std::vector<LinkSpec>> &seek_chains() {
    // Long blocks of 512, 2048 and 1024 samples (the tuned build codes 8 kHz
    // with 1024), of 256 and 2048 then 512, of 1024 then 2048 then 512.
    static const std::vector<std::vector<LinkSpec>> chains = {
        {{1, 8000, -0.1f, 0.6}, {2, 44100, 0.3f, 0.5}, {3, 22050, 0.5f, 0.5}},
        {{2, 44100, 0.1f, 0.4}, {1, 11025, 0.0f, 0.7}, {4, 48000, 0.4f, 0.4}},
        {{1, 22050, -0.1f, 0.5}, {2, 32000, 0.6f, 0.4}, {2, 8000, -0.1f, 0.6}},
    };
    return chains;
}

std::vector<SeekCase> seek_cases(int links, const std::vector<SeekKind> &kinds) {
    // From a link's start and from its end (-1 is the link's last sample);
    // 600, 2700 and -450 fall on the last samples before a packet boundary
    // in the links coded with long blocks after a link of shorter ones.
    static const int64_t offsets[] = {0, 600, 2700, -450, -2, -1};
    std::vector<SeekCase> cases;
    // Visit the links out of order so that seeks go back and forth.
    for (int k = 0; k < links; ++k) {
        const int link = (2 * k + 1) % links;
        for (int64_t offset : offsets) cases.push_back({SeekKind::pcm, link, offset});
    }
    cases.push_back({SeekKind::pcm, -1, -1});  // the file's last sample
    cases.push_back({SeekKind::pcm, -1, 0});   // its end
    for (size_t i = 0; i < cases.size(); ++i) cases[i].kind = kinds[i % kinds.size()];
    cases.back().kind = SeekKind::pcm;  // a time seek cannot name the end exactly
    return cases;
}

std::string encode_chain(const std::vector<LinkSpec> &links) {
    std::string file;
    for (size_t i = 0; i < links.size(); ++i) {
        const LinkSpec &l = links[i];
        const std::string link = encode_clip(l.channels, l.rate, l.quality, l.seconds, 500 + static_cast<int>(i));
        if (link.empty()) return {};
        file += link;
    }
    return file;
}

void check_chained_seeks(const std::string &file, const std::vector<LinkSpec> &links,
                         const std::vector<SeekCase> &cases) {
    const ChainDecode d = decode_straight(file);
    ASSERT_EQ(d.samples.size(), links.size());
    MemorySource source;
    source.bytes = file;
    ov_file vf;
    ASSERT_EQ(open_memory(&source, &vf), 0);
    ASSERT_EQ(ov_streams(&vf), static_cast<long>(links.size()));
    for (size_t i = 0; i < links.size(); ++i) {
        const int64_t expected = static_cast<int64_t>(links[i].seconds * links[i].rate);
        EXPECT_EQ(d.starts[i + 1] - d.starts[i], expected) << "straight decode of link " << i;
        EXPECT_EQ(ov_pcm_total(&vf, static_cast<int>(i)), expected) << "length of link " << i;
    }
    const int64_t total = d.starts.back();
    ASSERT_EQ(ov_pcm_total(&vf, -1), total);

    for (const SeekCase &c : cases) {
        const int64_t target = target_of(d, c);
        SCOPED_TRACE(testing::Message() << kind_name(c.kind) << " seek to " << target << " (link " << c.link
                                        << ", offset " << c.offset << ", total " << total << ")");
        const bool lap = c.kind == SeekKind::pcm_lap || c.kind == SeekKind::time_lap;
        int fade = 0;
        if (lap) {
            const int from = std::max(0, std::min(d.link_of(ov_pcm_tell(&vf)), static_cast<int>(links.size()) - 1));
            const int to = std::min(d.link_of(target), static_cast<int>(links.size()) - 1);
            fade = std::max(vorbis_info_blocksize(ov_info(&vf, from), 0), vorbis_info_blocksize(ov_info(&vf, to), 0)) / 2;
        }
        ASSERT_EQ(run_seek(&vf, d, c.kind, target), 0);
        EXPECT_EQ(ov_pcm_tell(&vf), target);
        if (ov_pcm_tell(&vf) != target) continue;
        int64_t at = target;
        while (at < std::min(total, target + 1500)) {
            float **pcm = nullptr;
            int link = -1;
            const long got = ov_read_float(&vf, &pcm, 500, &link);
            ASSERT_GT(got, 0) << "read at " << at;
            const int expected_link = d.link_of(at);
            ASSERT_EQ(link, expected_link) << "read at " << at;
            const int channels = d.channels[link];
            ASSERT_EQ(ov_info(&vf, -1)->channels, channels);
            for (long i = 0; i < got && at < d.starts[link + 1]; ++i, ++at) {
                if (at - target < fade) continue;
                const int64_t frame = at - d.starts[link];
                for (int ch = 0; ch < channels; ++ch) {
                    ASSERT_EQ(pcm[ch][i], d.samples[link][frame * channels + ch])
                        << "frame " << at << " channel " << ch;
                }
            }
            ASSERT_EQ(ov_pcm_tell(&vf), at);
        }
        if (target == total) {
            float **pcm = nullptr;
            EXPECT_EQ(ov_read_float(&vf, &pcm, 500, nullptr), 0);
            EXPECT_EQ(ov_pcm_tell(&vf), total);
        }
    }
    ov_clear(&vf);
}

namespace {

// Channel 0 of everything read from the current position up to the first
// result that is not a sample count (returned in *stop, holes aside).
std::vector<float> read_channel0_until_stop(ov_file *vf, long *stop, int *last_link) {
    std::vector<float> out;
    for (int calls = 0; calls < 100000; ++calls) {
        float **pcm = nullptr;
        const long got = ov_read_float(vf, &pcm, 700, last_link);
        if (got == MELOD_HOLE) continue;
        if (got <= 0) {
            *stop = got;
            return out;
        }
        out.insert(out.end(), pcm[0], pcm[0] + got);
    }
    *stop = 1;
    return out;
}

std::vector<float> decode_channel0(const std::string &file) {
    MemorySource source;
    source.bytes = file;
    ov_file vf;
    if (open_memory(&source, &vf) != 0) return {};
    long stop = 0;
    int link = -1;
    std::vector<float> out = read_channel0_until_stop(&vf, &stop, &link);
    ov_clear(&vf);
    return stop == 0 ? out : std::vector<float>{};
}

// The pages of a stream from its first page with a granule position above
// 0 on: the stream without its header pages.
std::string audio_pages(const std::string &stream) {
    const auto *b = reinterpret_cast<const unsigned char *>(stream.data());
    size_t at = 0;
    while (at + 27 <= stream.size() && stream.compare(at, 4, "OggS") == 0) {
        int64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | b[at + 6 + i];
        if (granule > 0) break;
        size_t body = 0;
        for (int i = 0; i < b[at + 26]; ++i) body += b[at + 27 + i];
        at += 27 + b[at + 26] + body;
    }
    return stream.substr(at);
}

}  // namespace

void check_seeks_past_a_reused_serial(const std::vector<SeekKind> &kinds) {
    // Mono 22.05 kHz for one second, then stereo 44.1 kHz for 0.75 s on the
    // same serial number, then a link of its own.
    const std::string a = encode_clip(1, 22050, 0.1f, 1.0, 900);
    const std::string b = encode_clip(2, 44100, 0.5f, 0.75, 900);
    const std::string c = encode_clip(1, 11025, 0.2f, 0.5, 901);
    const std::vector<float> pa = decode_channel0(a), pc = decode_channel0(c);
    ASSERT_EQ(pa.size(), 22050u);
    ASSERT_EQ(pc.size(), 5512u);
    const int64_t first_end = static_cast<int64_t>(pa.size());
    const std::string b_audio = audio_pages(b);
    ASSERT_LT(b_audio.size(), b.size());

    for (int variant = 0; variant < 4; ++variant) {
        const bool read_first = variant & 1;
        const std::string &second = variant & 2 ? b_audio : b;
        SCOPED_TRACE(testing::Message() << (variant & 2 ? "audio pages after the last page" : "new headers")
                                        << (read_first ? ", after reading through" : ", freshly opened"));
        MemorySource source;
        source.bytes = a + second + c;
        ov_file vf;
        ASSERT_EQ(open_memory(&source, &vf), 0);
        ASSERT_EQ(ov_streams(&vf), 2);
        // The link's length comes from the second stream's last page.
        const int64_t listed = ov_pcm_total(&vf, 0);
        ASSERT_EQ(listed, 33075);
        long stop;
        int link;
        if (read_first) read_channel0_until_stop(&vf, &stop, &link);

        // 100 samples before the first stream's end first: a seek there from
        // the start used to land in the second stream.
        const int64_t targets[] = {first_end - 100, 0, 7000, first_end - 1, first_end, first_end + 1,
                                   listed - 1000, listed - 1};
        const size_t runs = std::size(targets) * (kinds.size() + 1);
        for (size_t run = 0; run < runs; ++run) {
            const int64_t target = targets[run % std::size(targets)];
            const bool page = run % (kinds.size() + 1) == kinds.size();
            const SeekKind kind = page ? SeekKind::pcm : kinds[run % (kinds.size() + 1)];
            SCOPED_TRACE(testing::Message() << (page ? "page" : kind_name(kind)) << " seek to " << target);
            const double seconds = (static_cast<double>(target) + 0.5) / 22050;
            int result = MELOD_EINVAL;
            switch (page ? SeekKind::pcm : kind) {
            case SeekKind::pcm: result = page ? ov_pcm_seek_page(&vf, target) : ov_pcm_seek(&vf, target); break;
            case SeekKind::time: result = ov_time_seek(&vf, seconds); break;
#if !MELOD_TUNED
            case SeekKind::pcm_lap: result = ov_pcm_seek_lap(&vf, target); break;
            case SeekKind::time_lap: result = ov_time_seek_lap(&vf, seconds); break;
#else
            default: break;
#endif
            }
            if (target > first_end) {
                // Only the second stream has samples there; reading goes on
                // as from the first stream's end.
                EXPECT_EQ(result, MELOD_EBADLINK);
                EXPECT_TRUE(read_channel0_until_stop(&vf, &stop, &link).empty());
                EXPECT_EQ(stop, MELOD_EBADLINK);
                EXPECT_TRUE(read_channel0_until_stop(&vf, &stop, &link) == pc);
                continue;
            }
            const bool lap = !page && (kind == SeekKind::pcm_lap || kind == SeekKind::time_lap);
            if (lap && target == first_end) {
                EXPECT_EQ(result, MELOD_EOF);  // no samples there to fade into, as at a file's end
                continue;
            }
            ASSERT_EQ(result, 0);
            const int64_t position = ov_pcm_tell(&vf);
            if (page) {
                EXPECT_LE(position, target);
            } else {
                EXPECT_EQ(position, target);
            }
            ASSERT_GE(position, 0);
            const size_t fade = lap ? static_cast<size_t>(vorbis_info_blocksize(ov_info(&vf, 0), 0) / 2) : 0;
            const std::vector<float> tail = read_channel0_until_stop(&vf, &stop, &link);
            EXPECT_EQ(stop, MELOD_EBADLINK);
            ASSERT_EQ(static_cast<int64_t>(tail.size()), first_end - position);
            for (size_t i = std::min(fade, tail.size()); i < tail.size(); ++i) {
                ASSERT_EQ(tail[i], pa[static_cast<size_t>(position) + i]) << "frame " << position + static_cast<int64_t>(i);
            }
            EXPECT_TRUE(read_channel0_until_stop(&vf, &stop, &link) == pc);
            EXPECT_EQ(stop, 0);
            EXPECT_EQ(link, 1);
        }

        // By bytes into the middle of the second stream: nothing of it plays.
        ASSERT_EQ(ov_raw_seek(&vf, static_cast<int64_t>(a.size() + second.size() / 2)), 0);
        EXPECT_TRUE(read_channel0_until_stop(&vf, &stop, &link).empty());
        EXPECT_EQ(stop, MELOD_EBADLINK);
        EXPECT_TRUE(read_channel0_until_stop(&vf, &stop, &link) == pc);
        ov_clear(&vf);
    }
}

}  // namespace decode_test
