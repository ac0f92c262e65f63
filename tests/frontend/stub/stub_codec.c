/* A stand-in codec library for the program's tests: it exports the functions
 * the program binds, frames real Ogg pages (without checksums) and writes
 * genuine identification and comment headers, but its audio packets are
 * placeholders. STUB_VENDOR names the build in the comment header. Requests
 * to vorbis_encode_ctl are appended to the file named by TRELLIC_STUB_LOG. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "melod/codec.h"
#include "melod/encode.h"
#include "melod/ogg.h"

#ifndef STUB_VENDOR
/* Stands in when the build passes no definition of its own; it has to be a string literal or
   expression that strlen and memcpy can take, because the comment header is built from it. */
#define STUB_VENDOR "stub"
#endif

/* Keeps a function visible to dlsym even when the library is compiled with hidden symbols by
   default. */
#define EXPORT __attribute__((visibility("default")))

/* Appends one formatted piece to the log, or does nothing when the variable is unset or the file
   cannot be opened. Opening and closing around a single piece puts it on disk at once and in call
   order, so callers can build one line from several calls, and a log stays readable after the
   program is killed. The format may use at most one %ld, since one long is passed. */
static void stub_log(const char *format, long value) {
    const char *path = getenv("TRELLIC_STUB_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, format, value);
    fclose(f);
}

/* ---- comments ---- */
EXPORT int vorbis_comment_init(vorbis_comment *vc) {
    memset(vc, 0, sizeof(*vc));
    /* One zeroed slot makes an empty list a valid NULL-terminated array, and gives realloc and
       free a real block to work on. */
    vc->entries = calloc(1, sizeof(char *));
    vc->entry_lengths = calloc(1, sizeof(int32_t));
    return 0;
}
EXPORT void vorbis_comment_add(vorbis_comment *vc, const char *text) {
    /* Room for the new entry and the terminating NULL: adding to an empty list asks for 2 slots,
       adding a third entry asks for 4. */
    vc->entries = realloc(vc->entries, sizeof(char *) * (size_t)(vc->entry_count + 2));
    vc->entry_lengths = realloc(vc->entry_lengths, sizeof(int32_t) * (size_t)(vc->entry_count + 2));
    vc->entries[vc->entry_count] = strdup(text);
    vc->entry_lengths[vc->entry_count] = (int32_t)strlen(text);
    vc->entry_count++;
    vc->entries[vc->entry_count] = NULL;
}
EXPORT void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents) {
    /* The two extra bytes hold the equals sign and the terminating NUL. The buffer can be freed
       below because vorbis_comment_add stores its own copy. */
    char *text = malloc(strlen(tag) + strlen(contents) + 2);
    sprintf(text, "%s=%s", tag, contents);
    vorbis_comment_add(vc, text);
    free(text);
}
EXPORT int vorbis_comment_clear(vorbis_comment *vc) {
    for (int i = 0; i < vc->entry_count; i++) free(vc->entries[i]);
    free(vc->entries);
    free(vc->entry_lengths);
    memset(vc, 0, sizeof(*vc));
    return 0;
}

