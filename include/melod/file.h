/* Whole-file reader for Ogg Vorbis sources (chained or not) of the libmelod
 * codec library: opening, queries, seeking, reading and cross-lapping. */
#ifndef MELOD_FILE_H
#define MELOD_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "melod/codec.h"

MELOD_BEGIN_C

/* Data source callbacks; seek and tell may be null for a source that cannot seek. */
typedef struct ov_callbacks {
    size_t (*read_func)(void *ptr, size_t size, size_t count, void *datasource);
    int (*seek_func)(void *datasource, int64_t offset, int whence);
    int (*close_func)(void *datasource);
    long (*tell_func)(void *datasource);
} ov_callbacks;

/* One open source. Caller storage; zeroed by every open and by ov_clear. */
typedef struct ov_file {
    void *datasource;
    int32_t seekable;
    int64_t offset;
    int64_t end;
    ogg_sync sync;
    int32_t links;
    int64_t *offsets;
    int64_t *dataoffsets;
    int32_t *serialnos;
    int64_t *pcmlengths;
    vorbis_info *infos;
    vorbis_comment *comments;
    int64_t pcm_offset;
    int32_t ready_state;
    int32_t current_serialno;
    int32_t current_link;
    double bit_track;
    double sample_track;
    ogg_stream stream;
    vorbis_dsp dsp;
    vorbis_block block;
    ov_callbacks callbacks;
} ov_file;

MELOD_API int ov_open(FILE *f, ov_file *vf, const char *initial, long ibytes);
MELOD_API int ov_open_callbacks(void *datasource, ov_file *vf, const char *initial, long ibytes,
                                ov_callbacks callbacks);
MELOD_API int ov_test(FILE *f, ov_file *vf, const char *initial, long ibytes);
MELOD_API int ov_test_callbacks(void *datasource, ov_file *vf, const char *initial, long ibytes,
                                ov_callbacks callbacks);
MELOD_API int ov_test_open(ov_file *vf);
MELOD_API int ov_clear(ov_file *vf);

MELOD_API long ov_streams(ov_file *vf);
MELOD_API long ov_seekable(ov_file *vf);
MELOD_API long ov_serialnumber(ov_file *vf, int i);
MELOD_API vorbis_info *ov_info(ov_file *vf, int link);
MELOD_API vorbis_comment *ov_comment(ov_file *vf, int link);
MELOD_API int64_t ov_raw_total(ov_file *vf, int i);
MELOD_API int64_t ov_pcm_total(ov_file *vf, int i);
MELOD_API double ov_time_total(ov_file *vf, int i);
MELOD_API int64_t ov_raw_tell(ov_file *vf);
MELOD_API int64_t ov_pcm_tell(ov_file *vf);
MELOD_API double ov_time_tell(ov_file *vf);
MELOD_API long ov_bitrate(ov_file *vf, int i);
MELOD_API long ov_bitrate_instant(ov_file *vf);
MELOD_API int ov_halfrate(ov_file *vf, int flag);
MELOD_API int ov_halfrate_p(ov_file *vf);

MELOD_API int ov_raw_seek(ov_file *vf, int64_t pos);
MELOD_API int ov_pcm_seek(ov_file *vf, int64_t pos);
MELOD_API int ov_pcm_seek_page(ov_file *vf, int64_t pos);
MELOD_API int ov_time_seek(ov_file *vf, double seconds);
MELOD_API int ov_time_seek_page(ov_file *vf, double seconds);
MELOD_API int ov_raw_seek_lap(ov_file *vf, int64_t pos);
MELOD_API int ov_pcm_seek_lap(ov_file *vf, int64_t pos);
MELOD_API int ov_pcm_seek_page_lap(ov_file *vf, int64_t pos);
MELOD_API int ov_time_seek_lap(ov_file *vf, double seconds);
MELOD_API int ov_time_seek_page_lap(ov_file *vf, double seconds);

/* Interleaved integer PCM: word 1 or 2 bytes, bigendianp, sgned; returns bytes. */
MELOD_API long ov_read(ov_file *vf, char *buffer, int length, int bigendianp, int word, int sgned,
                       int *bitstream);
/* Float channels; returns samples per channel. */
MELOD_API long ov_read_float(ov_file *vf, float ***pcm_channels, int samples, int *bitstream);
MELOD_API int ov_crosslap(ov_file *vf1, ov_file *vf2);

/* Diagnostic dump of a vector to the text file "<base>_<index>.m". */
MELOD_API void _analysis_output_always(const char *base, int index, float *values, int count,
                                       int bark, int dB, int64_t offset);

MELOD_END_C

#endif
