/* Vorbis I stream state, analysis (encoding) and synthesis (decoding) of the
 * libmelod codec library. */
#ifndef MELOD_CODEC_H
#define MELOD_CODEC_H

#include <stdint.h>

#include "melod/export.h"
#include "melod/ogg.h"

MELOD_BEGIN_C

/* Stream-level parameters; `setup` holds the complete codec configuration. */
typedef struct vorbis_info {
    int32_t version;
    int32_t channels;
    int32_t rate;
    int32_t bitrate_upper;   /* bits per second, -1 when not set */
    int32_t bitrate_nominal;
    int32_t bitrate_lower;
    int32_t bitrate_window;
    /* Untyped so that the codec's private structure stays out of this public interface. */
    void *setup;             /* codec_setup, owned */
} vorbis_info;

/* Comment list of one stream: name=value texts plus a vendor string. */
typedef struct vorbis_comment {
    char **entries;          /* entry_count + 1 slots, the last one null */
    /* Lengths run parallel to `entries`, because a comment in a Vorbis stream carries its byte
       length rather than a terminator. */
    int32_t *entry_lengths;
    int32_t entry_count;
    char *vendor;
} vorbis_comment;

/* Encoder or decoder state of one stream. */
typedef struct vorbis_dsp {
    int32_t analysis;
    /* Must outlive this state, which points to it. */
    vorbis_info *info;
    float **pcm;
    float **pcm_out;
    int32_t pcm_capacity;
    int32_t pcm_fill;
    int32_t pcm_returned;
    int32_t extrapolated;
    int32_t eos_mark;
    /* Block sizes, 0 short and 1 long, of three neighbours: the window slopes of a long block
       depend on the sizes before and after it. */
    int32_t prev_w;
    int32_t cur_w;
    int32_t next_w;
    int32_t centre;
    /* Counts samples per channel, so at 44100 Hz a value of 88200 stands for two seconds, in mono
       and stereo alike. */
    int64_t granule;
    int64_t sequence;
    int64_t glue_bits;
    int64_t time_bits;
    int64_t floor_bits;
    int64_t residue_bits;
    void *backend;           /* codec_backend, owned */
} vorbis_dsp;

/* One analysis or synthesis block. */
typedef struct vorbis_block {
    float **pcm;
    oggpack pack;
    int32_t prev_w;
    int32_t cur_w;
    int32_t next_w;
    int32_t pcm_len;
    int32_t mode;
    int32_t eos;
    int64_t granule;
    int64_t sequence;
    /* Link to the stream state, which lets vorbis_analysis and vorbis_synthesis take the block
       alone. */
    vorbis_dsp *dsp;
    unsigned char *scratch;
    int32_t scratch_used;
    int32_t scratch_size;
    int32_t scratch_retired;
    void *scratch_chain;
    int32_t glue_bits;
    int32_t time_bits;
    int32_t floor_bits;
    int32_t residue_bits;
    void *internal;          /* block_internal, owned (encoding only) */
} vorbis_block;

/* Stream parameters and state. */
MELOD_API void vorbis_info_init(vorbis_info *vi);
MELOD_API void vorbis_info_clear(vorbis_info *vi);
MELOD_API int vorbis_info_blocksize(vorbis_info *vi, int which);
MELOD_API int vorbis_block_init(vorbis_dsp *v, vorbis_block *vb);
MELOD_API int vorbis_block_clear(vorbis_block *vb);
/* Clear blocks before this state and the vorbis_info after it, since each points to the next. */
MELOD_API void vorbis_dsp_clear(vorbis_dsp *v);
MELOD_API double vorbis_granule_time(vorbis_dsp *v, int64_t granulepos);

/* Comments. */
MELOD_API int vorbis_comment_init(vorbis_comment *vc);
MELOD_API void vorbis_comment_add(vorbis_comment *vc, const char *text);
MELOD_API void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents);
/* A name may occur more than once; `index` picks among its matches, from 0 to
   vorbis_comment_query_count - 1. */
MELOD_API char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int index);
MELOD_API int vorbis_comment_query_count(vorbis_comment *vc, const char *tag);
MELOD_API int vorbis_comment_clear(vorbis_comment *vc);
MELOD_API int vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op);

/* Analysis (encoding). */
MELOD_API int vorbis_analysis_init(vorbis_dsp *v, vorbis_info *vi);
/* Fills the three header packets, which must precede all audio in the order id, comment, setup. */
MELOD_API int vorbis_analysis_headerout(vorbis_dsp *v, vorbis_comment *vc, ogg_packet *id,
                                        ogg_packet *comment, ogg_packet *setup);
/* Ask for room for n samples per channel, fill it, then report the number really written through
   vorbis_analysis_wrote; a count of 0 there marks the end of the stream. */
MELOD_API float **vorbis_analysis_buffer(vorbis_dsp *v, int n);
MELOD_API int vorbis_analysis_wrote(vorbis_dsp *v, int n);
/* Call in a loop after each write, because one write may complete several blocks or none. */
MELOD_API int vorbis_analysis_blockout(vorbis_dsp *v, vorbis_block *vb);
MELOD_API int vorbis_analysis(vorbis_block *vb, ogg_packet *op);

/* Bitrate management. */
MELOD_API int vorbis_bitrate_addblock(vorbis_block *vb);
MELOD_API int vorbis_bitrate_flushpacket(vorbis_dsp *v, ogg_packet *op);

/* Synthesis (decoding). */
MELOD_API int vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op);
MELOD_API int vorbis_synthesis_init(vorbis_dsp *v, vorbis_info *vi);
MELOD_API int vorbis_synthesis_restart(vorbis_dsp *v);
MELOD_API int vorbis_synthesis_halfrate(vorbis_info *vi, int flag);
MELOD_API int vorbis_synthesis_halfrate_p(vorbis_info *vi);
MELOD_API int vorbis_synthesis(vorbis_block *vb, ogg_packet *op);
MELOD_API int vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op);
/* Takes a block that vorbis_synthesis has decoded and overlaps it with the previous one, so the
   first block yields no samples yet. */
MELOD_API int vorbis_synthesis_blockin(vorbis_dsp *v, vorbis_block *vb);
/* Returns the samples ready per channel without consuming them; vorbis_synthesis_read then says
   how many were used. */
MELOD_API int vorbis_synthesis_pcmout(vorbis_dsp *v, float ***pcm);
MELOD_API int vorbis_synthesis_lapout(vorbis_dsp *v, float ***pcm);
MELOD_API int vorbis_synthesis_read(vorbis_dsp *v, int samples);
MELOD_API int vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op);
MELOD_API const float *vorbis_window(vorbis_dsp *v, int which);

/* Build information. */
MELOD_API const char *libmelod_date(void);

MELOD_END_C

#endif
