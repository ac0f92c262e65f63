// The decoding operations of the floor, residue and mapping types, as they
// fill the operation tables: header readers (unpack) and packet decoders.
#ifndef MELOD_DECODE_COMPONENTS_H
#define MELOD_DECODE_COMPONENTS_H

#include <cstdint>

#include "melod/codec.h"

namespace melod {

// Floor type 0 (decode only): every slot of its table.
void *floor0_unpack(vorbis_info *info, oggpack *reader);
void *floor0_build_look(vorbis_dsp *dsp, void *setting);
void floor0_release_setting(void *setting);
void floor0_release_look(void *look);
void *floor0_decode_read(vorbis_block *block, void *look);
int floor0_decode_apply(vorbis_block *block, void *look, void *memo, float *out);

// Floor type 1: header reader and the two decode steps.
void *floor1_unpack(vorbis_info *info, oggpack *reader);
void *floor1_decode_read(vorbis_block *block, void *look);
int floor1_decode_apply(vorbis_block *block, void *look, void *memo, float *out);

// Residue types 0, 1 and 2 share one header reader.
void *residue_unpack(vorbis_info *info, oggpack *reader);
int residue0_decode(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                    int channels);
int residue1_decode(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                    int channels);
int residue2_decode(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                    int channels);

// Mapping type 0.
void *mapping0_unpack(vorbis_info *info, oggpack *reader);
int mapping0_decode(vorbis_block *block, const void *setting);

}  // namespace melod

#endif