/* ---- setup ---- */
EXPORT void vorbis_info_init(vorbis_info *vi) { memset(vi, 0, sizeof(*vi)); }
EXPORT void vorbis_info_clear(vorbis_info *vi) { memset(vi, 0, sizeof(*vi)); }
EXPORT int vorbis_encode_setup_vbr(vorbis_info *vi, long channels, long rate, float quality) {
    /* Logged before the range check, so a refused request shows up in the log too. The log takes
       only whole numbers, hence the scaling: quality 0.5 is written as "vbr 500". */
    stub_log("vbr %ld\n", (long)(quality * 1000.0f));
    if (channels < 1 || rate < 1 || !(quality >= -0.1f && quality <= 1.0f)) return -130;
    vi->channels = (int32_t)channels;
    vi->rate = (int32_t)rate;
    /* No bitrate bounds in this mode; headerout later writes these -1 values as four 0xff bytes,
       which read back as -1. */
    vi->bitrate_upper = vi->bitrate_nominal = vi->bitrate_lower = -1;
    return 0;
}
EXPORT int vorbis_encode_setup_managed(vorbis_info *vi, long channels, long rate, long max_bitrate,
                                       long nominal_bitrate, long min_bitrate) {
    /* Three calls make up one log line in the order maximum, nominal, minimum, for example
       "managed 192000 128000 64000". Only the last piece carries the newline. */
    stub_log("managed %ld", max_bitrate);
    stub_log(" %ld", nominal_bitrate);
    stub_log(" %ld\n", min_bitrate);
    if (channels < 1 || rate < 1) return -130;
    /* One positive rate is enough; the request is refused only when all three are zero or
       negative. */
    if (nominal_bitrate <= 0 && max_bitrate <= 0 && min_bitrate <= 0) return -130;
    vi->channels = (int32_t)channels;
    vi->rate = (int32_t)rate;
    vi->bitrate_upper = (int32_t)max_bitrate;
    vi->bitrate_nominal = (int32_t)nominal_bitrate;
    vi->bitrate_lower = (int32_t)min_bitrate;
    return 0;
}
EXPORT int vorbis_encode_ctl(vorbis_info *vi, int request, void *arg) {
    (void)vi;
    /* The two requests that set rate limits also log the limits they were given, as "ctl", the
       request number, the hard minimum and the hard maximum, or "null" in place of both for a null
       argument. Nothing is stored, so a later get request does not reflect them. */
    if (request == MELOD_CTL_RATE_HARD_SET || request == MELOD_CTL_RATE_SET) {
        rate_settings *rs = arg;
        stub_log("ctl %ld", request);
        if (rs) {
            stub_log(" %ld", rs->hard_min);
            stub_log(" %ld", rs->hard_max);
        } else {
            stub_log(" null", 0);
        }
        stub_log("\n", 0);
        return 0;
    }
    /* Other requests log just their number, with "null" added when no argument came; the value
       behind the pointer is not logged. */
    stub_log(arg ? "ctl %ld\n" : "ctl %ld null\n", request);
    if (request == MELOD_CTL_RATE_GET && arg) {
        rate_settings *rs = arg;
        memset(rs, 0, sizeof(*rs));
        /* Fixed answers, independent of the setup call and of earlier set requests. */
        rs->hard_min = rs->hard_max = -1;
        rs->hard_window = 2.0;
    }
    if (request == MELOD_CTL_LOWPASS_GET && arg) *(double *)arg = 20.5;
    /* The cap is written back through the caller's pointer, so 120.0 becomes 99.0 there while 50.0
       stays. The value is not remembered: the get request above still answers 20.5. */
    if (request == MELOD_CTL_LOWPASS_SET && arg && *(double *)arg > 99.0) *(double *)arg = 99.0;
    return 0;
}
EXPORT int vorbis_encode_setup_init(vorbis_info *vi) {
    (void)vi;
    return 0;
}

/* ---- analysis ---- */
typedef struct stub_state {
    int channels;
    float **pcm;
    int capacity;
    long long pending;
    long long granule;
    int ended;
    int done;
    int have_packet;
    int last;
    unsigned char packet[8];
    unsigned char headers[3][1024 * 64];
} stub_state;

