// Channel coupling: the coupled magnitude of each channel pair, its
// normalisation order, and per bitrate level the square-polar coupling of the
// rounded values or, where both channels are quiet, point stereo.
#include <algorithm>
#include <cmath>

#include "codec/analysis/coupling.h"
#include "codec/analysis/coupling_bins.h"
#include "codec/analysis/float_index.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

// Point-stereo amplitude thresholds, indexed by the per-level settings.
constexpr double kStereoThresholds[9] = {0.0, .5, 1.0, 1.5, 2.5, 4.5, 8.5, 16.5, 9e10};

// Tests the sign bit, so the result is never 0 and negative zero gives -1.
float unit(float x) { return std::signbit(x) ? -1.f : 1.f; }
int threshold_slot(int i) { return i < 0 ? 0 : i > 8 ? 8 : i; }

}  // namespace

float **coupling_magnitudes(vorbis_block *vb, const psy_global_setting *g, const psy_look *look,
                            const mapping_setting *map, float **mdct) {
    const int n = look->n;
    // The magnitudes are computed once and shared by the bitrate levels, so the split uses the
    // limit of level 7 whichever level is coupled later.
    const int limit = g->stereo_point_limit[look->setting->long_block ? 1 : 0][7];
    auto **out = block_scratch<float *>(vb, map->coupling_steps);
    for (int step = 0; step < map->coupling_steps; step++) {
        const float *m = mdct[map->coupling_mag[step]];
        const float *a = mdct[map->coupling_ang[step]];
        float *mag = block_scratch<float>(vb, n);
        out[step] = mag;
        // Below the split, opposite signs take the difference of squares: 3 and -4 give -2.65.
        // From the split on they take the sum, giving -5. Clamping keeps both ranges inside the
        // block.
        const int split = std::max(0, std::min(limit, n));
        pair_magnitudes(m, a, mag, 0, split, true);
        pair_magnitudes(m, a, mag, split, n, false);
    }
    return out;
}

bin_order *magnitude_order(vorbis_block *vb, const psy_look *look, const mapping_setting *map,
                           float **magnitudes) {
    const psy_setting *s = look->setting;
    if (!s->normalize_point_on || s->normalize_partition <= 0) return nullptr;
    const int n = look->n;
    const int size = s->normalize_partition;
    auto *out = block_scratch<bin_order>(vb, map->coupling_steps);
    for (int step = 0; step < map->coupling_steps; step++)
        bin_order_init(out + step, magnitudes[step], 0, n, size, block_scratch<uint64_t>(vb, n),
                       block_scratch<int32_t>(vb, bin_order_partitions(0, n, size)));
    return out;
}

void couple_channels(int level, const psy_global_setting *g, const psy_look *look,
                     const mapping_setting *map, float **pcm, float **magnitudes,
                     const bin_order *orders, int **floor_index, int *nonzero, int lowpass) {
    const psy_setting *s = look->setting;
    const int n = look->n;
    const bool point_normalize = s->normalize_point_on && s->normalize_partition > 0 && orders;
    // Without point normalisation the whole block is one partition and the order is not consulted.
    const int size = point_normalize ? s->normalize_partition : n;
    const float threshold = static_cast<float>(s->normalize_threshold);
    const float pre = static_cast<float>(kStereoThresholds[threshold_slot(g->stereo_pre_point_amp[level])]);
    const float post = static_cast<float>(kStereoThresholds[threshold_slot(g->stereo_post_point_amp[level])]);
    const int limit = g->stereo_point_limit[s->long_block ? 1 : 0][level];

    for (int step = 0; step < map->coupling_steps; step++) {
        const int cm = map->coupling_mag[step], ca = map->coupling_ang[step];
        // A pair with both channels silent is left alone. If either is active, coupling can put
        // values in both, so both must be marked for coding.
        if (!nonzero[cm] && !nonzero[ca]) continue;
        nonzero[cm] = nonzero[ca] = 1;

        // Each channel buffer holds the unrounded residue in its first n values and the quantised
        // one in the next n.
        const coupling_pair pair = {pcm[cm], pcm[ca], pcm[cm] + n, pcm[ca] + n, floor_index[cm],
                                    floor_index[ca], magnitudes[step], pre, post, limit};
        float *qm = pair.quant_mag, *qa = pair.quant_ang;

        for (int j = 0; j < n; j += size) {
            const int end = std::min(j + size, n);
            // Bins from lowpass on are not coupled but zeroed: for a partition from 96 to 128 and
            // a lowpass of 100, bins 100 to 127 become 0.
            const int coded_end = std::max(j, std::min(end, lowpass));
            float acc = couple_bins(pair, j, coded_end, 0.f);
            for (int l = coded_end; l < end; l++) qm[l] = qa[l] = 0.f;
            // acc holds the energy of the point-stereo bins that would round to zero. It is handed
            // back as unit values, strongest bins first, until it falls below the threshold: with
            // 2.3 and a threshold of 0.5, two bins are raised and 0.3 is left.
            if (point_normalize && end > limit) {
                for (int k = 0; k < end - j && acc >= threshold; k++) {
                    const int l = bin_order_at(orders + step, j / size, k);
                    // The lowpass test keeps the zeroed bins at zero, and the limit test leaves
                    // bins below the point-stereo limit untouched.
                    if (l < lowpass && l >= limit && rounds_to_zero(qm[l])) {
                        qm[l] = unit(qm[l]);
                        acc -= 1.f;
                    }
                }
            }
        }
    }
}

}  // namespace melod
