// FLAC and Ogg FLAC input, decoded by libFLAC's native stream decoder. Ogg
// FLAC is first demultiplexed into the native byte stream (ogg_flac_demux.h).
#ifndef TRELLIC_FLAC_READER_H
#define TRELLIC_FLAC_READER_H

#include <cstdint>
#include <cstdio>

#include <FLAC/stream_decoder.h>

#include "frontend/encode_options.h"
#include "frontend/input/ogg_flac_demux.h"

namespace trellic {

// Which byte stream feeds the decoder.
struct flac_decoder {
    int32_t is_ogg;
    FLAC__StreamDecoder *native_decoder;
    ogg_flac_demux *ogg_demux;  // Ogg FLAC only
};

struct flac_reader {
    flac_decoder decoder;
    int16_t frame_channels;    // channels of the decoded frames; 0 before the first one
    int32_t stream_rate;       // from STREAMINFO
    int32_t stream_channels;   // from STREAMINFO; 0 when there was none
    int64_t stream_total;      // from STREAMINFO; 0 = unknown
    FLAC__StreamMetadata *comment_block;
    FILE *file;
    int32_t at_end;
    float **buffers;           // frame_channels buffers of the last decoded frame
    int32_t buffer_frames;
    int32_t buffer_pos;
    int32_t buffer_avail;
    unsigned char *replay;     // bytes the probe already took from the file
    int32_t replay_len;
    int32_t replay_used;
    int32_t out_channels;      // channels announced to the record at open
    int64_t delivered;
    int32_t decode_errors;     // errors the decoder reported
    const encode_options *owner;
    int32_t reported;          // the end of the samples was checked for damage
};

// Native FLAC: "fLaC" at byte 0.
int flac_identify(const unsigned char *bytes, int32_t length);
// Ogg FLAC: "OggS" at byte 0, and at byte 28 (the first packet of a page
// with one segment) "fLaC" (older mapping) or 0x7F "FLAC" (current mapping).
int oggflac_identify(const unsigned char *bytes, int32_t length);

// Refuses (0, after a message) a stream without a usable sample rate or
// channel count.
int flac_open(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length);
int32_t flac_read_frames(void *reader, float **buffers, int32_t n);
void flac_close(void *reader);

}  // namespace trellic

#endif