EXPORT int vorbis_analysis_init(vorbis_dsp *v, vorbis_info *vi) {
    memset(v, 0, sizeof(*v));
    stub_state *s = calloc(1, sizeof(stub_state));
    /* The channel count is copied so that clearing frees the right number of buffers whatever
       happens to the info struct. The info pointer itself is only borrowed, and headerout reads
       the rates through it. */
    s->channels = vi->channels;
    s->pcm = calloc((size_t)vi->channels, sizeof(float *));
    v->info = vi;
    v->backend = s;
    return 0;
}
EXPORT int vorbis_block_init(vorbis_dsp *v, vorbis_block *vb) {
    memset(vb, 0, sizeof(*vb));
    /* This link is how vorbis_bitrate_addblock finds the encoder state, so a block must be
       initialised before it is added. */
    vb->dsp = v;
    return 0;
}
EXPORT int vorbis_block_clear(vorbis_block *vb) {
    memset(vb, 0, sizeof(*vb));
    return 0;
}
EXPORT void vorbis_dsp_clear(vorbis_dsp *v) {
    stub_state *s = v->backend;
    /* The struct is zeroed at the end, so a second clear finds no state and frees nothing. */
    if (s) {
        for (int c = 0; c < s->channels; c++) free(s->pcm[c]);
        free(s->pcm);
        free(s);
    }
    memset(v, 0, sizeof(*v));
}
EXPORT float **vorbis_analysis_buffer(vorbis_dsp *v, int n) {
    stub_state *s = v->backend;
    /* Buffers only grow, and the same memory is returned from its start on each call. The pointers
       start out NULL, which makes the first realloc a plain allocation. */
    if (n > s->capacity) {
        for (int c = 0; c < s->channels; c++) s->pcm[c] = realloc(s->pcm[c], sizeof(float) * (size_t)n);
        s->capacity = n;
    }
    return s->pcm;
}
EXPORT int vorbis_analysis_wrote(vorbis_dsp *v, int n) {
    stub_state *s = v->backend;
    /* A count of zero is the end-of-stream signal, not an empty write; it is what lets blockout
       produce the final short block. */
    if (n == 0)
        s->ended = 1;
    else
        s->pending += n;
    return 0;
}
/* Hands out blocks of 1024 frames, then one last block with the remainder once the end was
   signalled. For 2500 frames the granule goes 1024, 2048, 2500, and the next call returns 0. An
   input of 2048 or 0 frames still gets a final block that adds nothing, so the stream has a packet
   to carry the end flag. */
EXPORT int vorbis_analysis_blockout(vorbis_dsp *v, vorbis_block *vb) {
    (void)vb;
    stub_state *s = v->backend;
    if (s->done) return 0;
    if (s->pending >= 1024) {
        s->pending -= 1024;
        s->granule += 1024;
        return 1;
    }
    if (!s->ended) return 0;
    s->granule += s->pending;
    s->pending = 0;
    s->done = 1;
    s->last = 1;
    return 1;
}
/* Nothing to compute: the packet is made in vorbis_bitrate_flushpacket from the shared state. */
EXPORT int vorbis_analysis(vorbis_block *vb, ogg_packet *op) {
    (void)vb;
    (void)op;
    return 0;
}
EXPORT int vorbis_bitrate_addblock(vorbis_block *vb) {
    stub_state *s = vb->dsp->backend;
    s->have_packet = 1;
    return 0;
}
EXPORT int vorbis_bitrate_flushpacket(vorbis_dsp *v, ogg_packet *op) {
    stub_state *s = v->backend;
    /* One packet per added block; dropping the flag is what ends a caller's loop on this function.
       The granule is that of the latest blockout, so the packet must be fetched before the next
       block is taken. */
    if (!s->have_packet) return 0;
    s->have_packet = 0;
    memset(s->packet, 0x5a, sizeof(s->packet));
    op->packet_data = s->packet;
    op->packet_bytes = sizeof(s->packet);
    op->packet_bos = 0;
    op->packet_eos = s->last && s->done;
    op->packet_granule = s->granule;
    op->packet_number = 0;
    return 1;
}

/* Writes the low 32 bits, least significant byte first, and returns the position behind them:
   44100 gives 44 ac 00 00. The cast to unsigned keeps the shifts well defined for negative values
   such as a bitrate of -1. */
static unsigned char *put32(unsigned char *p, long value) {
    for (int i = 0; i < 4; i++) *p++ = (unsigned char)((unsigned long)value >> (8 * i));
    return p;
}

/* Builds the three header packets in the state's own buffers and points the packets at them, so
   they must be queued before the encoder is cleared. Setup must have filled the info struct first,
   because channels and rates are taken from it now. */
