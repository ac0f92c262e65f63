// Mapping type 0 packet decode: floors, residues by submap, channel
// decoupling, floor curves and the inverse transform of every channel.
#include <cstring>

#include "codec/analysis/mapping.h"
#include "codec/analysis/transforms.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

// Undoes the square-polar coupling of one channel pair.
void decouple(float *magnitude, float *angle, int n) {
    for (int i = 0; i < n; ++i) {
        const float m = magnitude[i];
        const float a = angle[i];
        // The sign of m and a picks which slot keeps m; the other gets the value |a| closer to
        // zero. As (magnitude, angle), (5, 2) becomes (5, 3), (5, -2) becomes (3, 5), (-5, 2)
        // becomes (-5, -3) and (-5, -2) becomes (-3, -5). An m of 0 takes the second branch.
        if (m > 0.0f) {
            if (a > 0.0f) {
                angle[i] = m - a;
            } else {
                angle[i] = m;
                magnitude[i] = m + a;
            }
        } else {
            if (a > 0.0f) {
                angle[i] = m + a;
            } else {
                angle[i] = m;
                magnitude[i] = m - a;
            }
        }
    }
}

}  // namespace

// All floors are read from the packet before any residue, but their curves are applied only after
// decoupling. The memos array carries the decoded floors across that gap.
int mapping0_decode(vorbis_block *block, const void *setting) {
    const auto *map = static_cast<const mapping_setting *>(setting);
    vorbis_dsp *dsp = block->dsp;
    const vorbis_info *vi = dsp->info;
    const codec_setup *ci = setup_of(vi);
    codec_backend *backend = backend_of(dsp);
    const int channels = vi->channels;
    const int n = block->pcm_len;
    const int half = n / 2;

    int *nonzero = block_scratch<int>(block, channels);
    void **memos = block_scratch<void *>(block, channels);
    for (int c = 0; c < channels; ++c) {
        const int floor = map->floor_of_submap[map->channel_submap[c]];
        memos[c] = _floor_P[ci->floor_types[floor]]->decode_read(block, backend->floor_looks[floor]);
        nonzero[c] = memos[c] != nullptr;
        // Only the first half of the buffer holds the spectrum; the inverse transform later takes
        // the whole buffer.
        std::memset(block->pcm[c], 0, half * sizeof(float));
    }

    // Coupled channels carry residue when either of them has a floor.
    for (int s = 0; s < map->coupling_steps; ++s) {
        const int mag = map->coupling_mag[s];
        const int ang = map->coupling_ang[s];
        // Only the flags change, not the memos. Steps run in order: with pairs (0, 1) and (1, 2),
        // a floor on channel 0 alone marks all three channels, while one on channel 2 alone marks
        // 1 and 2.
        if (nonzero[mag] || nonzero[ang]) nonzero[mag] = nonzero[ang] = 1;
    }

    float **bundle = block_scratch<float *>(block, channels);
    int *bundle_nonzero = block_scratch<int>(block, channels);
    for (int s = 0; s < map->submaps; ++s) {
        int count = 0;
        for (int c = 0; c < channels; ++c) {
            if (map->channel_submap[c] != s) continue;
            // The bundle holds pointers to the channel buffers, so the residue decoder works on
            // them directly.
            bundle[count] = block->pcm[c];
            bundle_nonzero[count] = nonzero[c];
            ++count;
        }
        const int residue = map->residue_of_submap[s];
        _residue_P[ci->residue_types[residue]]->decode(block, backend->residue_looks[residue],
                                                        bundle, bundle_nonzero, count);
    }

    // Steps are undone last to first, since a channel shared by two steps must leave the later one
    // before the earlier one.
    for (int s = map->coupling_steps - 1; s >= 0; --s) {
        decouple(block->pcm[map->coupling_mag[s]], block->pcm[map->coupling_ang[s]], half);
    }

    for (int c = 0; c < channels; ++c) {
        const int floor = map->floor_of_submap[map->channel_submap[c]];
        // A null memo is passed on too: floor1_decode_apply then zeroes the channel, even if
        // coupling gave it residue.
        _floor_P[ci->floor_types[floor]]->decode_apply(block, backend->floor_looks[floor], memos[c],
                                                        block->pcm[c]);
    }

    const mdct_tables *transform = backend->transform[block->cur_w];
    for (int c = 0; c < channels; ++c) mdct_backward(transform, block->pcm[c], block->pcm[c]);
    return 0;
}

}  // namespace melod
