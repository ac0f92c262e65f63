// The file reader's packet pump and its two read operations.
#include <algorithm>
#include <cmath>

#include "codec/decode/decoder_state.h"
#include "codec/decode/file_internal.h"
#include "codec/decode/pcm_convert.h"

namespace melod {

int find_link(const ov_file *vf, int32_t serial) {
    for (int32_t i = 0; i < vf->links; ++i) {
        if (vf->serialnos[i] == serial) return i;
    }
    return -1;
}

int enter_link_of_page(ov_file *vf, const ogg_page *page) {
    vf->current_serialno = ogg_page_serialno(page);
    const int link = find_link(vf, vf->current_serialno);
    if (link < 0) return MELOD_EBADLINK;
    vf->current_link = link;
    ogg_stream_reset_serialno(&vf->stream, vf->current_serialno);
    vf->ready_state = kStreamSet;
    return 0;
}

int64_t granule_to_pcm(const ov_file *vf, int link, int64_t granule) {
    int64_t position = sub_saturated(granule, vf->pcmlengths[2 * link]);
    if (position < 0) position = 0;
    for (int i = 0; i < link; ++i) position = add_saturated(position, vf->pcmlengths[2 * i + 1]);
    return position;
}

int start_link_decoder(ov_file *vf) {
    if (vf->ready_state == kInitSet) return 0;
    if (vf->ready_state < kStreamSet) return MELOD_EFAULT;
    vorbis_info *vi = vf->infos + (vf->seekable ? vf->current_link : 0);
    if (vorbis_synthesis_init(&vf->dsp, vi) != 0) return MELOD_EBADLINK;
    vorbis_block_init(&vf->dsp, &vf->block);
    vf->ready_state = kInitSet;
    vf->bit_track = 0;
    vf->sample_track = 0;
    return 0;
}

void drop_decoder(ov_file *vf) {
    vorbis_block_clear(&vf->block);
    vorbis_dsp_clear(&vf->dsp);
    vf->ready_state = kOpened;
}

namespace {

// Takes the next packet of the stream into the decoder: 1 decoded, 0 the
// stream has no more packets, or a negative code.
int decode_buffered_packet(ov_file *vf) {
    for (;;) {
        ogg_packet packet;
        const int got = ogg_stream_packetout(&vf->stream, &packet);
        if (got < 0) return MELOD_HOLE;
        if (got == 0) return 0;
        if (vorbis_synthesis(&vf->block, &packet) != 0) continue;  // header or garbage
        if (vorbis_synthesis_pcmout(&vf->dsp, nullptr) > 0) return MELOD_EFAULT;
        vorbis_synthesis_blockin(&vf->dsp, &vf->block);
        const int ready = vorbis_synthesis_pcmout(&vf->dsp, nullptr);
        vf->sample_track += ready;
        vf->bit_track += packet.packet_bytes * 8.0;
        if (packet.packet_granule != -1 && !packet.packet_eos) {
            const int link = vf->seekable ? vf->current_link : 0;
            int64_t position = packet.packet_granule;
            if (vf->seekable && link > 0) position = sub_saturated(position, vf->pcmlengths[2 * link]);
            if (position < 0) position = 0;
            position -= ready;
            for (int i = 0; i < link; ++i) position = add_saturated(position, vf->pcmlengths[2 * i + 1]);
            vf->pcm_offset = position;
        }
        return 1;
    }
}

}  // namespace

bool page_reopens_serial(const ov_file *vf, const ogg_page *page, int64_t position) {
    if (vf->ready_state < kStreamSet || ogg_page_serialno(page) != vf->current_serialno) return false;
    if (vf->stream.at_eos) return true;  // the link's last page has been read
    if (vf->seekable && vf->offsets && position >= link_stream_end(vf)[vf->current_link]) return true;
    if (!ogg_page_bos(page)) return false;
    // A source that cannot seek hands the link's first page to the header
    // reader, so a first page met here always begins another link.
    return !vf->seekable || position != vf->offsets[vf->current_link];
}

namespace {

// Leaves the link being read: its decoder goes, and for a source that
// cannot seek also its headers (the next link's replace them).
void leave_link(ov_file *vf) {
    drop_decoder(vf);
    if (!vf->seekable) {
        vorbis_info_clear(vf->infos);
        vorbis_comment_clear(vf->comments);
    }
}

}  // namespace

int decode_next_packet(ov_file *vf, bool span) {
    if (vf->ready_state < kOpened) return MELOD_EINVAL;
    for (;;) {
        if (vf->ready_state == kInitSet) {
            const int result = decode_buffered_packet(vf);
            if (result != 0) return result;
        }
        ogg_page page;
        const int64_t from = vf->offset;
        const int64_t position = next_page(vf, &page, -1);
        if (position < 0) return MELOD_EOF;
        vf->bit_track += page.page_header_len * 8.0;
        if (vf->ready_state == kInitSet && ogg_page_serialno(&page) != vf->current_serialno) {
            if (!span) return MELOD_EOF;
            leave_link(vf);
        }
        if (vf->ready_state < kStreamSet && vf->seekable && enter_link_of_page(vf, &page) != 0) {
            return MELOD_EBADLINK;
        }
        if (page_reopens_serial(vf, &page, position)) {
            // A link that reuses the serial number of the one being read.
            if (!span && vf->ready_state == kInitSet) {
                if (vf->seekable) seek_to(vf, position);  // met again by the next read
                return MELOD_EOF;
            }
            leave_link(vf);
            if (vf->seekable) {
                // Its headers were never read and its pages cannot be told
                // from the earlier link's: go on with the next link.
                seek_to(vf, vf->offsets[vf->current_link + 1]);
                return MELOD_EBADLINK;
            }
        }
        bool submitted = false;
        if (vf->ready_state != kInitSet) {
            if (vf->ready_state < kStreamSet) {
                // A source that cannot seek: the header reader takes this
                // page (and those after it) as the next link's first.
                const int result = read_link_headers(vf, vf->infos, vf->comments, &vf->current_serialno, &page);
                if (result) return result;
                ++vf->current_link;
                submitted = true;
            }
            const int result = start_link_decoder(vf);
            if (result < 0) return result;
        }
        if (!submitted) {
            note_link_page(vf, from, position, &page);
            ogg_stream_pagein(&vf->stream, &page);
        }
    }
}

int ensure_decoder(ov_file *vf) {
    while (vf->ready_state != kInitSet) {
        const int result = decode_next_packet(vf, false);
        if (result < 0 && result != MELOD_HOLE) return result;
    }
    return 0;
}

int ensure_samples(ov_file *vf) {
    while (vf->ready_state != kInitSet || vorbis_synthesis_pcmout(&vf->dsp, nullptr) <= 0) {
        const int result = decode_next_packet(vf, false);
        if (result < 0 && result != MELOD_HOLE) return result;
    }
    return 0;
}

namespace {

// Waits for finished samples: their count and channel pointers, 0 at the
// end of the data, or a negative code.
long wait_for_samples(ov_file *vf, float ***pcm) {
    for (;;) {
        if (vf->ready_state == kInitSet) {
            const int ready = vorbis_synthesis_pcmout(&vf->dsp, pcm);
            if (ready > 0) return ready;
        }
        const int result = decode_next_packet(vf, true);
        if (result == MELOD_EOF) return 0;
        if (result <= 0) return result;
    }
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API long ov_read(ov_file *vf, char *buffer, int length, int bigendianp, int word, int sgned,
                       int *bitstream) {
    using namespace melod;
    if (!vf || !buffer || vf->ready_state < kOpened) return MELOD_EINVAL;
    if (word != 1 && word != 2) return MELOD_EINVAL;
    float **pcm = nullptr;
    const long ready = wait_for_samples(vf, &pcm);
    if (ready <= 0) return ready;

    const int channels = ov_info(vf, -1)->channels;
    const long frame_bytes = static_cast<long>(word) * channels;
    const long samples = std::min<long>(ready, length / frame_bytes);
    if (samples <= 0) return MELOD_EINVAL;

    pcm_to_integers(pcm, channels, samples, word, sgned != 0, bigendianp != 0,
                    reinterpret_cast<unsigned char *>(buffer));
    vorbis_synthesis_read(&vf->dsp, static_cast<int>(samples));
    vf->pcm_offset += samples;
    if (bitstream) *bitstream = vf->current_link;
    return samples * frame_bytes;
}

MELOD_API long ov_read_float(ov_file *vf, float ***pcm_channels, int samples, int *bitstream) {
    using namespace melod;
    if (!vf || vf->ready_state < kOpened) return MELOD_EINVAL;
    float **pcm = nullptr;
    const long ready = wait_for_samples(vf, &pcm);
    if (ready <= 0) return ready;
    if (pcm_channels) *pcm_channels = pcm;
    const long taken = std::clamp<long>(samples, 0, ready);
    vorbis_synthesis_read(&vf->dsp, static_cast<int>(taken));
    vf->pcm_offset += taken;
    if (bitstream) *bitstream = vf->current_link;
    return taken;
}

}  // extern "C"
