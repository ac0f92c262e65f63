#include "tests/decode/chained_seeks.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace decode_test
