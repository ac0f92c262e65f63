// Recovers the native FLAC byte stream from Ogg FLAC, through the codec
// library's Ogg reading functions. Both mappings are accepted: the older one,
// whose packets are consecutive pieces of the native stream starting with
// "fLaC", and the current one, whose first packet is 0x7F "FLAC", a two-byte
// mapping version, a two-byte header count, then "fLaC" and STREAMINFO.
#ifndef TRELLIC_OGG_FLAC_DEMUX_H
#define TRELLIC_OGG_FLAC_DEMUX_H

#include <cstddef>
#include <cstdint>

#include "melod/ogg.h"

namespace trellic {

// Supplies up to n bytes of the Ogg input; 0 means the input has ended.
using byte_source_fn = size_t (*)(void *context, unsigned char *into, size_t n);

struct ogg_flac_demux {
    ogg_sync sync;
    ogg_stream stream;
    int32_t stream_started;   // locked to the serial number of the first page
    int32_t serial;
    int32_t packets_seen;
    int32_t eos_seen;         // the stream's last page went in
    int32_t finished;         // no more bytes will come
    int32_t losses;           // holes and skipped bytes met on the way
    const unsigned char *pending;  // rest of the current packet
    size_t pending_len;
    byte_source_fn source;
    void *source_context;
};

void ogg_flac_demux_init(ogg_flac_demux *d, byte_source_fn source, void *context);
// Copies up to n bytes of the native stream; fewer only at its end.
size_t ogg_flac_demux_read(ogg_flac_demux *d, unsigned char *into, size_t n);
void ogg_flac_demux_clear(ogg_flac_demux *d);

}  // namespace trellic

#endif
