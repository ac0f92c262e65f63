// The functions of the codec library that the program uses, bound by name at
// run time to the build chosen for the run (see codec_binding.h). Every call
// into the library goes through `codec`, e.g. codec.vorbis_info_init(&vi).
#ifndef TRELLIC_CODEC_API_H
#define TRELLIC_CODEC_API_H

#include "melod/codec.h"
#include "melod/encode.h"
#include "melod/ogg.h"

namespace trellic {

#define TRELLIC_CODEC_FUNCTIONS(X)                                                             \
    /* encoding loop */                                                                        \
    X(vorbis_info_init) X(vorbis_encode_setup_vbr) X(vorbis_encode_setup_managed)              \
    X(vorbis_encode_ctl) X(vorbis_encode_setup_init) X(vorbis_info_clear)                      \
    X(vorbis_analysis_init) X(vorbis_block_init) X(ogg_stream_init)                            \
    X(vorbis_analysis_headerout) X(ogg_stream_packetin) X(ogg_stream_flush)                    \
    X(vorbis_analysis_buffer) X(vorbis_analysis_wrote) X(vorbis_analysis_blockout)             \
    X(vorbis_analysis) X(vorbis_bitrate_addblock) X(vorbis_bitrate_flushpacket)                \
    X(ogg_stream_pageout) X(ogg_page_eos) X(ogg_stream_clear) X(vorbis_block_clear)            \
    X(vorbis_dsp_clear)                                                                        \
    /* driver, tags and FLAC comments */                                                       \
    X(vorbis_comment_init) X(vorbis_comment_add) X(vorbis_comment_add_tag)                     \
    X(vorbis_comment_clear)                                                                    \
    /* Ogg FLAC input */                                                                       \
    X(ogg_sync_init) X(ogg_sync_buffer) X(ogg_sync_wrote) X(ogg_sync_pageout)                  \
    X(ogg_sync_clear) X(ogg_page_serialno) X(ogg_stream_pagein) X(ogg_stream_packetout)

struct codec_api {
#define TRELLIC_CODEC_MEMBER(name) decltype(&::name) name;
    TRELLIC_CODEC_FUNCTIONS(TRELLIC_CODEC_MEMBER)
#undef TRELLIC_CODEC_MEMBER
};

// The bound function set of the run.
extern codec_api codec;

}  // namespace trellic

#endif
