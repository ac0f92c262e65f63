/* Encoder mode setup and control requests of the libmelod codec library. */
#ifndef MELOD_ENCODE_H
#define MELOD_ENCODE_H

#include "melod/codec.h"

MELOD_BEGIN_C

/* Rate-management settings exchanged by requests 16 to 19. */
typedef struct rate_settings {
    int32_t active;          /* non-zero: bitrate management on */
    int32_t hard_min;        /* bits per second, <= 0 none */
    int32_t hard_max;
    double hard_window;      /* seconds */
    int32_t average_low;     /* bits per second, <= 0 none */
    int32_t average_high;
    double average_window;   /* seconds */
    double average_window_center; /* 0..1 */
} rate_settings;

/* Request numbers of vorbis_encode_ctl. A number whose low four bits are zero reads. */
#define MELOD_CTL_RATE_GET 16          /* rate_settings *, written */
#define MELOD_CTL_RATE_SET 17          /* rate_settings * or null */
#define MELOD_CTL_RATE_AVERAGE_SET 18  /* rate_settings * or null */
#define MELOD_CTL_RATE_HARD_SET 19     /* rate_settings * or null */
#define MELOD_CTL_LOWPASS_GET 32       /* double *, kHz */
#define MELOD_CTL_LOWPASS_SET 33       /* double *, kHz */
#define MELOD_CTL_IMPULSE_GET 48       /* double *, dB */
#define MELOD_CTL_IMPULSE_SET 49       /* double *, dB */

MELOD_API int vorbis_encode_setup_vbr(vorbis_info *vi, long channels, long rate, float quality);
MELOD_API int vorbis_encode_setup_managed(vorbis_info *vi, long channels, long rate, long max_bitrate,
                                          long nominal_bitrate, long min_bitrate);
MELOD_API int vorbis_encode_setup_init(vorbis_info *vi);
MELOD_API int vorbis_encode_init(vorbis_info *vi, long channels, long rate, long max_bitrate,
                                 long nominal_bitrate, long min_bitrate);
MELOD_API int vorbis_encode_init_vbr(vorbis_info *vi, long channels, long rate, float quality);
MELOD_API int vorbis_encode_ctl(vorbis_info *vi, int request, void *arg);

MELOD_END_C

#endif
