// Reads the codewords of encoded audio packets back against the stream's
// setup and counts how often each entry of each codebook was used.
#ifndef TRELLIC_TOOLS_PACKET_WALKER_H
#define TRELLIC_TOOLS_PACKET_WALKER_H

#include <cstdint>
#include <map>
#include <vector>

#include "codec/core/codec_setup.h"

namespace trainer {

using EntryCounts = std::map<const melod::static_codebook *, std::vector<uint64_t>>;

// Where the bits of the walked packets went, per block size (0 short, 1
// long): the packet head (type, mode, window flags), floors, residue class
// words, and residue stage words by spectral bin (the partition's first bin).
struct BitTally {
    uint64_t packets[2] = {}, head[2] = {}, floor[2] = {}, classes[2] = {}, stages[2] = {};
    std::vector<uint64_t> stage_by_bin[2];
};

class PacketWalker {
public:
    explicit PacketWalker(const vorbis_info *vi);
    // Counts the entries of one audio packet; false when it does not parse.
    bool walk(const unsigned char *data, int bytes);
    EntryCounts &counts() { return counts_; }
    // Bits are tallied into *t while it is set.
    void set_tally(BitTally *t) { tally_ = t; }

private:
    struct Trie {
        std::vector<int32_t> next;  // 2 per node; >= 0 node, < -1 leaf entry (-2 - entry), -1 none
    };
    int read_entry(int book);
    bool walk_floor(const melod::floor1_setting *f);
    void walk_residue(int type, const melod::residue_setting *r, int n, int channels,
                      const std::vector<int> &nonzero);

    const vorbis_info *vi_;
    const melod::codec_setup *ci_;
    std::vector<Trie> tries_;
    EntryCounts counts_;
    BitTally *tally_ = nullptr;
    int block_ = 0;
    // bit reader
    const unsigned char *data_ = nullptr;
    int64_t bits_ = 0, pos_ = 0;
    bool eop_ = false;
    uint32_t read(int n);
};

}  // namespace trainer

#endif
