// Codebook decode tables and the reading of entries and value vectors.
//
// The codewords of the used entries are kept left-aligned (the first bit of a
// codeword, which is the first bit read from the packet, in bit 31) and
// sorted ascending, so that the codeword a bit string begins with is the last
// one not above the string. A first-level table indexed by the next
// `dec_first_bits` bits resolves short codewords at once and narrows the
// binary search for longer ones.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codec/decode/bit_reader.h"
#include "codec/decode/codebook_decode.h"

namespace melod {

namespace {

// A first-table slot has two forms. With this bit clear it holds a sorted position plus one; with
// it set, bits 15 to 29 hold the lower search bound and bits 0 to 14 the distance of the upper
// bound from the end.
constexpr uint32_t kRangeFlag = 0x80000000u;
constexpr uint32_t kRangeFieldMax = 0x7fff;

uint32_t reverse_bits(uint32_t v) {
    // Swaps neighbouring bits, then pairs, nibbles, bytes and finally the two halves, so 1 becomes
    // 0x80000000.
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
    v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
    return (v >> 16) | (v << 16);
}

void build_first_table(codebook *book) {
    const int32_t n = book->used_entries;
    int32_t first_bits = bit_count(static_cast<uint32_t>(n)) - 4;
    // The table has between 32 and 256 slots, whatever the number of entries.
    first_bits = std::clamp(first_bits, 5, 8);
    book->dec_first_bits = first_bits;
    const uint32_t slots = 1u << first_bits;
    auto *table = static_cast<uint32_t *>(std::calloc(slots, sizeof(uint32_t)));
    const uint32_t *codes = book->dec_codewords;
    const uint64_t slot_span = uint64_t{1} << (32 - first_bits);
    for (uint32_t s = 0; s < slots; ++s) {
        // The slot index holds the bits in reading order; as a left-aligned
        // prefix they are reversed.
        const uint32_t word = reverse_bits(s);
        // Picks the last codeword not above the slot's prefix, falling back to position 0 when
        // there is none.
        const uint32_t *up = std::upper_bound(codes, codes + n, word);
        const int32_t lo = up == codes ? 0 : static_cast<int32_t>(up - codes) - 1;
        const int32_t length = book->dec_lengths[lo];
        // Keeps the top `length` bits; length 3 gives 0xe0000000. A shift by 32 would be
        // undefined, so that length has its own case.
        const uint32_t prefix_mask = length >= 32 ? 0xffffffffu : ~(0xffffffffu >> length);
        // Only a codeword that fits in the index bits is settled here; longer ones need more bits
        // than the slot knows.
        if (length <= first_bits && (codes[lo] & prefix_mask) == (word & prefix_mask)) {
            table[s] = static_cast<uint32_t>(lo) + 1;
            continue;
        }
        // Held in 64 bits because the slot with the highest prefix ends at exactly 2^32, where the
        // upper bound is n.
        const uint64_t end = word + slot_span;
        const int32_t hi = end >= (uint64_t{1} << 32)
                               ? n
                               : static_cast<int32_t>(std::lower_bound(codes, codes + n,
                                                                       static_cast<uint32_t>(end)) -
                                                      codes);
        // Clamping a field to 15 bits can only widen the range: the lower bound gets smaller and
        // the upper one larger. Large books therefore search longer but still find the right
        // codeword.
        const uint32_t lo_field = std::min<uint32_t>(static_cast<uint32_t>(lo), kRangeFieldMax);
        const uint32_t hi_field = std::min<uint32_t>(static_cast<uint32_t>(n - hi), kRangeFieldMax);
        table[s] = kRangeFlag | lo_field << 15 | hi_field;
    }
    book->dec_first_table = table;
}

// Value vector of one entry (lookup types 1 and 2).
void unpack_entry_values(const static_codebook *s, int32_t entry, float minimum, float delta,
                         int32_t lattice, float *out) {
    float last = 0.0f;
    int64_t divisor = 1;
    for (int32_t k = 0; k < s->dim; ++k) {
        int32_t q;
        if (s->map_type == 1) {
            // The entry number is read as digits in base `lattice`, lowest first. With lattice 3,
            // entry 5 gives the indices 2, 1, 0 while the divisor goes 1, 3, 9.
            q = s->quant_values[(entry / divisor) % lattice];
            // Further digits are all zero once the divisor passes the entry.
            if (divisor <= entry) divisor *= lattice;
        } else {
            q = s->quant_values[static_cast<int64_t>(entry) * s->dim + k];
        }
        // With minimum -1 and delta 0.5, q = 3 gives 0.5. If q_sequence is set, each value builds
        // on the one before, so a following q = 1 gives -0.5 + 0.5 = 0; otherwise `last` stays 0.
        const float value = static_cast<float>(q < 0 ? -q : q) * delta + minimum + last;
        if (s->q_sequence) last = value;
        out[k] = value;
    }
}

// Sorted position of the codeword at the reader, advancing past it, or -1.
inline int32_t decode_position(const codebook *book, oggpack *reader) {
    const int32_t n = book->used_entries;
    // A book without decodable entries has no tables to consult, and the reader is not moved.
    if (n <= 0) return -1;
    int32_t lo = 0;
    int32_t hi = n;
    // Near the end of the packet there may be too few bits for the table index. The search then
    // starts from the full range.
    const int64_t first = peek_bits(reader, book->dec_first_bits);
    if (first >= 0) {
        const uint32_t slot = book->dec_first_table[first];
        if (!(slot & kRangeFlag)) {
            const int32_t position = static_cast<int32_t>(slot) - 1;
            pack_read_advance(reader, book->dec_lengths[position]);
            return position;
        }
        lo = static_cast<int32_t>((slot >> 15) & kRangeFieldMax);
        hi = n - static_cast<int32_t>(slot & kRangeFieldMax);
    }
    // Looks ahead by the longest codeword, then by one bit less at a time, since a short final
    // codeword may still fit in the remaining bits.
    int32_t look = book->dec_max_length;
    int64_t bits = peek_bits(reader, look);
    while (bits < 0 && look > 1) bits = peek_bits(reader, --look);
    if (bits < 0) {
        pack_read_advance(reader, 1);  // nothing left: mark the reader exhausted
        return -1;
    }
    // Left-aligns the bits like the stored codewords, with zeros in the positions that were not
    // read.
    const uint32_t test = reverse_bits(static_cast<uint32_t>(bits));
    const uint32_t *codes = book->dec_codewords;
    // Throughout, hi is either n or the position of a codeword above `test`, and lo moves up only
    // to codewords not above it. The loop leaves lo as the single candidate.
    while (hi - lo > 1) {
        const int32_t mid = lo + ((hi - lo) >> 1);
        if (codes[mid] <= test) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // A candidate longer than the bits seen cannot be confirmed. In that case the bits looked at
    // are consumed and the decode fails.
    if (book->dec_lengths[lo] <= look) {
        pack_read_advance(reader, book->dec_lengths[lo]);
        return lo;
    }
    pack_read_advance(reader, look);
    return -1;
}

}  // namespace

int codebook_init_decode(codebook *book, const static_codebook *source) {
    book->dim = source->dim;
    book->entries = source->entries;
    book->template_ = source;
    book->used_entries = 0;

    // An over-populated length list leaves the book without decodable entries.
    uint32_t *codes = make_codewords(source->lengths, source->entries);
    // used_entries is already 0 here, so every later decode from this book returns -1 even though
    // this call reports 0.
    if (!codes) return 0;
    std::vector<std::pair<uint32_t, int32_t>> sorted;
    for (int32_t e = 0; e < source->entries; ++e) {
        const int32_t length = source->lengths[e];
        // Length 0 marks an unused entry, which gets no position. A 3-bit codeword 101 is shifted
        // by 29 to 0xa0000000.
        if (length > 0) sorted.emplace_back(length == 32 ? codes[e] : codes[e] << (32 - length), e);
    }
    std::free(codes);
    if (sorted.empty()) return 0;
    std::sort(sorted.begin(), sorted.end());

    const int32_t n = static_cast<int32_t>(sorted.size());
    book->used_entries = n;
    // These arrays and dec_values are all indexed by sorted position; dec_index alone leads back
    // to the entry number.
    book->dec_codewords = static_cast<uint32_t *>(std::malloc(n * sizeof(uint32_t)));
    book->dec_index = static_cast<int32_t *>(std::malloc(n * sizeof(int32_t)));
    book->dec_lengths = static_cast<uint8_t *>(std::malloc(n));
    book->dec_max_length = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t entry = sorted[i].second;
        book->dec_codewords[i] = sorted[i].first;
        book->dec_index[i] = entry;
        book->dec_lengths[i] = static_cast<uint8_t>(source->lengths[entry]);
        book->dec_max_length = std::max(book->dec_max_length, source->lengths[entry]);
    }

