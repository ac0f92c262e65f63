// Stream parameters (vorbis_info) and the release of the codec setup they own.
#include <cstdlib>
#include <cstring>

#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

using namespace melod;

extern "C" {

// Overwrites the structure without freeing a setup it may already own. The new setup is zeroed, so
// its counts are 0 and vorbis_info_clear can follow at once.
MELOD_API void vorbis_info_init(vorbis_info *vi) {
    if (!vi) return;
    std::memset(vi, 0, sizeof *vi);
    vi->setup = std::calloc(1, sizeof(codec_setup));
}

// States created on this info must be cleared before it, because vorbis_dsp_clear still reads the
// setup freed here.
MELOD_API void vorbis_info_clear(vorbis_info *vi) {
    if (!vi) return;
    codec_setup *ci = setup_of(vi);
    if (ci) {
        for (int i = 0; i < ci->mode_count && i < 64; ++i) std::free(ci->modes[i]);

        for (int i = 0; i < ci->mapping_count && i < 64; ++i) {
            // The type selects the release function, so it is checked before it is used; floors
            // and residues below follow the same pattern.
            const int type = ci->mapping_types[i];
            if (ci->mappings[i] && type == 0 && _mapping_P[0]->release_setting)
                _mapping_P[0]->release_setting(ci->mappings[i]);
        }
        for (int i = 0; i < ci->floor_count && i < 64; ++i) {
            const int type = ci->floor_types[i];
            if (ci->floors[i] && type >= 0 && type < 2 && _floor_P[type]->release_setting)
                _floor_P[type]->release_setting(ci->floors[i]);
        }
        for (int i = 0; i < ci->residue_count && i < 64; ++i) {
            const int type = ci->residue_types[i];
            if (ci->residues[i] && type >= 0 && type < 3 && _residue_P[type]->release_setting)
                _residue_P[type]->release_setting(ci->residues[i]);
        }

        for (int i = 0; i < ci->book_count && i < 256; ++i) {
            if (ci->books[i]) static_codebook_release(const_cast<static_codebook *>(ci->books[i]));
            // The built codebooks exist only once a state has been initialised on this info, while
            // the descriptions in books can be there without them.
            if (ci->codebooks) codebook_clear(&ci->codebooks[i]);
        }
        std::free(ci->codebooks);

        for (int i = 0; i < ci->psy_count && i < 4; ++i) psy_setting_release(ci->psy[i]);

        std::memset(ci, 0, sizeof *ci);
        std::free(ci);
    }
    // Drops the pointer to the freed setup, so a second call finds nothing to release.
    std::memset(vi, 0, sizeof *vi);
}

// Index 0 is the short block and 1 the long one. Without a setup, or for another index, the result
// is -1.
MELOD_API int vorbis_info_blocksize(vorbis_info *vi, int which) {
    const codec_setup *ci = setup_of(vi);
    if (!ci || which < 0 || which > 1) return -1;
    return ci->block_sizes[which];
}

}  // extern "C"
