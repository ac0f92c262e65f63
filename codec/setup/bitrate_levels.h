// Coding on demand for a managed bitrate manager: each queued packet keeps
// the analysis of its block (spectra and floor fits, in one arena shared by
// the ring) until no tracker can ask for it any more; a level is coded into
// the packet's store the first time its size or bytes are needed.
#ifndef MELOD_SETUP_BITRATE_LEVELS_H
#define MELOD_SETUP_BITRATE_LEVELS_H

#include <cstdint>

#include "codec/setup/bitrate_trackers.h"

namespace melod {

// Size of a level that has not been coded yet.
inline constexpr uint32_t kNotCoded = 0xffffffffu;

// Sets up the store of a managed manager (ring_size and the stream's shape
// known); allocates the arena for the longest stretch the trackers hold.
void level_store_init(const vorbis_info *info, bitrate_manager *bm);
void level_store_clear(bitrate_manager *bm);
// Lowers the room for analyses to `bytes` (tests: blocks that find no room
// are coded at every level at once).
void level_store_limit(bitrate_manager *bm, int64_t bytes);

// Takes over the analysis of `vb` for the packet in `slot` (before the
// block's store is exchanged); false when the arena has no room, and the
// block must then have every level coded at once.
bool hold_analysis(bitrate_manager *bm, int32_t slot, vorbis_block *vb);

// The size of level k of the packet in `slot`, coding it first if needed.
uint32_t level_size(bitrate_manager *bm, const bitrate_stream &st, int32_t slot, int k);

// The sizes of all fifteen levels of the packet in `slot`, each coded first
// if needed.
const uint32_t *all_level_sizes(bitrate_manager *bm, const bitrate_stream &st, int32_t slot);

// Lets go of the analyses that no tracker needs any more (the packets before
// the first packet either tracker still holds or has not decided), coding
// each packet's chosen level first.
void release_analyses(bitrate_manager *bm, const bitrate_stream &st);

}  // namespace melod

#endif