    if ((source->map_type == 1 || source->map_type == 2) && source->dim > 0 &&
        source->quant_values) {
        const int32_t lattice = lattice_count(source);
        // Type 1 takes a remainder by the lattice size, so a count of zero must not reach
        // unpack_entry_values.
        if (source->map_type == 2 || lattice > 0) {
            const float minimum = float32_unpack(source->q_min);
            const float delta = float32_unpack(source->q_delta);
            book->dec_values = static_cast<float *>(
                std::malloc(static_cast<size_t>(n) * source->dim * sizeof(float)));
            // Vectors are laid out in sorted order, which lets the vector decoders use a position
            // directly without going through dec_index.
            for (int32_t i = 0; i < n; ++i) {
                unpack_entry_values(source, book->dec_index[i], minimum, delta, lattice,
                                    book->dec_values + static_cast<size_t>(i) * source->dim);
            }
        }
    }
    // Must follow the sorted arrays, since it reads the codewords, lengths and used_entries.
    build_first_table(book);
    return 0;
}

int32_t codebook_decode_entry(const codebook *book, oggpack *reader) {
    const int32_t position = decode_position(book, reader);
    return position < 0 ? -1 : book->dec_index[position];
}

int codebook_decode_add(const codebook *book, float *out, oggpack *reader, int n) {
    // The vector decoders need a book for which codebook_has_values is true; they check neither
    // dec_values nor dim, and with dim 0 the loop would not advance.
    const int32_t dim = book->dim;
    for (int i = 0; i < n;) {
        const int32_t position = decode_position(book, reader);
        if (position < 0) return -1;
        const float *v = book->dec_values + static_cast<size_t>(position) * dim;
        // When n is not a multiple of dim, the rest of the last vector is dropped: n = 10 with dim
        // 4 uses two values of the third.
        for (int32_t j = 0; j < dim && i < n; ++j) out[i++] += v[j];
    }
    return 0;
}

int codebook_decode_add_strided(const codebook *book, float *out, oggpack *reader, int n) {
    const int32_t dim = book->dim;
    // With n = 32 and dim 4, step is 8 and the first vector lands on 0, 8, 16 and 24. A remainder
    // of n / dim is left untouched.
    const int step = n / dim;
    for (int i = 0; i < step; ++i) {
        const int32_t position = decode_position(book, reader);
        if (position < 0) return -1;
        const float *v = book->dec_values + static_cast<size_t>(position) * dim;
        for (int32_t j = 0; j < dim; ++j) out[i + j * step] += v[j];
    }
    return 0;
}

int codebook_decode_add_channels(const codebook *book, float **out, int channels, int64_t start,
                                 oggpack *reader, int n) {
    const int32_t dim = book->dim;
    // Splits the interleaved position: start 5 with two channels begins at out[1][2].
    int channel = static_cast<int>(start % channels);
    int64_t index = start / channels;
    for (int i = 0; i < n;) {
        const int32_t position = decode_position(book, reader);
        if (position < 0) return -1;
        const float *v = book->dec_values + static_cast<size_t>(position) * dim;
        for (int32_t j = 0; j < dim && i < n; ++j, ++i) {
            out[channel][index] += v[j];
            // The channel carries over between vectors, so one vector may span several sample
            // indices when dim exceeds the channel count.
            if (++channel == channels) {
                channel = 0;
                ++index;
            }
        }
    }
    return 0;
}

int codebook_decode_set(const codebook *book, float *out, oggpack *reader, int n) {
    const int32_t dim = book->dim;
    for (int i = 0; i < n;) {
        const int32_t position = decode_position(book, reader);
        if (position < 0) return -1;
        const float *v = book->dec_values + static_cast<size_t>(position) * dim;
        // Overwrites instead of adding, so out needs no clearing beforehand; after a failure the
        // elements not yet reached keep their old contents.
        for (int32_t j = 0; j < dim && i < n; ++j) out[i++] = v[j];
    }
    return 0;
}

}  // namespace melod
