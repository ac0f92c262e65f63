// Residue types 0, 1 and 2: configuration, lookup, classification and coding.
#ifndef MELOD_CODING_RESIDUE_H
#define MELOD_CODING_RESIDUE_H

#include <cstdint>

#include "codec/core/codebook.h"
#include "melod/codec.h"

namespace melod {

struct residue_setting {
    int32_t begin;
    int32_t end;
    int32_t partition_size;
    int32_t class_count;
    int32_t class_book;
    int32_t cascade[64];
    int32_t stage_books[256];
    float class_peak_limit[64];
    float class_second_limit[64];
};

struct residue_look {
    const residue_setting *setting;
    int32_t class_count;
    int32_t stages;
    const codebook *books;             // the stream's built codebooks
    const codebook *class_codebook;
    const codebook ***stage_codebooks; // per class, per stage (null when the bit is clear)
    int32_t class_words;               // class_count^dim, at most the class book's entries
    int32_t **decode_map;              // class_words rows of dim class numbers (decoding)
};

void residue_pack(const residue_setting *setting, oggpack *writer);
residue_look *residue_look_setup(vorbis_dsp *dsp, const residue_setting *setting);
void residue_look_release(residue_look *look);
void residue_setting_release(residue_setting *setting);
int32_t **residue1_classify(vorbis_block *block, residue_look *look, float **vectors,
                            const int *nonzero, int channels);
int32_t **residue2_classify(vorbis_block *block, residue_look *look, float **vectors,
                            const int *nonzero, int channels);
int residue1_encode(vorbis_block *block, residue_look *look, float **vectors, const int *nonzero,
                    int channels, int32_t **classes);
int residue2_encode(vorbis_block *block, residue_look *look, float **vectors, const int *nonzero,
                    int channels, int32_t **classes);

}  // namespace melod

#endif
