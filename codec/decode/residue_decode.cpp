// Residue packet decode, types 0, 1 and 2: class words in the first pass,
// then up to eight passes adding each partition's stage vectors.
#include <algorithm>

#include "codec/coding/residue.h"
#include "codec/core/backend.h"
#include "codec/decode/codebook_decode.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

constexpr int kPasses = 8;

enum class layout { strided, contiguous, interleaved };

// One vector set to decode: the output vectors and the span of positions
// (interleaved positions for type 2) that the residue codes.
struct residue_job {
    float **vectors;
    int count;       // vectors that receive class words (type 2: 1)
    int channels;    // output vectors (type 2: the interleave width)
    int32_t begin;
    int32_t partitions;
};

const codebook *stage_book(const residue_look *look, int32_t cls, int pass) {
    const int32_t cascade = look->setting->cascade[cls];
    if (!((cascade >> pass) & 1)) return nullptr;
    return look->stage_codebooks[cls][pass];
}

int decode_partition(const codebook *book, layout kind, const residue_job &job, int v,
                     int64_t offset, int32_t size, oggpack *reader) {
    switch (kind) {
    case layout::strided:
        return codebook_decode_add_strided(book, job.vectors[v] + offset, reader, size);
    case layout::contiguous:
        return codebook_decode_add(book, job.vectors[v] + offset, reader, size);
    case layout::interleaved:
        return codebook_decode_add_channels(book, job.vectors, job.channels, offset, reader, size);
    }
    return -1;
}

// Decodes until the data ends; a codeword that cannot be decoded ends the
// residue with what has been added so far.
void decode_passes(vorbis_block *block, const residue_look *look, layout kind,
                   const residue_job &job) {
    const residue_setting *s = look->setting;
    const codebook *class_book = look->class_codebook;
    const int32_t per_word = class_book->dim;
    const int32_t class_count = s->class_count;
    int64_t words = 1;
    for (int32_t i = 0; i < per_word; ++i) words *= class_count;

    oggpack *reader = &block->pack;
    int32_t **classes = block_scratch<int32_t *>(block, job.count);
    for (int v = 0; v < job.count; ++v) {
        classes[v] = block_scratch<int32_t>(block, job.partitions + per_word);
    }
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int32_t p = 0; p < job.partitions;) {
            if (pass == 0) {
                for (int v = 0; v < job.count; ++v) {
                    int32_t word = codebook_decode_entry(class_book, reader);
                    if (word < 0 || word >= words) return;
                    for (int32_t k = per_word - 1; k >= 0; --k) {
                        classes[v][p + k] = word % class_count;
                        word /= class_count;
                    }
                }
            }
            for (int32_t k = 0; k < per_word && p < job.partitions; ++k, ++p) {
                const int64_t offset = job.begin + static_cast<int64_t>(p) * s->partition_size;
                for (int v = 0; v < job.count; ++v) {
                    const codebook *book = stage_book(look, classes[v][p], pass);
                    if (!book) continue;
                    if (decode_partition(book, kind, job, v, offset, s->partition_size, reader) != 0) {
                        return;
                    }
                }
            }
        }
    }
}

// Types 0 and 1: each channel with a floor is coded on its own.
int decode_separate(vorbis_block *block, void *look_arg, float **vectors, const int *nonzero,
                    int channels, layout kind) {
    const auto *look = static_cast<const residue_look *>(look_arg);
    const residue_setting *s = look->setting;
    float **used = block_scratch<float *>(block, channels > 0 ? channels : 1);
    int count = 0;
    for (int c = 0; c < channels; ++c) {
        if (nonzero[c]) used[count++] = vectors[c];
    }
    if (count == 0) return 0;
    const int32_t size = block->pcm_len / 2;
    const int32_t begin = std::min(s->begin, size);
    const int32_t end = std::min(s->end, size);
    if (end <= begin) return 0;
    const residue_job job{used, count, count, begin, (end - begin) / s->partition_size};
    if (job.partitions > 0) decode_passes(block, look, kind, job);
    return 0;
}

}  // namespace

int residue0_decode(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                    int channels) {
    return decode_separate(block, look, vectors, nonzero, channels, layout::strided);
}

int residue1_decode(vorbis_block *block, void *look, float **vectors, const int *nonzero,
                    int channels) {
    return decode_separate(block, look, vectors, nonzero, channels, layout::contiguous);
}

// Type 2: all channels of the submap interleaved into one vector, decoded
// whenever any of them has a floor.
int residue2_decode(vorbis_block *block, void *look_arg, float **vectors, const int *nonzero,
                    int channels) {
    const auto *look = static_cast<const residue_look *>(look_arg);
    const residue_setting *s = look->setting;
    if (std::none_of(nonzero, nonzero + channels, [](int f) { return f != 0; })) return 0;
    const int64_t size = static_cast<int64_t>(block->pcm_len / 2) * channels;
    const int64_t begin = std::min<int64_t>(s->begin, size);
    const int64_t end = std::min<int64_t>(s->end, size);
    if (end <= begin) return 0;
    const residue_job job{vectors, 1, channels, static_cast<int32_t>(begin),
                          static_cast<int32_t>((end - begin) / s->partition_size)};
    if (job.partitions > 0) decode_passes(block, look, layout::interleaved, job);
    return 0;
}

}  // namespace melod
