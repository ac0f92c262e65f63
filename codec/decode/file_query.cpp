// Queries of an open source: links, sizes, positions, bitrates and the
// half-rate switch.
#include <cmath>

#include "codec/decode/decoder_state.h"
#include "codec/decode/file_internal.h"

namespace melod {

namespace {

// A negative i passes, since callers take it to mean the whole source.
bool totals_available(const ov_file *vf, int i) {
    return vf && vf->ready_state >= kOpened && vf->seekable && i < vf->links;
}

// Each link has a pair in pcmlengths, its first granule position and then its length in samples,
// so link 2 has its length at entry 5.
double link_time(const ov_file *vf, int i) {
    return static_cast<double>(vf->pcmlengths[2 * i + 1]) / vf->infos[i].rate;
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API long ov_streams(ov_file *vf) { return vf ? vf->links : MELOD_EINVAL; }

MELOD_API long ov_seekable(ov_file *vf) { return vf ? vf->seekable : MELOD_EINVAL; }

MELOD_API long ov_serialnumber(ov_file *vf, int i) {
    if (!vf) return MELOD_EINVAL;
    // An index past the end falls back to the last link. On an unseekable source with one link, 3
    // becomes 0, then -1, and so yields the current serial number.
    if (i >= vf->links) return ov_serialnumber(vf, vf->links - 1);
    if (!vf->seekable && i >= 0) return ov_serialnumber(vf, -1);
    if (i < 0) return vf->current_serialno;
    return vf->serialnos[i];
}

MELOD_API vorbis_info *ov_info(ov_file *vf, int link) {
    if (!vf || !vf->infos) return nullptr;
    if (!vf->seekable) return vf->infos;
    // A negative link means the one being decoded, which is known only from kStreamSet on; before
    // that the first link stands in.
    if (link < 0) return vf->ready_state >= melod::kStreamSet ? vf->infos + vf->current_link : vf->infos;
    if (link >= vf->links) return nullptr;
    return vf->infos + link;
}

MELOD_API vorbis_comment *ov_comment(ov_file *vf, int link) {
    if (!vf || !vf->comments) return nullptr;
    if (!vf->seekable) return vf->comments;
    if (link < 0) {
        return vf->ready_state >= melod::kStreamSet ? vf->comments + vf->current_link : vf->comments;
    }
    if (link >= vf->links) return nullptr;
    return vf->comments + link;
}

MELOD_API int64_t ov_raw_total(ov_file *vf, int i) {
    if (!melod::totals_available(vf, i)) return MELOD_EINVAL;
    // Link i spans offsets[i] to offsets[i + 1], so the array needs one entry more than there are
    // links. The size includes the link's headers.
    if (i >= 0) return vf->offsets[i + 1] - vf->offsets[i];
    int64_t sum = 0;
    for (int j = 0; j < vf->links; ++j) sum += vf->offsets[j + 1] - vf->offsets[j];
    return sum;
}

MELOD_API int64_t ov_pcm_total(ov_file *vf, int i) {
    if (!melod::totals_available(vf, i)) return MELOD_EINVAL;
    if (i >= 0) return vf->pcmlengths[2 * i + 1];
    int64_t sum = 0;
    // Saturating addition keeps huge lengths from wrapping the sum to a negative value, which
    // callers would take for an error code.
    for (int j = 0; j < vf->links; ++j) sum = melod::add_saturated(sum, vf->pcmlengths[2 * j + 1]);
    return sum;
}

MELOD_API double ov_time_total(ov_file *vf, int i) {
    if (!melod::totals_available(vf, i)) return MELOD_EINVAL;
    if (i >= 0) return melod::link_time(vf, i);
    double sum = 0;
    for (int j = 0; j < vf->links; ++j) sum += melod::link_time(vf, j);
    return sum;
}

MELOD_API int64_t ov_raw_tell(ov_file *vf) {
    if (!vf || vf->ready_state < melod::kOpened) return MELOD_EINVAL;
    return vf->offset;
}

// The result can be -1 after a seek that established no position.
MELOD_API int64_t ov_pcm_tell(ov_file *vf) {
    if (!vf || vf->ready_state < melod::kOpened) return MELOD_EINVAL;
    return vf->pcm_offset;
}

MELOD_API double ov_time_tell(ov_file *vf) {
    if (!vf || vf->ready_state < melod::kOpened) return MELOD_EINVAL;
    if (!vf->seekable) return static_cast<double>(vf->pcm_offset) / vf->infos[0].rate;
    // Both totals start at the end of the source and shrink link by link until they mark the start
    // of the link holding the position. With 441000 samples at 44100 Hz followed by 480000 at
    // 48000 Hz, position 489000 stops at the second link: 10 s plus 48000 / 48000 gives 11 s.
    int64_t pcm_total = ov_pcm_total(vf, -1);
    double time_total = ov_time_total(vf, -1);
    int link = vf->links - 1;
    for (; link >= 0; --link) {
        pcm_total -= vf->pcmlengths[2 * link + 1];
        time_total -= ov_time_total(vf, link);
        if (vf->pcm_offset >= pcm_total) break;
    }
    // A position of -1 lies below every link start, so the loop runs out and the first link's rate
    // is used.
    if (link < 0) link = 0;
    return time_total + static_cast<double>(vf->pcm_offset - pcm_total) / vf->infos[link].rate;
}

MELOD_API long ov_bitrate(ov_file *vf, int i) {
    if (!vf || vf->ready_state < melod::kOpened || i >= vf->links) return MELOD_EINVAL;
    if (!vf->seekable) {
        const vorbis_info *vi = vf->infos;
        // Without seeking there are no sizes to measure, so the header's figures serve: the
        // nominal rate, else the mean of both bounds, else the upper bound alone.
        if (vi->bitrate_nominal > 0) return vi->bitrate_nominal;
        if (vi->bitrate_upper > 0) {
            if (vi->bitrate_lower > 0) return (vi->bitrate_upper + vi->bitrate_lower) / 2;
            return vi->bitrate_upper;
        }
        return MELOD_FALSE;
    }
    double bits = 0;
    double seconds;
    if (i < 0) {
        // Counting from dataoffsets leaves the link's headers out of the rate, unlike
        // ov_raw_total.
        for (int j = 0; j < vf->links; ++j) bits += (vf->offsets[j + 1] - vf->dataoffsets[j]) * 8.0;
        seconds = ov_time_total(vf, -1);
    } else {
        bits = (vf->offsets[i + 1] - vf->dataoffsets[i]) * 8.0;
        seconds = ov_time_total(vf, i);
    }
    // Adding 0.5 before the floor rounds to the nearest integer. The check below is written as a
    // negation so that NaN, from 0 / 0, fails it as well.
    const double rate = std::floor(bits / seconds + 0.5);
    // A link without length has no meaningful rate.
    if (!(rate >= -2147483648.0 && rate <= 2147483647.0)) return MELOD_FALSE;
    return static_cast<long>(rate);
}

// Averages over what was decoded since the previous call or seek, because reading the rate clears
// both counters; a second call straight after returns MELOD_FALSE. For example, 4096 bits over
// 1024 samples at 44100 Hz give 176400.
MELOD_API long ov_bitrate_instant(ov_file *vf) {
    if (!vf || vf->ready_state < melod::kOpened) return MELOD_EINVAL;
    if (vf->sample_track == 0) return MELOD_FALSE;
    const int link = vf->seekable ? vf->current_link : 0;
    const double rate = vf->bit_track / vf->sample_track * vf->infos[link].rate + 0.5;
    vf->bit_track = 0;
    vf->sample_track = 0;
    if (!(rate >= -2147483648.0 && rate <= 2147483647.0)) return MELOD_FALSE;
    return static_cast<long>(rate);
}

MELOD_API int ov_halfrate(ov_file *vf, int flag) {
    if (!vf || !vf->infos || !vf->seekable) return MELOD_EINVAL;
    // The running decoder goes first, as it was set up under the old setting.
    if (vf->ready_state >= melod::kStreamSet) melod::drop_decoder(vf);
    for (int i = 0; i < vf->links; ++i) {
        if (vorbis_synthesis_halfrate(vf->infos + i, flag) != 0) {
            // One refusal puts every link back to full rate, so links never end up with mixed
            // settings.
            for (int j = 0; j < vf->links; ++j) vorbis_synthesis_halfrate(vf->infos + j, 0);
            return MELOD_EINVAL;
        }
    }
    return 0;
}

MELOD_API int ov_halfrate_p(ov_file *vf) {
    if (!vf || !vf->infos) return MELOD_EINVAL;
    // The first link can answer for all, since ov_halfrate gives each link the same flag.
    return vorbis_synthesis_halfrate_p(vf->infos);
}

}  // extern "C"
