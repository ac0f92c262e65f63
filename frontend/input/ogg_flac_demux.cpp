/*
 * Turns an Ogg stream into the native FLAC byte stream by joining the packets of one logical
 * stream. A read drains the pending packet, then next_packet looks for another in the order
 * packets, pages, new input, going a level down only when the one above is empty. Holes and
 * skipped bytes are counted in losses, and decoding goes on. Init must come before the first read,
 * and clear releases the Ogg state.
 */
#include "frontend/input/ogg_flac_demux.h"

#include <cstring>

#include "frontend/codec_api.h"

namespace trellic {

namespace {

constexpr int32_t sync_piece = 4096;
// 0x7F "FLAC", major and minor mapping version, header count.
constexpr size_t current_mapping_prefix = 9;

// The first packet of the current mapping carries a prefix before "fLaC".
void take_packet(ogg_flac_demux *d, const ogg_packet &op) {
    const unsigned char *data = op.packet_data;
    size_t length = op.packet_bytes > 0 ? size_t(op.packet_bytes) : 0;
    // Dropping the 9 bytes makes the output begin with "fLaC", as a native stream does. The test
    // needs 13 bytes, prefix and signature; the older mapping passes unchanged.
    if (d->packets_seen == 0 && length >= current_mapping_prefix + 4 && data[0] == 0x7f &&
        std::memcmp(data + 1, "FLAC", 4) == 0 && std::memcmp(data + current_mapping_prefix, "fLaC", 4) == 0) {
        data += current_mapping_prefix;
        length -= current_mapping_prefix;
    }
    d->packets_seen++;
    // Points at the packet's bytes without copying them, so they must be used up before the next
    // packet is fetched; ogg_flac_demux_read sees to that.
    d->pending = data;
    d->pending_len = length;
}

// Makes the next packet of the FLAC stream pending; false at its end.
bool next_packet(ogg_flac_demux *d) {
    for (;;) {
        if (d->stream_started) {
            ogg_packet op;
            int got = codec.ogg_stream_packetout(&d->stream, &op);
            if (got == 1) {
                take_packet(d, op);
                return true;
            }
            if (got < 0) {  // a hole: the decoder resynchronises on the next frame
                d->losses++;
                continue;
            }
            // Tested only once no packet is left, so the packets of the last page still come out.
            if (d->eos_seen) return false;
        }
        ogg_page og;
        int page = codec.ogg_sync_pageout(&d->sync, &og);
        if (page > 0) {
            int32_t serial = codec.ogg_page_serialno(&og);
            // The first page found decides which logical stream is followed; pages with another
            // serial number are dropped.
            if (!d->stream_started) {
                codec.ogg_stream_init(&d->stream, serial);
                d->stream_started = 1;
                d->serial = serial;
            }
            if (serial != d->serial) continue;  // another logical stream
            if (codec.ogg_stream_pagein(&d->stream, &og) == 0 && codec.ogg_page_eos(&og)) d->eos_seen = 1;
            continue;
        }
        if (page < 0) {  // bytes were skipped to regain sync
            d->losses++;
            continue;
        }
        char *buffer = codec.ogg_sync_buffer(&d->sync, sync_piece);
        if (!buffer) return false;
        size_t got = d->source(d->source_context, reinterpret_cast<unsigned char *>(buffer), sync_piece);
        if (got == 0) return false;
        codec.ogg_sync_wrote(&d->sync, int32_t(got));
    }
}

}  // namespace

void ogg_flac_demux_init(ogg_flac_demux *d, byte_source_fn source, void *context) {
    std::memset(d, 0, sizeof *d);
    codec.ogg_sync_init(&d->sync);
    d->source = source;
    d->source_context = context;
}

size_t ogg_flac_demux_read(ogg_flac_demux *d, unsigned char *into, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (d->pending_len > 0) {
            size_t k = n - done < d->pending_len ? n - done : d->pending_len;
            std::memcpy(into + done, d->pending, k);
            d->pending += k;
            d->pending_len -= k;
            done += k;
            continue;
        }
        if (d->finished) break;
        // The end is remembered, so later reads return 0 without asking the source again.
        if (!next_packet(d)) d->finished = 1;
    }
    return done;
}

void ogg_flac_demux_clear(ogg_flac_demux *d) {
    if (d->stream_started) codec.ogg_stream_clear(&d->stream);
    codec.ogg_sync_clear(&d->sync);
    std::memset(d, 0, sizeof *d);
}

}  // namespace trellic
