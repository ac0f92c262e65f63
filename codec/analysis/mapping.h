// Mapping type 0: settings record, header format and the forward pipeline.
#ifndef MELOD_ANALYSIS_MAPPING_H
#define MELOD_ANALYSIS_MAPPING_H

#include <cstdint>

#include "melod/codec.h"

namespace melod {

struct mapping_setting {
    int32_t submaps;
    int32_t channel_submap[256];
    int32_t floor_of_submap[16];
    int32_t residue_of_submap[16];
    int32_t coupling_steps;
    int32_t coupling_mag[256];
    int32_t coupling_ang[256];
};

void mapping_pack(const vorbis_info *info, const mapping_setting *setting, oggpack *writer);
void mapping_setting_release(mapping_setting *setting);
int mapping_forward(vorbis_block *block);

}  // namespace melod

#endif
