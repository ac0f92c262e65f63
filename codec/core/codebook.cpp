// Codebook templates: header serialisation, the encoding form (codewords and
// value vectors) and the small numeric helpers of the codebook format. The
// residue coder's entry search is in codebook_search.cpp.
#include "codec/core/codebook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace melod {

int32_t bit_count(uint32_t value) {
    int32_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

float float32_unpack(int32_t bits) {
    const uint32_t u = static_cast<uint32_t>(bits);
    const double mantissa = u & 0x1fffffu;
    const int exponent = static_cast<int>((u >> 21) & 0x3ffu);
    const double value = std::ldexp(mantissa, exponent - 788);
    return static_cast<float>((u & 0x80000000u) ? -value : value);
}

namespace {

// base^exp, or limit + 1 as soon as it exceeds limit.
int64_t bounded_power(int64_t base, int exp, int64_t limit) {
    int64_t acc = 1;
    for (int i = 0; i < exp; ++i) {
        acc *= base;
        if (acc > limit) return limit + 1;
    }
    return acc;
}

}  // namespace

int32_t lattice_count(const static_codebook *book) {
    const int dim = book->dim;
    const int64_t entries = book->entries;
    if (dim <= 0 || entries <= 0) return 0;
    int64_t vals = static_cast<int64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dim)));
    if (vals < 1) vals = 1;
    if (vals > entries) vals = entries;
    // The floating-point estimate may be one off either way.
    for (;;) {
        const int64_t lo = bounded_power(vals, dim, entries);
        const int64_t hi = bounded_power(vals + 1, dim, entries);
        if (lo <= entries && entries < hi) return static_cast<int32_t>(vals);
        if (lo > entries)
            --vals;
        else
            ++vals;
    }
}

// ---------------------------------------------------------------------------
// Header

namespace {

// Consecutive fields gathered into 32-bit writes: the packer places a value
// of n bits right after the previous one, so writing them joined gives the
// same bits with far fewer writes.
struct field_gatherer {
    oggpack *w;
    uint64_t bits = 0;
    int count = 0;
    void put(uint32_t value, int n) {
        bits |= static_cast<uint64_t>(value & bit_mask[n]) << count;
        count += n;
        if (count >= 32) {
            pack_write_lsb(w, static_cast<uint32_t>(bits), 32);
            bits >>= 32;
            count -= 32;
        }
    }
    void finish() {
        if (count > 0) pack_write_lsb(w, static_cast<uint32_t>(bits), count);
        bits = 0;
        count = 0;
    }
};

bool lengths_ordered(const static_codebook *book) {
    if (book->entries < 1 || book->lengths[0] == 0) return false;
    for (int32_t i = 1; i < book->entries; ++i)
        if (book->lengths[i - 1] == 0 || book->lengths[i] < book->lengths[i - 1]) return false;
    return true;
}

void pack_ordered(const static_codebook *book, oggpack *w) {
    const int32_t entries = book->entries;
    const int32_t *len = book->lengths;
    pack_write_lsb(w, 1, 1);
    pack_write_lsb(w, static_cast<uint32_t>(len[0] - 1), 5);
    int32_t count = 0;
    for (int32_t i = 1; i < entries; ++i) {
        for (int32_t step = len[i - 1]; step < len[i]; ++step) {
            // Entries of the length just finished (zero for skipped lengths).
            pack_write_lsb(w, static_cast<uint32_t>(i - count), bit_count(static_cast<uint32_t>(entries - count)));
            count = i;
        }
    }
    pack_write_lsb(w, static_cast<uint32_t>(entries - count), bit_count(static_cast<uint32_t>(entries - count)));
}

void pack_unordered(const static_codebook *book, oggpack *w) {
    const int32_t entries = book->entries;
    const int32_t *len = book->lengths;
    bool sparse = false;
    for (int32_t i = 0; i < entries; ++i)
        if (len[i] == 0) sparse = true;
    field_gatherer g{w};
    g.put(0, 1);
    g.put(sparse ? 1 : 0, 1);
    int32_t i = 0;
    if (!sparse) {
        // Six lengths of five bits per write.
        for (; i + 6 <= entries; i += 6) {
            uint32_t six = 0;
            for (int k = 0; k < 6; ++k) six |= (static_cast<uint32_t>(len[i + k] - 1) & 31u) << (5 * k);
            g.put(six, 30);
        }
    }
    for (; i < entries; ++i) {
        if (!sparse)
            g.put(static_cast<uint32_t>(len[i] - 1), 5);
        else if (len[i] == 0)
            g.put(0, 1);
        else
            g.put(static_cast<uint32_t>(len[i] - 1) << 1 | 1, 6);  // flag 1, then the length
    }
    g.finish();
}

}  // namespace

int codebook_pack(const static_codebook *book, oggpack *w) {
    if (book->map_type < 0 || book->map_type > 2) return -1;
    if (book->map_type != 0 && !book->quant_values) return -1;

    pack_write_lsb(w, 0x564342, 24);
    pack_write_lsb(w, static_cast<uint32_t>(book->dim), 16);
    pack_write_lsb(w, static_cast<uint32_t>(book->entries), 24);
    if (lengths_ordered(book))
        pack_ordered(book, w);
    else
        pack_unordered(book, w);

    pack_write_lsb(w, static_cast<uint32_t>(book->map_type), 4);
    if (book->map_type == 0) return 0;

    pack_write_lsb(w, static_cast<uint32_t>(book->q_min), 32);
    pack_write_lsb(w, static_cast<uint32_t>(book->q_delta), 32);
    pack_write_lsb(w, static_cast<uint32_t>(book->q_bits - 1), 4);
    pack_write_lsb(w, static_cast<uint32_t>(book->q_sequence), 1);
    const int64_t count = book->map_type == 1 ? lattice_count(book)
                                              : static_cast<int64_t>(book->entries) * book->dim;
    if (book->q_bits < 1 || book->q_bits > 32) return 0;  // the packer writes no such field
    field_gatherer g{w};
    for (int64_t i = 0; i < count; ++i) g.put(static_cast<uint32_t>(std::abs(book->quant_values[i])), book->q_bits);
    g.finish();
    return 0;
}