EXPORT int vorbis_analysis_headerout(vorbis_dsp *v, vorbis_comment *vc, ogg_packet *id,
                                     ogg_packet *comments, ogg_packet *setup) {
    stub_state *s = v->backend;
    vorbis_info *vi = v->info;
    unsigned char *p = s->headers[0];
    *p++ = 1;
    memcpy(p, "vorbis", 6);
    p += 6;
    p = put32(p, 0);
    *p++ = (unsigned char)vi->channels;
    p = put32(p, vi->rate);
    p = put32(p, vi->bitrate_upper);
    p = put32(p, vi->bitrate_nominal);
    p = put32(p, vi->bitrate_lower);
    *p++ = 0xb8;
    *p++ = 1;
    memset(id, 0, sizeof(*id));
    id->packet_data = s->headers[0];
    id->packet_bytes = (int32_t)(p - s->headers[0]);
    id->packet_bos = 1;

    p = s->headers[1];
    *p++ = 3;
    memcpy(p, "vorbis", 6);
    p += 6;
    /* Strings are stored as a 32-bit length followed by the bytes, without a terminating NUL. */
    p = put32(p, (long)strlen(STUB_VENDOR));
    memcpy(p, STUB_VENDOR, strlen(STUB_VENDOR));
    p += strlen(STUB_VENDOR);
    p = put32(p, vc->entry_count);
    for (int i = 0; i < vc->entry_count; i++) {
        long length = vc->entry_lengths[i];
        if (p + length + 8 > s->headers[1] + sizeof(s->headers[1])) break;
        p = put32(p, length);
        memcpy(p, vc->entries[i], (size_t)length);
        p += length;
    }
    *p++ = 1;
    memset(comments, 0, sizeof(*comments));
    comments->packet_data = s->headers[1];
    comments->packet_bytes = (int32_t)(p - s->headers[1]);
    comments->packet_number = 1;

    p = s->headers[2];
    *p++ = 5;
    memcpy(p, "vorbis", 6);
    p += 6;
    *p++ = 0;
    memset(setup, 0, sizeof(*setup));
    setup->packet_data = s->headers[2];
    setup->packet_bytes = (int32_t)(p - s->headers[2]);
    setup->packet_number = 2;
    return 0;
}

/* ---- Ogg framing: one packet per page from pageout, all queued from flush ---- */
typedef struct stub_packet {
    unsigned char *data;
    int bytes;
    int eos;
    long long granule;
} stub_packet;

typedef struct stub_stream {
    long serial;
    long sequence;
    stub_packet queue[64];
    int queued;
    /* Room for the largest page header: 27 fixed bytes and 255 segment lengths. */
    unsigned char header[282];
    unsigned char *body;
} stub_stream;

EXPORT int ogg_stream_init(ogg_stream *os, int32_t serial) {
    memset(os, 0, sizeof(*os));
    stub_stream *st = calloc(1, sizeof(stub_stream));
    st->serial = serial;
    /* The public struct has no field for this state, so the body pointer carries it; the other
       stream functions cast it back. */
    os->body_store = (unsigned char *)st;
    return 0;
}
EXPORT int ogg_stream_clear(ogg_stream *os) {
    stub_stream *st = (stub_stream *)os->body_store;
    if (st) {
        for (int i = 0; i < st->queued; i++) free(st->queue[i].data);
        free(st->body);
        free(st);
    }
    memset(os, 0, sizeof(*os));
    return 0;
}
EXPORT int ogg_stream_packetin(ogg_stream *os, ogg_packet *op) {
    stub_stream *st = (stub_stream *)os->body_store;
    if (st->queued == 64) return -1;
    stub_packet *q = &st->queue[st->queued++];
    /* The packet's bytes belong to the encoder and are reused, so they are copied. The extra byte
       avoids a zero-sized allocation for an empty packet. */
    q->data = malloc((size_t)op->packet_bytes + 1);
    memcpy(q->data, op->packet_data, (size_t)op->packet_bytes);
    q->bytes = op->packet_bytes;
    q->eos = op->packet_eos;
    q->granule = op->packet_granule;
    return 0;
}
/* Moves the first packets of the queue into one page, which takes the granule of its last packet.
   The page points into the stream's header and body buffers, so it must be written out before the
   next page is made. */
