// Operation tables per component type, exported as _floor_P, _residue_P and
// _mapping_P. Slots that a type does not have are null.
#ifndef MELOD_CORE_REGISTRY_H
#define MELOD_CORE_REGISTRY_H

#include <cstdint>

#include "melod/codec.h"
#include "melod/export.h"

extern "C" {

// Floor types 0 and 1: pack, unpack, look, release setting, release look, and
// the two decode steps (read the packet's floor data; apply the curve).
struct floor_ops {
    void (*pack)(const void *setting, oggpack *writer);
    void *(*unpack)(vorbis_info *info, oggpack *reader);
    void *(*look)(vorbis_dsp *dsp, void *setting);
    void (*release_setting)(void *setting);
    void (*release_look)(void *look);
    void *(*decode_read)(vorbis_block *block, void *look);
    int (*decode_apply)(vorbis_block *block, void *look, void *memo, float *out);
};

// Residue types 0, 1 and 2.
struct residue_ops {
    void (*pack)(const void *setting, oggpack *writer);
    void *(*unpack)(vorbis_info *info, oggpack *reader);
    void *(*look)(vorbis_dsp *dsp, void *setting);
    void (*release_setting)(void *setting);
    void (*release_look)(void *look);
    int32_t **(*classify)(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                          int channels);
    int (*encode)(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                  int channels, int32_t **classes);
    int (*decode)(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                  int channels);
};

// Mapping type 0.
struct mapping_ops {
    void (*pack)(const vorbis_info *info, const void *setting, oggpack *writer);
    void *(*unpack)(vorbis_info *info, oggpack *reader);
    void (*release_setting)(void *setting);
    int (*forward)(vorbis_block *block);
    int (*decode)(vorbis_block *block, const void *setting);
};

MELOD_API extern const floor_ops *const _floor_P[2];
MELOD_API extern const residue_ops *const _residue_P[3];
MELOD_API extern const mapping_ops *const _mapping_P[1];
}

#endif
