// Coupled streams of two equal channels: the angle channel is all zeros, so
// the second channel should cost little beside the first (its floor and the
// class words).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "melod/encode.h"
#include "tools/music_clip/music_clip.h"

namespace {

// Audio packet bytes of `channels` copies of the clip's left channel in
// quality mode.
long audio_bytes(const std::vector<float> &mono, int channels, float quality) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, 44100, quality) != 0) {
        vorbis_info_clear(&vi);
        return -1;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp v;
    vorbis_block vb;
    vorbis_analysis_init(&v, &vi);
    vorbis_block_init(&v, &vb);
    ogg_packet header[3];
    vorbis_analysis_headerout(&v, &vc, &header[0], &header[1], &header[2]);
    long bytes = 0;
    const long frames = static_cast<long>(mono.size());
    bool done = false;
    for (long t = 0; !done; t += 1024) {
        const int n = static_cast<int>(std::min<long>(1024, frames - t));
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&v, n);
            for (int c = 0; c < channels; ++c) std::copy_n(mono.data() + t, n, buffer[c]);
        }
        vorbis_analysis_wrote(&v, std::max(n, 0));
        while (vorbis_analysis_blockout(&v, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&v, &op) == 1) {
                bytes += op.packet_bytes;
                if (op.packet_eos) done = true;
            }
        }
        if (n <= 0 && !done) break;
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&v);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return bytes;
}

TEST(DualMono, SecondChannelCostsLittle) {
    const long frames = 44100 * 8;
    const std::vector<float> stereo = music_clip::render(frames, 44100);
    std::vector<float> left(frames);
    for (long i = 0; i < frames; ++i) left[i] = stereo[2 * i];
    for (float q : {0.2f, 0.5f, 0.7f, 0.9f}) {
        const long one = audio_bytes(left, 1, q);
        const long two = audio_bytes(left, 2, q);
        ASSERT_GT(one, 0);
        ASSERT_GT(two, 0);
        // Any-angle classes alone cost 1.4-1.7 times the mono stream here.
        EXPECT_LT(two, 1.35 * one) << "quality " << q;
    }
}

}  // namespace