static int make_page(stub_stream *st, ogg_page *og, int count) {
    if (st->queued == 0) return 0;
    if (count > st->queued) count = st->queued;
    int segments = 0, body_bytes = 0, eos = 0;
    long long granule = 0;
    for (int i = 0; i < count; i++) {
        /* A packet takes one segment per full 255 bytes plus a closing one: 8 bytes need 1, 255
           need 2, 600 need 3. */
        segments += st->queue[i].bytes / 255 + 1;
        body_bytes += st->queue[i].bytes;
        eos |= st->queue[i].eos;
        granule = st->queue[i].granule;
    }
    if (segments > 255) return 0;
    free(st->body);
    st->body = malloc((size_t)body_bytes + 1);
    unsigned char *h = st->header;
    memcpy(h, "OggS", 4);
    h[4] = 0;
    /* Bit 2 marks the first page of the stream, bit 4 a page holding the final packet. */
    h[5] = (unsigned char)((st->sequence == 0 ? 2 : 0) | (eos ? 4 : 0));
    put32(h + 6, (long)(granule & 0xffffffff));
    put32(h + 10, (long)(granule >> 32));
    put32(h + 14, st->serial);
    put32(h + 18, st->sequence++);
    put32(h + 22, 0);
    h[26] = (unsigned char)segments;
    unsigned char *lacing = h + 27, *b = st->body;
    for (int i = 0; i < count; i++) {
        int left = st->queue[i].bytes;
        /* A length below 255 ends a packet, so a multiple of 255 needs a closing zero: 510 is
           written as 255, 255, 0. */
        while (left >= 255) {
            *lacing++ = 255;
            left -= 255;
        }
        *lacing++ = (unsigned char)left;
        memcpy(b, st->queue[i].data, (size_t)st->queue[i].bytes);
        b += st->queue[i].bytes;
        free(st->queue[i].data);
    }
    memmove(st->queue, st->queue + count, sizeof(stub_packet) * (size_t)(st->queued - count));
    st->queued -= count;
    og->page_header = st->header;
    og->page_header_len = 27 + segments;
    og->page_body = st->body;
    og->page_body_len = body_bytes;
    return 1;
}
/* Does not wait for a page to fill, so calling it until it returns 0 drains the queue. */
EXPORT int ogg_stream_pageout(ogg_stream *os, ogg_page *og) {
    return make_page((stub_stream *)os->body_store, og, 1);
}
/* After the three headers are queued, the first call yields the identification header and the
   second the other two together. */
EXPORT int ogg_stream_flush(ogg_stream *os, ogg_page *og) {
    stub_stream *st = (stub_stream *)os->body_store;
    /* the identification header goes alone on the first page */
    return make_page(st, og, st->sequence == 0 ? 1 : st->queued);
}
EXPORT int ogg_page_eos(const ogg_page *og) { return (og->page_header[5] & 4) != 0; }
EXPORT int32_t ogg_page_serialno(const ogg_page *og) {
    const unsigned char *h = og->page_header;
    /* The top byte is widened to unsigned first, since shifting it into bit 31 of an int would
       overflow for serials with that bit set. */
    return (int32_t)(h[14] | (h[15] << 8) | (h[16] << 16) | ((uint32_t)h[17] << 24));
}

/* ---- reading side: not exercised with this stand-in ---- */
EXPORT int ogg_sync_init(ogg_sync *oy) {
    memset(oy, 0, sizeof(*oy));
    return 0;
}
EXPORT char *ogg_sync_buffer(ogg_sync *oy, int32_t size) {
    oy->sync_buffer = realloc(oy->sync_buffer, (size_t)size + 1);
    return (char *)oy->sync_buffer;
}
EXPORT int ogg_sync_wrote(ogg_sync *oy, int32_t bytes) {
    (void)oy;
    (void)bytes;
    return 0;
}
EXPORT int ogg_sync_pageout(ogg_sync *oy, ogg_page *og) {
    (void)oy;
    (void)og;
    return 0;
}
EXPORT int ogg_sync_clear(ogg_sync *oy) {
    free(oy->sync_buffer);
    memset(oy, 0, sizeof(*oy));
    return 0;
}
EXPORT int ogg_stream_pagein(ogg_stream *os, ogg_page *og) {
    (void)os;
    (void)og;
    return -1;
}
EXPORT int ogg_stream_packetout(ogg_stream *os, ogg_packet *op) {
    (void)os;
    (void)op;
    return 0;
}
