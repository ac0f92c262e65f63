// The complete codec configuration of a stream (the `setup` of vorbis_info)
// and the small records it holds.
#ifndef MELOD_CORE_CODEC_SETUP_H
#define MELOD_CORE_CODEC_SETUP_H

#include <cstdint>

#include "codec/analysis/psy.h"
#include "codec/core/codebook.h"
#include "codec/core/profile.h"
#include "codec/setup/bitrate.h"
#include "codec/setup/highlevel.h"
#include "melod/codec.h"

namespace melod {

struct mode_setting {
    int32_t block_flag;
    int32_t window_type;
    int32_t transform_type;
    int32_t mapping;
};

struct codec_setup {
    int32_t block_sizes[2];
    int32_t mode_count;
    int32_t mapping_count;
    int32_t floor_count;
    int32_t residue_count;
    int32_t book_count;
    int32_t psy_count;
    mode_setting *modes[64];
    int32_t mapping_types[64];
    void *mappings[64];
    int32_t floor_types[64];
    void *floors[64];
    int32_t residue_types[64];
    void *residues[64];
    const static_codebook *books[256];  // built-in (constant) or decoded (allocated)
    codebook *codebooks;
    psy_setting *psy[4];
    psy_global_setting psy_global;
    bitrate_setting bitrate;
    highlevel_setup highlevel;
#if !MELOD_TUNED
    int32_t halfrate;
#endif
};

inline codec_setup *setup_of(const vorbis_info *vi) {
    return vi ? static_cast<codec_setup *>(vi->setup) : nullptr;
}

// Half-rate flag of a setup (always 0 in the tuned build, which has none).
inline int halfrate_of(const codec_setup *ci) {
#if MELOD_TUNED
    (void)ci;
    return 0;
#else
    return ci ? ci->halfrate : 0;
#endif
}

}  // namespace melod

#endif
