// Residue coding: class words, then stage by stage the partitions of each
// class vector-quantised with that class's stage books.
#include "codec/coding/residue.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

// Codes `count` vectors that share one partition layout, with one class array
// per vector.
void encode_partitions(vorbis_block *vb, const residue_look *look, float **vectors, int count,
                       int32_t **classes) {
    const residue_setting *s = look->setting;
    oggpack *w = &vb->pack;
    const int size = s->partition_size;
    const int parts = (s->end - s->begin) / size;
    const codebook *class_book = look->class_codebook;
    // One class word covers this many consecutive partitions.
    const int group = class_book->dim > 0 ? class_book->dim : 1;
    const int class_count = look->class_count;

    // Stages are the outer loop, so a whole stage is written before the next begins. Class words
    // go out only in stage 0, each just ahead of the partitions it describes.
    for (int stage = 0; stage < look->stages; stage++) {
        for (int i = 0; i < parts; i += group) {
            if (stage == 0) {
                for (int j = 0; j < count; j++) {
                    // The word is a number in base class_count, first partition most significant,
                    // with 0 for places past the end. With 10 classes and groups of 2, classes 3
                    // and 7 give 37, and a lone final 3 gives 30.
                    int word = 0;
                    for (int k = 0; k < group; k++)
                        word = word * class_count + (i + k < parts ? classes[j][i + k] : 0);
                    // Class books hold class_count^dim entries, so every
                    // word of a consistent setup has a codeword.
                    if (word < class_book->entries) codebook_write_entry(class_book, word, w);
                }
            }
            for (int k = i; k < i + group && k < parts; k++) {
                for (int j = 0; j < count; j++) {
                    const int cls = classes[j][k];
                    // Each class takes part only in the stages whose cascade bit is set, so a
                    // partition may add no bits here.
                    if (!(s->cascade[cls] & (1 << stage))) continue;
                    const codebook *book = look->stage_codebooks[cls][stage];
                    if (!book) continue;
                    if (book->dim <= 0) continue;
                    codebook_encode_vectors(book, vectors[j] + s->begin + k * size, size / book->dim, w);
                }
            }
        }
    }
}

}  // namespace

int residue1_encode(vorbis_block *vb, residue_look *look, float **vectors, const int *nonzero,
                    int channels, int32_t **classes) {
    if (!classes) return 0;
    // Holds pointers to the nonzero channels only, so that entry j belongs to classes[j].
    auto **used = block_scratch<float *>(vb, channels);
    int count = 0;
    for (int c = 0; c < channels; c++)
        if (nonzero[c]) used[count++] = vectors[c];
    if (count) encode_partitions(vb, look, used, count, classes);
    return 0;
}

int residue2_encode(vorbis_block *vb, residue_look *look, float **vectors, const int *nonzero,
                    int channels, int32_t **classes) {
    if (!classes) return 0;
    int any = 0;
    // One nonzero channel is enough for all of them to be coded, silent ones included, because
    // they share a single vector.
    for (int c = 0; c < channels; c++) any |= nonzero[c];
    if (!any) return 0;

    const int n = vb->pcm_len / 2;
    // Interleaving puts sample i of channel c at i * channels + c, so sample 3 of channel 1 in
    // stereo lands at 7. The setting's begin, end and partition size then count these interleaved
    // positions.
    float *work = block_scratch<float>(vb, n * channels);
    for (int c = 0; c < channels; c++)
        for (int i = 0, k = c; i < n; i++, k += channels) work[k] = vectors[c][i];
    encode_partitions(vb, look, &work, 1, classes);
    return 0;
}

}  // namespace melod
