// Mapping type 0: the setup-header layout of a mapping and its release.
#include <cstdlib>
#include <cstring>

#include "codec/analysis/mapping.h"
#include "codec/core/codebook.h"

namespace melod {

// Serialises a mapping's setup header into a bit packer and frees the mapping struct. Counts are
// stored minus one behind a flag bit, so 4 bits reach 16 submaps and 8 bits reach 256 coupling
// steps. A reader takes the fields in this order and with these widths, so both are part of the
// format.
void mapping_pack(const vorbis_info *info, const mapping_setting *m, oggpack *w) {
    if (m->submaps > 1) {
        oggpack_write(w, 1, 1);
        oggpack_write(w, static_cast<uint32_t>(m->submaps - 1), 4);
    } else {
        oggpack_write(w, 0, 1);
    }

    if (m->coupling_steps > 0) {
        oggpack_write(w, 1, 1);
        oggpack_write(w, static_cast<uint32_t>(m->coupling_steps - 1), 8);
        const int bits = bit_count(static_cast<uint32_t>(info->channels - 1));
        for (int i = 0; i < m->coupling_steps; i++) {
            oggpack_write(w, static_cast<uint32_t>(m->coupling_mag[i]), bits);
            oggpack_write(w, static_cast<uint32_t>(m->coupling_ang[i]), bits);
        }
    } else {
        oggpack_write(w, 0, 1);
    }

    oggpack_write(w, 0, 2);  // reserved

    if (m->submaps > 1)
        for (int c = 0; c < info->channels; c++)
            oggpack_write(w, static_cast<uint32_t>(m->channel_submap[c]), 4);

    for (int s = 0; s < m->submaps; s++) {
        oggpack_write(w, 0, 8);  // time configuration (unused)
        oggpack_write(w, static_cast<uint32_t>(m->floor_of_submap[s]), 8);
        oggpack_write(w, static_cast<uint32_t>(m->residue_of_submap[s]), 8);
    }
}

// Accepts null. The struct goes back through std::free, so it has to come from the C allocator,
// not from new.
void mapping_setting_release(mapping_setting *m) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    std::free(m);
}

}  // namespace melod
