// Reading a mapping type 0 configuration from the setup header.
#include <cstdlib>

#include "codec/analysis/mapping.h"
#include "codec/core/codec_setup.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

// Parses one type 0 mapping: its submaps, channel coupling pairs, and the floor and residue used
// by each submap. mapping0_unpack allocates a zeroed setting and read_mapping fills it, calling
// read_coupling partway through because the coupling fields sit between the submap count and the
// reserved bits. The zeroed memory supplies the defaults for fields the packet omits. Channel,
// floor and residue numbers are checked here, so the decoder can index with them directly.
bool read_coupling(mapping_setting *m, int32_t channels, oggpack *reader) {
    const int32_t flag = oggpack_read1(reader);
    if (flag < 0) return false;
    if (flag == 0) return true;
    m->coupling_steps = oggpack_read(reader, 8) + 1;
    if (m->coupling_steps <= 0) return false;
    // Six channels need bit_count(5) = 3 bits, which can also code 6 and 7, hence the upper bound
    // checks below.
    const int bits = bit_count(static_cast<uint32_t>(channels - 1));
    for (int32_t i = 0; i < m->coupling_steps; ++i) {
        const int32_t magnitude = oggpack_read(reader, bits);
        const int32_t angle = oggpack_read(reader, bits);
        if (magnitude < 0 || angle < 0 || magnitude == angle || magnitude >= channels ||
            angle >= channels) {
            return false;
        }
        m->coupling_mag[i] = magnitude;
        m->coupling_ang[i] = angle;
    }
    return true;
}

bool read_mapping(mapping_setting *m, const vorbis_info *info, const codec_setup *ci,
                  oggpack *reader) {
    const int32_t flag = oggpack_read1(reader);
    if (flag < 0) return false;
    m->submaps = flag ? oggpack_read(reader, 4) + 1 : 1;
    if (m->submaps <= 0) return false;
    if (!read_coupling(m, info->channels, reader)) return false;
    // The reserved field: 0, or -1 when the packet ended here (let through).
    const int32_t reserved = oggpack_read(reader, 2);
    if (reserved != 0 && reserved != -1) return false;
    // With a single submap nothing is stored per channel, and the zeroed channel_submap puts every
    // channel in submap 0.
    if (m->submaps > 1) {
        for (int32_t c = 0; c < info->channels; ++c) {
            m->channel_submap[c] = oggpack_read(reader, 4);
            if (m->channel_submap[c] < 0 || m->channel_submap[c] >= m->submaps) return false;
        }
    }
    for (int32_t s = 0; s < m->submaps; ++s) {
        oggpack_read(reader, 8);  // unused time configuration
        m->floor_of_submap[s] = oggpack_read(reader, 8);
        // The floors and residues must have been read before this, or their counts would refuse
        // valid numbers.
        if (m->floor_of_submap[s] < 0 || m->floor_of_submap[s] >= ci->floor_count) return false;
        m->residue_of_submap[s] = oggpack_read(reader, 8);
        if (m->residue_of_submap[s] < 0 || m->residue_of_submap[s] >= ci->residue_count) {
            return false;
        }
    }
    return true;
}

}  // namespace

// On success the caller owns the returned setting; on failure it is freed here and null is
// returned.
void *mapping0_unpack(vorbis_info *info, oggpack *reader) {
    const codec_setup *ci = setup_of(info);
    auto *m = static_cast<mapping_setting *>(std::calloc(1, sizeof(mapping_setting)));
    if (!read_mapping(m, info, ci, reader)) {
        std::free(m);
        return nullptr;
    }
    return m;
}

}  // namespace melod
