// Cross-lapping: seeks that fade the signal at the old position into the
// new one over one short half-window, and the splice of two open sources.
#include "codec/core/profile.h"

#if !MELOD_TUNED

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/decode/decoder_state.h"
#include "codec/decode/file_internal.h"

namespace melod {

namespace {

using lap_buffers = std::vector<std::vector<float>>;

// The n samples per channel that follow the current position; the samples
// taken count as read.
void collect_lap(ov_file *vf, const vorbis_info *vi, lap_buffers *lap, int n) {
    // Starting from zeros means that a source or link which ends early leaves silence in the rest
    // of the lap, and the fade can still read n samples of each channel.
    lap->assign(vi->channels, std::vector<float>(n, 0.0f));
    int count = 0;
    while (count < n) {
        float **pcm = nullptr;
        const int ready = vf->ready_state == kInitSet ? vorbis_synthesis_pcmout(&vf->dsp, &pcm) : 0;
        if (ready > 0) {
            const int take = std::min(ready, n - count);
            for (int c = 0; c < vi->channels; ++c) {
                std::copy(pcm[c], pcm[c] + take, (*lap)[c].begin() + count);
            }
            // Marks the copied samples as read, so the next vorbis_synthesis_pcmout hands out
            // those after them and pcm_offset stays in step.
            vorbis_synthesis_read(&vf->dsp, take);
            vf->pcm_offset += take;
            count += take;
            continue;
        }
        // Without spanning, the end of the link ends the collection as well, so samples of a link
        // with another channel count cannot get in. Other results, a gap in the data included, go
        // round again.
        if (decode_next_packet(vf, false) == MELOD_EOF) break;
    }
    if (count < n && vf->ready_state == kInitSet) {
        // The decodable remainder: the pending half of the last block.
        float **pcm = nullptr;
        const int available = vorbis_synthesis_lapout(&vf->dsp, &pcm);
        const int take = std::min(available, n - count);
        for (int c = 0; take > 0 && c < vi->channels; ++c) {
            std::copy(pcm[c], pcm[c] + take, (*lap)[c].begin() + count);
        }
    }
}

// Fades the collected lap into the new position's overlap region.
void crossfade_lap(float **pcm, const lap_buffers &lap, int size1, int size2, int ch1, int ch2,
                   const float *w1, const float *w2) {
    // The shorter half-window sets the length of the fade, and its own window sets the shape: with
    // sizes 128 and 512, 128 samples are faded with w1.
    const int n = size1 > size2 ? size2 : size1;
    const float *w = size1 > size2 ? w2 : w1;
    const int shared = std::min(ch1, ch2);
    for (int c = 0; c < shared; ++c) {
        for (int i = 0; i < n; ++i) {
            // The squared window is the weight of the new signal and the remainder that of the
            // old, so the two add up to 1. For w = 0.6 the sample becomes 0.36 new + 0.64 old.
            const float a = w[i] * w[i];
            pcm[c][i] = pcm[c][i] * a + lap[c][i] * (1.0f - a);
        }
    }
    // Channels that only the new position has fade in from silence; surplus old channels are
    // dropped.
    for (int c = ch1; c < ch2; ++c) {
        for (int i = 0; i < n; ++i) pcm[c][i] *= w[i] * w[i];
    }
}

// Half the short block of the link in use, in output samples.
int lap_size(const vorbis_info *vi, int hs) { return vorbis_info_blocksize(const_cast<vorbis_info *>(vi), 0) >> (1 + hs); }

// Collects the old signal, seeks, decodes until the new position has samples, then fades in place
// in the decoder's buffers, so that the next read returns the blended samples. A failing step
// returns its code and no fade is made.
template <typename Seek, typename Position>
int lapping_seek(ov_file *vf, Seek seek, Position pos) {
    if (!vf || vf->ready_state < kOpened) return MELOD_EINVAL;
    int result = ensure_decoder(vf);
    if (result) return result;
    // Channels, size and window of the old position are taken before the seek, which may end in a
    // link with other settings.
    const vorbis_info *info1 = ov_info(vf, -1);
    const int hs = ov_halfrate_p(vf);
    const int ch1 = info1->channels;
    // A short block of 256 gives 128 samples, or 64 at half rate.
    const int size1 = lap_size(info1, hs);
    const float *w1 = dsp_window(&vf->dsp, 0);
    lap_buffers lap;
    collect_lap(vf, info1, &lap, size1);

    result = seek(vf, pos);
    if (result) return result;
    result = ensure_samples(vf);
    if (result) return result;

    const vorbis_info *info2 = ov_info(vf, -1);
    const int ch2 = info2->channels;
    const int size2 = lap_size(info2, hs);
    const float *w2 = dsp_window(&vf->dsp, 0);
    float **pcm = nullptr;
    vorbis_synthesis_lapout(&vf->dsp, &pcm);
    crossfade_lap(pcm, lap, size1, size2, ch1, ch2, w1, w2);
    return 0;
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API int ov_raw_seek_lap(ov_file *vf, int64_t pos) { return melod::lapping_seek(vf, ov_raw_seek, pos); }

MELOD_API int ov_pcm_seek_lap(ov_file *vf, int64_t pos) { return melod::lapping_seek(vf, ov_pcm_seek, pos); }

MELOD_API int ov_pcm_seek_page_lap(ov_file *vf, int64_t pos) {
    return melod::lapping_seek(vf, ov_pcm_seek_page, pos);
}

MELOD_API int ov_time_seek_lap(ov_file *vf, double seconds) {
    return melod::lapping_seek(vf, ov_time_seek, seconds);
}

MELOD_API int ov_time_seek_page_lap(ov_file *vf, double seconds) {
    return melod::lapping_seek(vf, ov_time_seek_page, seconds);
}

// Samples taken from the first source count as read there, while those of the second are changed
// in place and remain to be read.
MELOD_API int ov_crosslap(ov_file *first, ov_file *second) {
    using namespace melod;
    if (!first || !second) return MELOD_EINVAL;
    if (first == second) return 0;
    if (first->ready_state < kOpened || second->ready_state < kOpened) return MELOD_EINVAL;
    // The first source needs only a decoder here, since collect_lap decodes what it lacks; the
    // second must already have samples for the fade to work on.
    int result = ensure_decoder(first);
    if (result) return result;
    result = ensure_samples(second);
    if (result) return result;

    const vorbis_info *info1 = ov_info(first, -1);
    const vorbis_info *info2 = ov_info(second, -1);
    const int size1 = lap_size(info1, ov_halfrate_p(first));
    const int size2 = lap_size(info2, ov_halfrate_p(second));
    const float *w1 = dsp_window(&first->dsp, 0);
    const float *w2 = dsp_window(&second->dsp, 0);
    lap_buffers lap;
    collect_lap(first, info1, &lap, size1);

    float **pcm = nullptr;
    const int available = vorbis_synthesis_lapout(&second->dsp, &pcm);
    // Diagnostic dump of the second source's overlap region.
    const int dumped = std::min(2 * size1, available);
    // Runs before the crossfade, so it shows the region as decoded, and only as far as
    // vorbis_synthesis_lapout reported samples.
    _analysis_output_always("pcmL", 0, pcm[0], dumped, 0, 0, 0);
    if (info2->channels >= 2) _analysis_output_always("pcmR", 0, pcm[1], dumped, 0, 0, 0);

    crossfade_lap(pcm, lap, size1, size2, info1->channels, info2->channels, w1, w2);
    return 0;
}

}  // extern "C"

#endif
