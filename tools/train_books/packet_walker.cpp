// Audio packet walker for book training: the packet layout of the encoder
// (mode, window flags, floor 1 per channel, residue per submap), read only
// as far as codeword use is concerned.
#include "tools/train_books/packet_walker.h"

#include <algorithm>
#include <cstddef>

#include "codec/analysis/mapping.h"
#include "codec/coding/floor1.h"
#include "codec/coding/residue.h"

namespace trainer {

using namespace melod;

namespace {

// Counts the bits needed to write v: 0 gives 0, 1 gives 1, 7 gives 3 and 8 gives 4.
int ilog(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

// Builds one trie per book number, while the counts are keyed by the book's address, so numbers
// that share a book also share its counts. Both vi and its setup are kept by pointer and must
// outlive the walker.
PacketWalker::PacketWalker(const vorbis_info *vi) : vi_(vi), ci_(setup_of(vi)) {
    tries_.resize(ci_->book_count);
    for (int b = 0; b < ci_->book_count; ++b) {
        const static_codebook *sb = ci_->books[b];
        counts_[sb].assign(sb->entries, 0);
        // Canonical codewords: each entry takes the smallest free code of its
        // length; the walk builds a binary trie over them.
        Trie &t = tries_[b];
        t.next.assign(2, -1);
        // mk[l] is the next free code of length l. Lengths 1, 2, 2 give the codes 0, 10 and 11;
        // after that mk[2] is 4, which no longer fits two bits, so a further entry of length 2
        // would stop the build.
        uint32_t mk[33] = {};
        for (int e = 0; e < sb->entries; ++e) {
            const int len = sb->lengths[e];
            if (len <= 0) continue;
            uint32_t entry = mk[len];
            if (len < 32 && (entry >> len)) break;  // over-populated
            const uint32_t code = entry;
            // Taking a code also uses up its prefixes, so the shorter lengths move on too. An odd
            // marker means that its pair is now full, and the next free code comes from the
            // parent's marker.
            for (int j = len; j > 0; --j) {
                if (mk[j] & 1) {
                    mk[j] = j == 1 ? mk[1] + 1 : mk[j - 1] << 1;
                    break;
                }
                mk[j]++;
            }
            // Longer markers that still lie below the code just taken must move to the next free
            // branch, or a later codeword would have this one as its prefix.
            for (int j = len + 1; j < 33; ++j) {
                if ((mk[j] >> 1) == entry) {
                    entry = mk[j];
                    mk[j] = mk[j - 1] << 1;
                } else {
                    break;
                }
            }
            // Bits go in from the most significant down, the order in which read_entry meets them.
            // Leaves are stored as -2 - e because -1 already means an empty slot, so entry 0
            // becomes -2.
            int node = 0;
            for (int d = len - 1; d >= 0; --d) {
                const int bit = (code >> d) & 1;
                const std::size_t slot = static_cast<std::size_t>(node) * 2 + bit;
                if (d == 0) {
                    t.next[slot] = -2 - e;
                } else {
                    if (t.next[slot] < 0) {
                        // The new node's index is the node count before the two slots are added.
                        // slot is an index, not a reference, so it stays valid when the vector
                        // grows.
                        t.next[slot] = static_cast<int32_t>(t.next.size() / 2);
                        t.next.push_back(-1);
                        t.next.push_back(-1);
                    }
                    node = t.next[slot];
                }
            }
        }
    }
}

// Takes bits from the low end of each byte, the first bit read being the lowest of the result:
// from 0x05, read(1) gives 1 and then read(2) gives 2. Running out sets eop_ and returns 0, so
// callers must test eop_ before they rely on a value.
uint32_t PacketWalker::read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (pos_ >= bits_) {
            eop_ = true;
            return 0;
        }
        v |= static_cast<uint32_t>((data_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
        ++pos_;
    }
    return v;
}

// Follows the trie one bit at a time to a leaf and counts that entry. A bad book number or an
// unassigned code sets eop_ just as the end of data does, so callers have one flag to check for
// failure.
int PacketWalker::read_entry(int book) {
    if (book < 0 || book >= ci_->book_count) {
        eop_ = true;
        return -1;
    }
    const Trie &t = tries_[book];
    int node = 0;
    for (;;) {
        const uint32_t bit = read(1);
        if (eop_) return -1;
        const int32_t next = t.next[node * 2 + bit];
        if (next == -1) {
            eop_ = true;
            return -1;
        }
        if (next < -1) {
            const int entry = -2 - next;
            counts_[ci_->books[book]][entry]++;
            return entry;
        }
        node = next;
    }
}

// False means either an unused floor, whose first bit is 0, or a failed read; walk tells them
// apart by eop_.
bool PacketWalker::walk_floor(const floor1_setting *f) {
    if (!read(1)) return false;
    static const int kQuant[5] = {0, 256, 128, 86, 64};
    // Width of the two end posts: multipliers 1 to 4 give 8, 7, 7 and 6 bits.
    const int ybits = ilog(kQuant[f->multiplier] - 1);
    read(ybits);
    read(ybits);
    for (int p = 0; p < f->partitions && !eop_; ++p) {
        const int c = f->partition_class[p];
        const int cbits = f->class_subs[c];
        int cval = cbits ? read_entry(f->class_book[c]) : 0;
        for (int j = 0; j < f->class_dim[c] && !eop_; ++j) {
            // The class word packs one sub-book choice per dimension, lowest bits first: with
            // cbits 2, a cval of 9 picks sub-book 1 and then 2. A negative book number costs no
            // bits.
            const int book = f->class_subbooks[c][cval & ((1 << cbits) - 1)];
            cval >>= cbits;
            if (book >= 0) read_entry(book);
        }
    }
    return !eop_;
}

void PacketWalker::walk_residue(int type, const residue_setting *r, int n, int channels,
                                const std::vector<int> &nonzero) {
    // Only the number of coded channels matters here, since they all use the same books and no
    // values are rebuilt.
    int vectors = 0;
    for (int c = 0; c < channels; ++c) vectors += nonzero[c];
    if (vectors == 0) return;
    int size = n / 2;
    // Type 2 interleaves the channels into one long vector, which is coded in full as soon as one
    // channel is nonzero.
    if (type == 2) {
        size *= channels;
        vectors = 1;
    }
    const int b = std::min(r->begin, size), e = std::min(r->end, size);
    if (e <= b) return;
    const int cpc = ci_->books[r->class_book]->dim;
    const int parts = (e - b) / r->partition_size;
    // The spare cpc places take the overrun of the last class word: with 5 partitions and 2
    // classes per word, the third word fills places 4 and 5.
    std::vector<std::vector<int>> cls(vectors, std::vector<int>(parts + cpc, 0));
    // Stage book numbers per class, in cascade order.
    std::vector<std::vector<int>> stage(r->class_count, std::vector<int>(8, -1));
    int k = 0;
    // stage_books is a flat list with one book per set cascade bit. If class 0 has cascade 5, its
    // stages 0 and 2 take the first two books and class 1 starts at the third.
    for (int c = 0; c < r->class_count; ++c)
        for (int s = 0; s < 8; ++s)
            if (r->cascade[c] & (1 << s)) stage[c][s] = r->stage_books[k++];
    for (int pass = 0; pass < 8 && !eop_; ++pass) {
        for (int p = 0; p < parts && !eop_;) {
            if (pass == 0)
                for (int v = 0; v < vectors && !eop_; ++v) {
                    const int64_t at = pos_;
                    int t = read_entry(r->class_book);
                    if (tally_) tally_->classes[block_] += static_cast<uint64_t>(pos_ - at);
                    // The class word is a number in base class_count with the last partition as
                    // its lowest digit: 37 with 10 classes and 2 per word gives classes 3 and 7.
                    for (int q = cpc - 1; q >= 0 && t >= 0; --q) {
                        cls[v][p + q] = t % r->class_count;
                        t /= r->class_count;
                    }
                }
            for (int q = 0; q < cpc && p < parts && !eop_; ++q, ++p)
                for (int v = 0; v < vectors && !eop_; ++v) {
                    const int book = stage[cls[v][p]][pass];
                    if (book < 0) continue;
                    const int dim = ci_->books[book]->dim;
                    const int64_t at = pos_;
                    for (int i = 0; i < r->partition_size && !eop_; i += dim) read_entry(book);
                    if (tally_) {
                        const uint64_t used = static_cast<uint64_t>(pos_ - at);
                        tally_->stages[block_] += used;
                        // Interleaved positions are divided by the channel count to get a bin:
                        // partition 3 of size 32 from 0 in stereo starts at 96, which is bin 48.
                        const int bin = (b + p * r->partition_size) / (type == 2 ? channels : 1);
                        auto &by_bin = tally_->stage_by_bin[block_];
                        if (by_bin.size() < static_cast<size_t>(n / 2)) by_bin.resize(n / 2);
                        if (bin < n / 2) by_bin[bin] += used;
                    }
                }
        }
    }
}

// Parses in the order the bits were written: head, all floors, then the residues by submap.
// Entries counted before a failure stay in counts_.
bool PacketWalker::walk(const unsigned char *data, int bytes) {
    data_ = data;
    bits_ = static_cast<int64_t>(bytes) * 8;
    pos_ = 0;
    eop_ = false;
    if (read(1) != 0) return false;
    // The mode number takes just enough bits for the highest mode: none with one mode, one bit
    // with two.
    const int mode = static_cast<int>(read(ilog(static_cast<uint32_t>(ci_->mode_count - 1))));
    if (eop_ || mode >= ci_->mode_count) return false;
    const mode_setting *m = ci_->modes[mode];
    if (m->block_flag) read(2);
    block_ = m->block_flag ? 1 : 0;
    if (tally_) {
        tally_->packets[block_] += 1;
        tally_->head[block_] += static_cast<uint64_t>(pos_);
    }
    const int n = ci_->block_sizes[m->block_flag];
    const auto *map = static_cast<const mapping_setting *>(ci_->mappings[m->mapping]);
    const int channels = vi_->channels;
    std::vector<int> nonzero(channels, 0);
    for (int c = 0; c < channels; ++c) {
        const int floor = map->floor_of_submap[map->channel_submap[c]];
        const int64_t at = pos_;
        nonzero[c] = walk_floor(static_cast<const floor1_setting *>(ci_->floors[floor])) ? 1 : 0;
        if (tally_) tally_->floor[block_] += static_cast<uint64_t>(pos_ - at);
        if (eop_) return false;
    }
    // Coupled channels share their residue, so if either has a floor both must be read. This has
    // to come before the nonzero flags are gathered per submap.
    for (int s = 0; s < map->coupling_steps; ++s)
        if (nonzero[map->coupling_mag[s]] || nonzero[map->coupling_ang[s]])
            nonzero[map->coupling_mag[s]] = nonzero[map->coupling_ang[s]] = 1;
    for (int sm = 0; sm < map->submaps; ++sm) {
        std::vector<int> nz;
        for (int c = 0; c < channels; ++c)
            if (map->channel_submap[c] == sm) nz.push_back(nonzero[c]);
        const int rn = map->residue_of_submap[sm];
        walk_residue(ci_->residue_types[rn], static_cast<const residue_setting *>(ci_->residues[rn]), n,
                     static_cast<int>(nz.size()), nz);
    }
    // A packet read in step with the encoder ends inside its last byte.
    return !eop_ && bits_ - pos_ < 8;
}

}  // namespace trainer
