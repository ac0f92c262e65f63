/* Symbol visibility and linkage for the libmelod codec library interface. */
#ifndef MELOD_EXPORT_H
#define MELOD_EXPORT_H

#include "melod/version.h"

#if defined(MELOD_BUILDING_LIBRARY)
#define MELOD_API __attribute__((visibility("default")))
#else
#define MELOD_API
#endif

#ifdef __cplusplus
/* C linkage keeps the names unmangled, so C and C++ callers reach the same symbols. */
#define MELOD_BEGIN_C extern "C" {
#define MELOD_END_C }
#else
#define MELOD_BEGIN_C
#define MELOD_END_C
#endif

/* Library result codes. */
#define MELOD_OK 0
/* Failures are negative, so a call such as ov_read_float can return a count or an error in one
   value. */
#define MELOD_FALSE (-1)
#define MELOD_EOF (-2)
/* A gap in the data; reading can continue after it. */
#define MELOD_HOLE (-3)
#define MELOD_EREAD (-128)
#define MELOD_EFAULT (-129)
#define MELOD_EIMPL (-130)
#define MELOD_EINVAL (-131)
#define MELOD_ENOTVORBIS (-132)
#define MELOD_EBADHEADER (-133)
#define MELOD_EVERSION (-134)
#define MELOD_ENOTAUDIO (-135)
#define MELOD_EBADPACKET (-136)
#define MELOD_EBADLINK (-137)
#define MELOD_ENOSEEK (-138)

#endif
