// Residue classification: one class per partition from simple amplitude
// rules, per channel (type 1) or over the interleaved channels (type 2).
#include <cmath>

#include "codec/analysis/float_index.h"
#include "codec/coding/residue.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

// Gives each partition of the residue the number of the first class whose limits it meets, with
// the last class taking whatever is left. One classifier judges each nonzero channel alone by peak
// and average size; the other judges all channels together, channel 0 against the rest. The class
// arrays live in the block's scratch, so they must be used before the block is cut again. A null
// result means every channel is silent, and the encoders then write nothing.
int32_t *class_array(vorbis_block *vb, int parts) { return block_scratch<int32_t>(vb, parts); }

int partitions_of(const residue_setting *s) {
    // Values after the last whole partition get no class: a range of 100 with size 32 gives 3
    // partitions.
    return s->partition_size > 0 && s->end > s->begin ? (s->end - s->begin) / s->partition_size : 0;
}

int count_nonzero(const int *nonzero, int channels) {
    int used = 0;
    for (int c = 0; c < channels; c++) used += nonzero[c] ? 1 : 0;
    return used;
}

}  // namespace

int32_t **residue1_classify(vorbis_block *vb, residue_look *look, float **vectors, const int *nonzero,
                            int channels) {
    const residue_setting *s = look->setting;
    const int used = count_nonzero(nonzero, channels);
    if (!used) return nullptr;

    const int parts = partitions_of(s);
    const int size = s->partition_size;
    // Makes the sum a mean in hundredths, independent of partition size: rounded magnitudes
    // totalling 8 over 32 values give 25.
    const float scale = 100.f / static_cast<float>(size);
    const int last = s->class_count - 1;
    auto **classes = block_scratch<int32_t *>(vb, used);

    int v = 0;
    for (int c = 0; c < channels; c++) {
        if (!nonzero[c]) continue;
        int32_t *out = class_array(vb, parts);
        // Rows are packed without gaps for silent channels: if only channels 0 and 2 are nonzero,
        // they use rows 0 and 1. residue1_encode packs its vectors in the same order.
        classes[v++] = out;
        for (int i = 0; i < parts; i++) {
            const float *x = vectors[c] + s->begin + i * size;
            float peak = 0.f;
            float ent = 0.f;
            for (int k = 0; k < size; k++) {
                const float a = std::fabs(x[k]);
                if (a > peak) peak = a;
                ent += std::fabs(round_half_up(x[k]));
            }
            ent *= scale;
            const int entropy = trunc_i32(ent);
            int k = 0;
            // A negative second limit switches the average test off, leaving the peak alone to
            // decide.
            for (; k < last; k++)
                if (peak <= s->class_peak_limit[k] &&
                    (s->class_second_limit[k] < 0 || static_cast<float>(entropy) < s->class_second_limit[k]))
                    break;
            out[i] = k;
        }
    }
    return classes;
}

int32_t **residue2_classify(vorbis_block *vb, residue_look *look, float **vectors, const int *nonzero,
                            int channels) {
    const residue_setting *s = look->setting;
    const int used = count_nonzero(nonzero, channels);
    if (!used) return nullptr;

    const int parts = partitions_of(s);
    // Partition sizes count interleaved values, so 32 with 2 channels covers 16 positions in each.
    const int span = s->partition_size / channels;
    const int last = s->class_count - 1;
    auto **classes = block_scratch<int32_t *>(vb, 1);
    int32_t *out = class_array(vb, parts);
    classes[0] = out;

    int sample = s->begin / channels;
    for (int i = 0; i < parts; i++, sample += span) {
        float magmax = 0.f, angmax = 0.f;
        for (int k = sample; k < sample + span; k++) {
            const float m = std::fabs(vectors[0][k]);
            if (m > magmax) magmax = m;
            for (int c = 1; c < channels; c++) {
                const float a = std::fabs(vectors[c][k]);
                if (a > angmax) angmax = a;
            }
        }
        int k = 0;
        // Both limits apply here; a negative second limit can never match, as angmax is at least
        // 0.
        for (; k < last; k++)
            if (magmax <= s->class_peak_limit[k] && angmax <= s->class_second_limit[k]) break;
        out[i] = k;
    }
    return classes;
}

}  // namespace melod