// ---------------------------------------------------------------------------
// Encoding form

int codebook_init_encode(codebook *book, const static_codebook *source) {
    *book = codebook{};
    book->template_ = source;
    book->entries = book->used_entries = source->entries;
    book->dim = source->dim;

    // A built-in book brings its codewords; others have them worked out.
    const uint32_t *builtin = source->allocated ? nullptr : builtin_codewords(source);
    if (builtin) {
        book->codewords = builtin;
        book->codewords_builtin = true;
    } else if (uint32_t *words = make_codewords(source->lengths, source->entries)) {
        for (int32_t i = 0; i < source->entries; ++i)
            if (source->lengths[i] > 0) words[i] = reverse_codeword(words[i], source->lengths[i]);
        book->codewords = words;
    }

    const bool lattice = source->map_type == 1;
    if ((lattice || source->map_type == 2) && source->quant_values && source->dim > 0 &&
        source->entries > 0) {
        const float min = float32_unpack(source->q_min);
        const float delta = float32_unpack(source->q_delta);
        const int32_t vals = lattice ? lattice_count(source) : 0;
        const int32_t dim = source->dim;
        const lattice_search *search = source->search;
        bool digits_in_range = search && search->quant_count == vals;
        for (int32_t i = 0; digits_in_range && i < search->threshold_count; ++i)
            digits_in_range = search->value_map[i] >= 0 && search->value_map[i] < vals;
        // The value of each lattice digit: the same operations as the entry
        // values below, whose `last` is 0 without a value sequence.
        float *columns = nullptr;
        if (lattice && !source->q_sequence && vals > 0) {
            columns = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(vals)));
            for (int32_t d = 0; d < vals; ++d)
                columns[d] = std::fabs(static_cast<float>(source->quant_values[d])) * delta + min + 0.f;
        }
        // A plain lattice whose search digits all have a value needs no table
        // of all entries (a short stream uses few of its books).
        if (columns && digits_in_range) {
            book->lattice_values = columns;
            entry_search_init(book);
            return 0;
        }
        book->values = static_cast<float *>(
            std::malloc(sizeof(float) * static_cast<size_t>(source->entries) * static_cast<size_t>(dim)));
        // The digits of the entry number in base `vals`, lowest first: counted
        // up entry by entry for the usual dimensions, else divided out.
        constexpr int32_t kCountedDigits = 16;
        int32_t digit[kCountedDigits] = {};
        const bool counted = lattice && dim <= kCountedDigits;
        if (columns) {
            // A plain lattice: each entry's values are its digits' values.
            // Dimension k of entry j takes digit (j / vals^k) mod vals, so it
            // runs through the columns in runs of vals^k entries.
            const int64_t entries = source->entries;
            float *out = book->values;
            for (int64_t j = 0, d = 0; j < entries; ++j, out += dim) {
                *out = columns[d];
                if (++d == vals) d = 0;
            }
            int64_t run = vals;
            for (int32_t k = 1; k < dim; ++k) {
                out = book->values + k;
                for (int64_t j = 0; j < entries;)
                    for (int32_t d = 0; d < vals && j < entries; ++d) {
                        const float value = columns[d];
                        const int64_t stop = std::min(entries, j + run);
                        for (; j < stop; ++j, out += dim) *out = value;
                    }
                run = std::min(run * vals, entries);
            }
        }
        for (int32_t j = 0; !columns && j < source->entries; ++j) {
            float last = 0.f;
            int64_t digits = j;
            for (int32_t k = 0; k < dim; ++k) {
                int32_t q;
                if (counted) {
                    q = source->quant_values[digit[k]];
                } else if (lattice) {
                    q = source->quant_values[digits % vals];
                    digits /= vals;
                } else {
                    q = source->quant_values[static_cast<int64_t>(j) * dim + k];
                }
                const float value = std::fabs(static_cast<float>(q)) * delta + min + last;
                if (source->q_sequence) last = value;
                book->values[static_cast<int64_t>(j) * dim + k] = value;
            }
            for (int32_t k = 0; counted && k < dim && ++digit[k] == vals; ++k) digit[k] = 0;
        }
        std::free(columns);
    }
    entry_search_init(book);
    return 0;
}

void codebook_clear(codebook *book) {
    if (!book) return;
    std::free(book->values);
    if (!book->codewords_builtin) std::free(const_cast<uint32_t *>(book->codewords));
    std::free(book->dec_codewords);
    std::free(book->dec_index);
    std::free(book->dec_lengths);
    std::free(book->dec_values);
    std::free(book->dec_first_table);
    std::free(book->search_bounds);
    std::free(book->lattice_values);
    *book = codebook{};
}

void static_codebook_release(static_codebook *book) {
    if (!book || book->allocated != 1) return;
    std::free(const_cast<int32_t *>(book->quant_values));
    std::free(const_cast<int32_t *>(book->lengths));
    if (book->search) {
        std::free(const_cast<float *>(book->search->thresholds));
        std::free(const_cast<int32_t *>(book->search->value_map));
        std::free(const_cast<lattice_search *>(book->search));
    }
    *book = static_codebook{};
    std::free(book);
}


}  // namespace melod
