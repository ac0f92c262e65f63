/* Bit packing and Ogg page framing (RFC 3533) of the libmelod codec library. */
#ifndef MELOD_OGG_H
#define MELOD_OGG_H

#include <stdint.h>

#include "melod/export.h"

MELOD_BEGIN_C

/* Bit packer: writes values of 0..32 bits into a growing buffer, or reads them
 * back from caller bytes. oggpack_* is least-significant-bit first (the Vorbis
 * order), oggpackB_* most-significant-bit first. */
typedef struct oggpack {
    int32_t byte_pos;  /* whole bytes before the bit position */
    int32_t bit_pos;   /* bits used in the current byte, 0..7 */
    unsigned char *data;
    unsigned char *cursor; /* data + byte_pos */
    int32_t capacity;  /* writing: bytes allocated; reading: bytes readable */
} oggpack;

/* One packet of a logical stream. */
typedef struct ogg_packet {
    unsigned char *packet_data;
    int32_t packet_bytes;
    int32_t packet_bos;
    int32_t packet_eos;
    int64_t packet_granule;
    int64_t packet_number;
} ogg_packet;

/* One page: header and body point into the storage of the record that made it. */
typedef struct ogg_page {
    unsigned char *page_header;
    int32_t page_header_len;
    unsigned char *page_body;
    int32_t page_body_len;
} ogg_page;

/* One logical stream, for writing (packets in, pages out) or reading. */
typedef struct ogg_stream {
    unsigned char *body_store;
    int32_t body_capacity;
    int32_t body_fill;
    int32_t body_consumed;
    int32_t *seg_values;     /* lacing value in bits 0..7, flags 0x100 / 0x200 / 0x400 */
    int64_t *seg_granules;
    int32_t seg_capacity;
    int32_t seg_fill;
    int32_t seg_complete;
    int32_t seg_consumed;
    unsigned char page_header[282];
    int32_t page_header_len;
    int32_t at_eos;
    int32_t started;
    int32_t serial;
    int32_t page_seq;
    int64_t packet_seq;
    int64_t last_granule;
} ogg_stream;

/* Finds whole, checked pages in a byte stream that arrives in pieces. */
typedef struct ogg_sync {
    unsigned char *sync_buffer;
    int32_t sync_size;
    int32_t sync_fill;
    int32_t sync_consumed;
    int32_t lost_sync;
    int32_t pending_header;
    int32_t pending_body;
} ogg_sync;

/* Bit packer, least-significant-bit first. */
MELOD_API void oggpack_writeinit(oggpack *b);
MELOD_API void oggpack_write(oggpack *b, uint32_t value, int bits);
MELOD_API void oggpack_writealign(oggpack *b);
MELOD_API void oggpack_writetrunc(oggpack *b, int32_t bits);
MELOD_API void oggpack_writecopy(oggpack *b, const void *source, int32_t bits);
MELOD_API void oggpack_reset(oggpack *b);
MELOD_API void oggpack_writeclear(oggpack *b);
MELOD_API void oggpack_readinit(oggpack *b, unsigned char *bytes, int32_t count);
MELOD_API int32_t oggpack_look(oggpack *b, int bits);
MELOD_API int32_t oggpack_look1(oggpack *b);
MELOD_API int32_t oggpack_read(oggpack *b, int bits);
MELOD_API int32_t oggpack_read1(oggpack *b);
MELOD_API void oggpack_adv(oggpack *b, int bits);
MELOD_API void oggpack_adv1(oggpack *b);
MELOD_API int32_t oggpack_bytes(oggpack *b);
MELOD_API int32_t oggpack_bits(oggpack *b);
MELOD_API unsigned char *oggpack_get_buffer(oggpack *b);

/* Bit packer, most-significant-bit first. */
MELOD_API void oggpackB_writeinit(oggpack *b);
MELOD_API void oggpackB_write(oggpack *b, uint32_t value, int bits);
MELOD_API void oggpackB_writealign(oggpack *b);
MELOD_API void oggpackB_writetrunc(oggpack *b, int32_t bits);
MELOD_API void oggpackB_writecopy(oggpack *b, const void *source, int32_t bits);
MELOD_API void oggpackB_reset(oggpack *b);
MELOD_API void oggpackB_writeclear(oggpack *b);
MELOD_API void oggpackB_readinit(oggpack *b, unsigned char *bytes, int32_t count);
MELOD_API int32_t oggpackB_look(oggpack *b, int bits);
MELOD_API int32_t oggpackB_look1(oggpack *b);
MELOD_API int32_t oggpackB_read(oggpack *b, int bits);
MELOD_API int32_t oggpackB_read1(oggpack *b);
MELOD_API void oggpackB_adv(oggpack *b, int bits);
MELOD_API void oggpackB_adv1(oggpack *b);
MELOD_API int32_t oggpackB_bytes(oggpack *b);
MELOD_API int32_t oggpackB_bits(oggpack *b);
MELOD_API unsigned char *oggpackB_get_buffer(oggpack *b);

/* Stream side. */
MELOD_API int ogg_stream_init(ogg_stream *os, int32_t serial);
MELOD_API int ogg_stream_packetin(ogg_stream *os, ogg_packet *op);
MELOD_API int ogg_stream_pageout(ogg_stream *os, ogg_page *og);
MELOD_API int ogg_stream_flush(ogg_stream *os, ogg_page *og);
MELOD_API int ogg_stream_pagein(ogg_stream *os, ogg_page *og);
MELOD_API int ogg_stream_packetout(ogg_stream *os, ogg_packet *op);
MELOD_API int ogg_stream_packetpeek(ogg_stream *os, ogg_packet *op);
MELOD_API int ogg_stream_eos(ogg_stream *os);
MELOD_API int ogg_stream_reset(ogg_stream *os);
MELOD_API int ogg_stream_reset_serialno(ogg_stream *os, int32_t serial);
MELOD_API int ogg_stream_clear(ogg_stream *os);
MELOD_API int ogg_stream_destroy(ogg_stream *os);
MELOD_API int ogg_packet_clear(ogg_packet *op);

/* Page accessors. */
MELOD_API int ogg_page_version(const ogg_page *og);
MELOD_API int ogg_page_continued(const ogg_page *og);
MELOD_API int ogg_page_bos(const ogg_page *og);
MELOD_API int ogg_page_eos(const ogg_page *og);
MELOD_API int64_t ogg_page_granulepos(const ogg_page *og);
MELOD_API int32_t ogg_page_serialno(const ogg_page *og);
MELOD_API int32_t ogg_page_pageno(const ogg_page *og);
MELOD_API int ogg_page_packets(const ogg_page *og);
MELOD_API void ogg_page_checksum_set(ogg_page *og);

/* Sync side. */
MELOD_API int ogg_sync_init(ogg_sync *oy);
MELOD_API char *ogg_sync_buffer(ogg_sync *oy, int32_t size);
MELOD_API int ogg_sync_wrote(ogg_sync *oy, int32_t bytes);
MELOD_API int32_t ogg_sync_pageseek(ogg_sync *oy, ogg_page *og);
MELOD_API int ogg_sync_pageout(ogg_sync *oy, ogg_page *og);
MELOD_API int ogg_sync_reset(ogg_sync *oy);
MELOD_API int ogg_sync_clear(ogg_sync *oy);
MELOD_API int ogg_sync_destroy(ogg_sync *oy);

MELOD_END_C

#endif
