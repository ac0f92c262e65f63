// Residue division by the floor and quantisation with noise normalisation.
#include <algorithm>
#include <cmath>

#include "codec/analysis/coupling.h"
#include "codec/analysis/float_index.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

// Turns a channel's spectrum into whole-numbered residue. residue_from_floor divides out the
// floor, and noise_normalize rounds the result, raising some small bins to 1 or -1 so that a
// partition does not lose all its quiet energy. The order in which bins are considered comes from
// channel_order, which reads the spectrum and not the residue, so one order serves every level. A
// null order means plain rounding throughout.
float unit(float x) { return std::signbit(x) ? -1.f : 1.f; }
int floor_slot(int i) { return i < 0 ? 0 : i > 255 ? 255 : i; }

constexpr int kMaxPartition = 64;

}  // namespace

void residue_from_floor(const psy_look *look, const float *mdct, const int *floor_index,
                        float *residue, int lowpass) {
    const int n = look->n;
    // Clamped at both ends: a negative lowpass silences the whole block, and one beyond n keeps
    // every bin.
    const int end = std::max(0, std::min(lowpass, n));
    for (int i = 0; i < end; i++) residue[i] = mdct[i] * floor_inverse[floor_slot(floor_index[i])];
    for (int i = end; i < n; i++) residue[i] = 0.f;
}

bin_order *channel_order(vorbis_block *vb, const psy_look *look, const float *mdct) {
    const psy_setting *s = look->setting;
    // A positive partition size is also what lets the loop in noise_normalize advance and its
    // division by size work.
    if (!s->normalize_on || s->normalize_partition <= 0 || s->normalize_start < 0) return nullptr;
    const int n = look->n;
    const int start = std::min(s->normalize_start, n);
    const int size = s->normalize_partition;
    auto *order = block_scratch<bin_order>(vb, 1);
    bin_order_init(order, mdct, start, n, size, block_scratch<uint64_t>(vb, n - start),
                   block_scratch<int32_t>(vb, bin_order_partitions(start, n, size)));
    return order;
}

void noise_normalize(const psy_look *look, const float *residue, float *quantised,
                     const bin_order *order) {
    const psy_setting *s = look->setting;
    const int n = look->n;
    int j = 0;
    if (order) {
        const int start = std::min(s->normalize_start, n);
        const int size = s->normalize_partition;
        const float threshold = static_cast<float>(s->normalize_threshold);
        round_half_up_n(residue, quantised, start);
        j = start;
        // Per partition the squares and the rounded values first, in bin
        // order (the rounding four at a time); the walk then only decides.
        float energy[kMaxPartition], rounded[kMaxPartition];
        const bool buffered = size <= kMaxPartition;
        for (; j + size <= n; j += size) {
            float acc = 0.f;
            for (int i = 0; i < size; i++) {
                const float e = residue[j + i] * residue[j + i];
                if (buffered) energy[i] = e;
                acc += e;
                quantised[j + i] = 0.f;  // bins the walk does not get to
            }
            if (buffered) round_half_up_n(residue + j, rounded, size);
            const int part = (j - start) / size;
            for (int k = 0; k < size; k++) {
                const int b = bin_order_at(order, part, k);
                const int i = b - j;
                const float e = buffered ? energy[i] : residue[b] * residue[b];
                // An energy of .25 is a magnitude of one half, the limit for rounding away from
                // zero.
                const bool loud = e >= .25f;
                if (!loud && acc < threshold) break;
                quantised[b] = loud ? (buffered ? rounded[i] : round_half_up(residue[b])) : unit(residue[b]);
                // A loud bin takes out its own energy, a raised one a full 1. With residues .9,
                // .4, .4, .4 visited in that order and a threshold of .4, acc goes from 1.29 to
                // .48, the first .4 becomes 1, acc drops to -.52 and the rest stay 0.
                acc -= loud ? e : 1.f;
            }
        }
    }
    // Covers the tail too short for a full partition, or all n bins when there is no order.
    round_half_up_n(residue + j, quantised + j, n - j);
}

}  // namespace melod
