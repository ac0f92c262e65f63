// Placeholders for internal operations whose real definitions have not landed
// yet, so that the library links while its parts are being written. Whoever
// lands the real definition deletes its placeholder here; this file goes away
// once it is empty.
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

#include <cstdlib>
#include <cstring>

namespace melod {
}  // namespace melod

// ---- Placeholders for the codec state (owner: core area).
void vorbis_info_init(vorbis_info *vi) {
    std::memset(vi, 0, sizeof(*vi));
    vi->setup = std::calloc(1, sizeof(melod::codec_setup));
}
void vorbis_info_clear(vorbis_info *vi) {
    melod::codec_setup *ci = melod::setup_of(vi);
    if (ci) {
        for (int i = 0; i < ci->mode_count; ++i) std::free(ci->modes[i]);
        for (int i = 0; i < ci->mapping_count; ++i) std::free(ci->mappings[i]);
        for (int i = 0; i < ci->floor_count; ++i) std::free(ci->floors[i]);
        for (int i = 0; i < ci->residue_count; ++i) std::free(ci->residues[i]);
        for (int i = 0; i < ci->psy_count; ++i) std::free(ci->psy[i]);
        std::free(ci);
    }
    std::memset(vi, 0, sizeof(*vi));
}
