// Seeking: to a byte position, to a PCM position (page-granular and exact)
// and to a time.
#include <cmath>

#include "codec/decode/decoder_state.h"
#include "codec/decode/file_internal.h"

namespace melod {

namespace {

constexpr int64_t kNearTarget = 44100;

// Scans forward from the byte position for the first packet with a granule
// position, leaving the packets to be decoded in `stream`.
int scan_after_raw_seek(ov_file *vf) {
    ogg_stream scan;
    ogg_stream_init(&scan, vf->current_serialno);
    ogg_stream_reset(&scan);
    int64_t last_block = 0;
    int64_t accumulated = 0;
    bool eos_page = false;
    int result = 0;
    for (;;) {
        if (vf->ready_state >= kStreamSet) {
            ogg_packet packet;
            if (ogg_stream_packetout(&scan, &packet) > 0) {
                vorbis_info *vi = vf->infos + vf->current_link;
                if (!vi->setup) {
                    ogg_stream_packetout(&vf->stream, nullptr);
                    continue;
                }
                int64_t this_block = vorbis_packet_blocksize(vi, &packet);
                if (this_block < 0) {
                    ogg_stream_packetout(&vf->stream, nullptr);
                    this_block = 0;
                } else if (eos_page) {
                    ogg_stream_packetout(&vf->stream, nullptr);
                } else if (last_block) {
                    accumulated += (last_block + this_block) >> 2;
                }
                if (packet.packet_granule != -1) {
                    vf->pcm_offset =
                        granule_to_pcm(vf, vf->current_link, packet.packet_granule) - accumulated;
                    break;
                }
                last_block = this_block;
                continue;
            }
        }
        if (last_block) {
            vf->pcm_offset = -1;
            break;
        }
        ogg_page page;
        const int64_t from = vf->offset;
        const int64_t position = next_page(vf, &page, -1);
        if (position < 0) {
            vf->pcm_offset = ov_pcm_total(vf, -1);
            break;
        }
        if (vf->ready_state >= kStreamSet && ogg_page_serialno(&page) != vf->current_serialno) {
            drop_decoder(vf);
            ogg_stream_reset(&scan);
        }
        if (vf->ready_state < kStreamSet) {
            if (enter_link_of_page(vf, &page) != 0) {
                vf->pcm_offset = -1;
                drop_decoder(vf);
                result = MELOD_EBADLINK;
                break;
            }
            ogg_stream_reset_serialno(&scan, vf->current_serialno);
        }
        if (page_reopens_serial(vf, &page, position)) {
            // Another link on the same serial number: no position here, and
            // reading meets the page again.
            seek_to(vf, position);
            vf->pcm_offset = -1;
            break;
        }
        note_link_page(vf, from, position, &page);
        ogg_stream_pagein(&vf->stream, &page);
        ogg_stream_pagein(&scan, &page);
        eos_page = ogg_page_eos(&page) != 0;
    }
    ogg_stream_clear(&scan);
    vf->bit_track = 0;
    vf->sample_track = 0;
    return result;
}

// The link holding PCM position pos, and the first PCM position of that link.
int link_of_position(ov_file *vf, int64_t pos, int64_t *link_start) {
    int64_t total = ov_pcm_total(vf, -1);
    int link = vf->links - 1;
    for (; link > 0; --link) {
        total -= vf->pcmlengths[2 * link + 1];
        if (pos >= total) break;
    }
    if (link == 0) total = 0;
    *link_start = total;
    return link;
}

// Bisection over the bytes of the link's own stream for the last page whose
// granule position lies below the target; returns the byte position to start
// from, or a negative code. *reached tells whether a page at or above the
// target was met.
int64_t bisect_for_page(ov_file *vf, int link, int64_t target, bool *reached) {
    *reached = false;
    int64_t begin = vf->offsets[link];
    int64_t end = link_stream_end(vf)[link];
    int64_t begin_time = vf->pcmlengths[2 * link];
    int64_t end_time = add_saturated(begin_time, vf->pcmlengths[2 * link + 1]);
    int64_t best = begin;
    ogg_page page;
    while (begin < end) {
        int64_t probe;
        if (end - begin < kChunkSize || end_time <= begin_time) {
            probe = begin;
        } else {
            // Interpolate from the granule positions, backing off by a chunk
            // (in 128-bit arithmetic: crafted granule positions may be huge).
            const __int128 span = (static_cast<__int128>(target) - begin_time) * (end - begin);
            __int128 p = begin + span / (static_cast<__int128>(end_time) - begin_time) - kChunkSize;
            if (p > end) p = end;
            probe = p <= begin ? begin + 1 : static_cast<int64_t>(p);
        }
        seek_to(vf, probe);
        while (begin < end) {
            const int64_t found = vf->offset < end ? next_page(vf, &page, end - vf->offset) : -1;
            if (found == -128) return MELOD_EREAD;
            if (found < 0) {
                if (probe <= begin + 1) {
                    end = begin;  // the page at best is the one
                } else {
                    if (probe == 0) return found;
                    probe -= kChunkSize;
                    if (probe <= begin) probe = begin + 1;
                    seek_to(vf, probe);
                }
                continue;
            }
            const int64_t granule = page_granule(&page);
            if (granule == -1) continue;
            if (granule < target) {
                best = found;
                begin = vf->offset;
                begin_time = granule;
                if (static_cast<__int128>(target) - begin_time > kNearTarget) break;
                probe = begin;
                continue;
            }
            *reached = true;
            if (probe <= begin + 1) {
                end = begin;
            } else if (end == vf->offset) {
                end = found;
                probe -= kChunkSize;
                if (probe <= begin) probe = begin + 1;
                seek_to(vf, probe);
            } else {
                end = found;
                end_time = granule;
                break;
            }
        }
    }
    return best;
}

int seek_page_failed(ov_file *vf, int code) {
    vf->pcm_offset = -1;
    drop_decoder(vf);
    return code;
}

// The page to start from for the target, in the link's own stream: after
// each bisection the pages up to its choice are checked, and when they show
// that another stream on the serial begins there or before, the bisection
// runs again below it. -137 when a target lies beyond the link's own stream
// (only the stream that reuses the serial has samples there); the source is
// then left at that stream, so that reading goes on as it would reaching it.
int64_t find_start_page(ov_file *vf, int link, int64_t target) {
    for (;;) {
        bool reached;
        const int64_t best = bisect_for_page(vf, link, target, &reached);
        if (best < 0) return best;
        const int result = check_link_pages(vf, link, best);
        if (result < 0) return result;
        const int64_t stream_end = link_stream_end(vf)[link];
        if (stream_end <= best) continue;
        if (!reached && stream_end < vf->offsets[link + 1]) {
            seek_to(vf, stream_end);
            return MELOD_EBADLINK;
        }
        return best;
    }
}

// The link whose bytes hold the position.
int link_of_byte(const ov_file *vf, int64_t position) {
    int link = vf->links - 1;
    while (link > 0 && vf->offsets[link] > position) --link;
    return link;
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API int ov_raw_seek(ov_file *vf, int64_t pos) {
    using namespace melod;
    if (!vf || vf->ready_state < kOpened) return MELOD_EINVAL;
    if (!vf->seekable) return MELOD_ENOSEEK;
    if (pos < 0 || pos > vf->end) return MELOD_EINVAL;
    // Pages before the position may show that it lies in another stream on
    // the link's serial; the scan below then stops at that stream's pages.
    if (check_link_pages(vf, link_of_byte(vf, pos), pos - 1) < 0) return seek_page_failed(vf, MELOD_EREAD);
    vf->pcm_offset = -1;
    ogg_stream_reset_serialno(&vf->stream, vf->current_serialno);
    if (vf->ready_state == kInitSet) vorbis_synthesis_restart(&vf->dsp);
    seek_to(vf, pos);
    return scan_after_raw_seek(vf);
}

MELOD_API int ov_pcm_seek_page(ov_file *vf, int64_t pos) {
    using namespace melod;
    if (!vf || vf->ready_state < kOpened) return MELOD_EINVAL;
    const int64_t total = ov_pcm_total(vf, -1);
    if (!vf->seekable) return MELOD_ENOSEEK;
    if (pos < 0 || pos > total) return MELOD_EINVAL;

    int64_t link_start;
    const int link = link_of_position(vf, pos, &link_start);
    const int64_t target = pos - link_start + vf->pcmlengths[2 * link];
    const int64_t best = find_start_page(vf, link, target);
    if (best < 0) return seek_page_failed(vf, static_cast<int>(best));

    seek_to(vf, best);
    vf->pcm_offset = -1;
    ogg_page page;
    if (next_page(vf, &page, -1) < 0) return MELOD_EOF;
    if (link == vf->current_link && vf->ready_state >= kStreamSet) {
        if (vf->ready_state == kInitSet) vorbis_synthesis_restart(&vf->dsp);
    } else {
        drop_decoder(vf);
        vf->current_link = link;
        vf->current_serialno = ogg_page_serialno(&page);
        vf->ready_state = kStreamSet;
    }
    ogg_stream_reset_serialno(&vf->stream, vf->current_serialno);
    ogg_stream_pagein(&vf->stream, &page);

    for (;;) {
        ogg_packet packet;
        const int got = ogg_stream_packetpeek(&vf->stream, &packet);
        if (got == 0) {
            // No packet ends on this page: step back to a page where one
            // begins cleanly and seek there by bytes.
            seek_to(vf, best);
            for (;;) {
                const int64_t position = prev_page(vf, &page);
                if (position < 0) return seek_page_failed(vf, static_cast<int>(position));
                if (page_granule(&page) != -1 || !ogg_page_continued(&page)) {
                    return ov_raw_seek(vf, position);
                }
                vf->offset = position;
            }
        }
        if (got < 0) return seek_page_failed(vf, MELOD_EBADPACKET);
        if (packet.packet_granule != -1) {
            vf->pcm_offset = granule_to_pcm(vf, vf->current_link, packet.packet_granule);
            if (vf->pcm_offset > pos || pos > ov_pcm_total(vf, -1)) {
                return seek_page_failed(vf, MELOD_EFAULT);
            }
            vf->bit_track = 0;
            vf->sample_track = 0;
            return 0;
        }
        ogg_stream_packetout(&vf->stream, nullptr);
    }
}

MELOD_API int ov_pcm_seek(ov_file *vf, int64_t pos) {
    using namespace melod;
    int result = ov_pcm_seek_page(vf, pos);
    if (result < 0) return result;
    result = start_link_decoder(vf);
    if (result != 0) return result;

    // Track the positions of the packets that end before the overlap of pos
    // without decoding them. A packet is skipped only when even a long block
    // after it (of the link it belongs to) would end before pos.
    int64_t last_block = 0;
    for (;;) {
        ogg_packet packet;
        const int got = ogg_stream_packetpeek(&vf->stream, &packet);
        if (got > 0) {
            vorbis_info *vi = vf->infos + vf->current_link;
            const int64_t this_block = vorbis_packet_blocksize(vi, &packet);
            if (this_block < 0) {
                ogg_stream_packetout(&vf->stream, nullptr);
                continue;
            }
            if (last_block) vf->pcm_offset += (last_block + this_block) >> 2;
            const int64_t long_block = vorbis_info_blocksize(vi, 1);
            if (vf->pcm_offset + ((this_block + long_block) >> 2) >= pos) break;
            ogg_stream_packetout(&vf->stream, nullptr);
            vorbis_synthesis_trackonly(&vf->block, &packet);
            vorbis_synthesis_blockin(&vf->dsp, &vf->block);
            if (packet.packet_granule != -1) {
                vf->pcm_offset = granule_to_pcm(vf, vf->current_link, packet.packet_granule);
            }
            last_block = this_block;
            continue;
        }
        if (got < 0) break;  // a hole
        ogg_page page;
        const int64_t from = vf->offset;
        const int64_t position = next_page(vf, &page, -1);
        if (position < 0) break;
        if (page_reopens_serial(vf, &page, position)) {
            seek_to(vf, position);  // the decoding below meets it and stops there
            break;
        }
        if (ogg_page_serialno(&page) != vf->current_serialno) drop_decoder(vf);
        if (vf->ready_state < kStreamSet) {
            if (enter_link_of_page(vf, &page) != 0) return MELOD_EBADLINK;
            result = start_link_decoder(vf);
            if (result != 0) return result;
            last_block = 0;
        }
        note_link_page(vf, from, position, &page);
        ogg_stream_pagein(&vf->stream, &page);
    }
    vf->bit_track = 0;
    vf->sample_track = 0;

    // Decode up to the target and discard what lies before it.
    while (vf->pcm_offset < pos) {
        const int64_t wanted = pos - vf->pcm_offset;
        const int64_t ready = vf->ready_state == kInitSet ? vorbis_synthesis_pcmout(&vf->dsp, nullptr) : 0;
        const int64_t take = ready < wanted ? ready : wanted;
        if (take > 0) vorbis_synthesis_read(&vf->dsp, static_cast<int>(take));
        vf->pcm_offset += take;
        if (ready < wanted && decode_next_packet(vf, true) <= 0) vf->pcm_offset = ov_pcm_total(vf, -1);
    }
    return 0;
}

MELOD_API int ov_time_seek(ov_file *vf, double seconds);
MELOD_API int ov_time_seek_page(ov_file *vf, double seconds);

}  // extern "C"

namespace melod {

namespace {

// The PCM position of a time, or a negative code.
int64_t time_to_pcm(ov_file *vf, double seconds) {
    if (!vf || vf->ready_state < kOpened) return MELOD_EINVAL;
    if (!vf->seekable) return MELOD_ENOSEEK;
    int64_t pcm_total = ov_pcm_total(vf, -1);
    double time_total = ov_time_total(vf, -1);
    if (!(seconds >= 0) || seconds > time_total) return MELOD_EINVAL;
    int link = vf->links - 1;
    for (; link >= 0; --link) {
        pcm_total -= vf->pcmlengths[2 * link + 1];
        time_total -= ov_time_total(vf, link);
        if (seconds >= time_total) break;
    }
    if (link < 0) link = 0;
    const double target = static_cast<double>(pcm_total) + (seconds - time_total) * vf->infos[link].rate;
    if (!(target >= 0 && target < 9.2e18)) return MELOD_EINVAL;
    return static_cast<int64_t>(target);
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API int ov_time_seek(ov_file *vf, double seconds) {
    const int64_t target = melod::time_to_pcm(vf, seconds);
    if (target < 0) return static_cast<int>(target);
    return ov_pcm_seek(vf, target);
}

MELOD_API int ov_time_seek_page(ov_file *vf, double seconds) {
    const int64_t target = melod::time_to_pcm(vf, seconds);
    if (target < 0) return static_cast<int>(target);
    return ov_pcm_seek_page(vf, target);
}

}  // extern "C"
