// Floor type 0: header reader, lookup, packet decode and curve rendering.
#include "codec/decode/floor0.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/decode/bit_reader.h"
#include "codec/decode/codebook_decode.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

// Passes one packet's result from floor0_decode_read to floor0_decode_apply. Both the struct and
// its coefficients come from the block's scratch memory, so neither is freed here.
struct floor0_memo {
    double amplitude;
    float *coefficients;  // `order` values
};

// Converts a frequency in Hz to the Bark scale, which gives low frequencies finer resolution than
// high ones.
double bark(double f) {
    return 13.1 * std::atan(0.00074 * f) + 2.24 * std::atan(0.0000000185 * f * f) + 0.0001 * f;
}

// Reads an unsigned field of up to 63 bits; false when the packet is too short.
bool read_wide(oggpack *reader, int bits, uint64_t *value) {
    // Checking the whole width first means the pieces below cannot run out halfway. On failure
    // *value stays untouched.
    if (bits_left(reader) < bits) {
        pack_read_advance(reader, bits);
        return false;
    }
    uint64_t v = 0;
    int shift = 0;
    while (bits > 0) {
        // Pieces of at most 24 bits are joined lowest first: a 40-bit field is 24 bits at shift 0,
        // then 16 at shift 24. The cast through uint32_t prevents sign extension into the upper
        // half.
        const int take = bits > 24 ? 24 : bits;
        v |= static_cast<uint64_t>(static_cast<uint32_t>(oggpack_read(reader, take))) << shift;
        shift += take;
        bits -= take;
    }
    *value = v;
    return true;
}

}  // namespace

void floor0_bark_map(const floor0_setting *s, int n, int32_t *map) {
    const double scale = s->bark_map_size / bark(0.5 * s->rate);
    for (int i = 0; i < n; ++i) {
        double v = std::floor(bark(static_cast<double>(s->rate) * i / (2.0 * n)) * scale);
        if (v > s->bark_map_size - 1) v = s->bark_map_size - 1;
        map[i] = static_cast<int32_t>(v);
    }
    // The end mark differs from every bin number, so a run of equal bins cannot continue past the
    // last line.
    map[n] = -1;
}

void floor0_render(const floor0_setting *s, const int32_t *map, int n, double amplitude,
                   const float *coefficients, float *curve) {
    const int m = s->order;
    const double max_amplitude = std::ldexp(1.0, s->amplitude_bits) - 1.0;
    for (int i = 0; i < n;) {
        // The curve depends on the line only through its bin, so it is computed once per run of
        // equal map entries and copied across the run.
        const double omega = M_PI * map[i] / s->bark_map_size;
        const double cw = std::cos(omega);
        double p;
        double q;
        // The parity of the order decides the starting factors because the loops below share out
        // the coefficients differently: order 4 gives p and q two each, while order 3 gives p one
        // and q two.
        if (m & 1) {
            p = 1.0 - cw * cw;
            q = 0.25;
        } else {
            p = (1.0 - cw) / 2.0;
            q = (1.0 + cw) / 2.0;
        }
        for (int j = 1; j < m; j += 2) {
            const double d = std::cos(coefficients[j]) - cw;
            p *= 4.0 * d * d;
        }
        for (int j = 0; j < m; j += 2) {
            const double d = std::cos(coefficients[j]) - cw;
            q *= 4.0 * d * d;
        }
        // At full amplitude with p + q = 1 this is 0 dB, a factor of 1. With an offset of 100 and
        // p + q = 4 it is 100 / 2 - 100 = -50 dB. The exponential then turns decibels into a
        // linear factor.
        const double db = amplitude * s->amplitude_offset / (max_amplitude * std::sqrt(p + q)) -
                          s->amplitude_offset;
        const float value = static_cast<float>(std::exp(0.11512925 * db));
        const int32_t run = map[i];
        do {
            curve[i++] = value;
        } while (i < n && map[i] == run);
    }
}

// Returns a setting the caller must pass to floor0_release_setting, or null when the header is
// invalid.
void *floor0_unpack(vorbis_info *info, oggpack *reader) {
    const codec_setup *ci = setup_of(info);
    auto *s = static_cast<floor0_setting *>(std::calloc(1, sizeof(floor0_setting)));
    s->order = oggpack_read(reader, 8);
    s->rate = oggpack_read(reader, 16);
    s->bark_map_size = oggpack_read(reader, 16);
    s->amplitude_bits = oggpack_read(reader, 6);
    s->amplitude_offset = oggpack_read(reader, 8);
    s->book_count = oggpack_read(reader, 4) + 1;
    // oggpack_read gives -1 past the end of the packet, so these checks also catch a truncated
    // header; a missing book count becomes 0 through the + 1.
    bool ok = s->order >= 1 && s->rate >= 1 && s->bark_map_size >= 1 && s->book_count >= 1 &&
              s->amplitude_bits >= 0 && s->amplitude_offset >= 0;
    // Book numbers are validated here because floor0_decode_read indexes the codebooks with them
    // unchecked.
    for (int32_t i = 0; ok && i < s->book_count; ++i) {
        s->books[i] = oggpack_read(reader, 8);
        if (s->books[i] < 0 || s->books[i] >= ci->book_count) ok = false;
    }
    if (!ok) {
        std::free(s);
        return nullptr;
    }
    return s;
}

void *floor0_build_look(vorbis_dsp *dsp, void *setting) {
    const codec_setup *ci = setup_of(dsp->info);
    auto *look = static_cast<floor0_look *>(std::calloc(1, sizeof(floor0_look)));
    // The look only borrows the setting, which must outlive it; floor0_release_look frees just the
    // maps and the look.
    look->setting = static_cast<const floor0_setting *>(setting);
    for (int k = 0; k < 2; ++k) {
        const int n = ci->block_sizes[k] / 2;
        look->sizes[k] = n;
        look->bark_map[k] = static_cast<int32_t *>(std::malloc((n + 1) * sizeof(int32_t)));
        floor0_bark_map(look->setting, n, look->bark_map[k]);
    }
    return look;
}

void floor0_release_setting(void *setting) {
    if (!setting) return;
    std::memset(setting, 0, sizeof(floor0_setting));
    std::free(setting);
}

void floor0_release_look(void *look) {
    auto *l = static_cast<floor0_look *>(look);
    if (!l) return;
    std::free(l->bark_map[0]);
    std::free(l->bark_map[1]);
    std::memset(l, 0, sizeof *l);
    std::free(l);
}

void *floor0_decode_read(vorbis_block *block, void *look) {
    const auto *l = static_cast<const floor0_look *>(look);
    const floor0_setting *s = l->setting;
    const codec_setup *ci = setup_of(block->dsp->info);
    oggpack *reader = &block->pack;

    uint64_t amplitude = 0;
    // Zero amplitude marks a silent floor with nothing further to read. The null returned here
    // makes floor0_decode_apply clear the output.
    if (!read_wide(reader, s->amplitude_bits, &amplitude) || amplitude == 0) return nullptr;
    // The field can hold numbers beyond the last book, such as 3 with three books, hence the range
    // check.
    const int32_t book_number = oggpack_read(reader, bit_count(static_cast<uint32_t>(s->book_count)));
    if (book_number < 0 || book_number >= s->book_count) return nullptr;
    const codebook *book = ci->codebooks + s->books[book_number];
    if (!codebook_has_values(book)) return nullptr;

    auto *memo = block_scratch<floor0_memo>(block, 1);
    memo->amplitude = static_cast<double>(amplitude);
    memo->coefficients = block_scratch<float>(block, s->order);
    float *vector = block_scratch<float>(block, book->dim);
    float last = 0.0f;
    for (int32_t j = 0; j < s->order;) {
        if (codebook_decode_set(book, vector, reader, book->dim) != 0) return nullptr;
        // Values are coded relative to the last one of the previous vector. With dim 2, the
        // vectors (0.25, 0.5) and (0.25, 0.75) become 0.25, 0.5, 0.75, 1.25.
        for (int32_t k = 0; k < book->dim; ++k) vector[k] += last;
        last = vector[book->dim - 1];
        // When dim does not divide the order, the surplus is dropped: order 5 with dim 2 reads
        // three vectors and ignores the sixth value.
        for (int32_t k = 0; k < book->dim && j < s->order; ++k) memo->coefficients[j++] = vector[k];
    }
    return memo;
}

// Scales the spectrum in place, so out must already hold the values the curve is to shape. Returns
// 1 when a curve was applied, 0 when the output was zeroed.
int floor0_decode_apply(vorbis_block *block, void *look, void *memo, float *out) {
    const auto *l = static_cast<const floor0_look *>(look);
    const int n = block->pcm_len / 2;
    if (!memo) {
        std::memset(out, 0, n * sizeof(float));
        return 0;
    }
    const auto *m = static_cast<const floor0_memo *>(memo);
    // The map must match the block's length, as each was built for one of the two block sizes.
    const int k = l->sizes[1] == n ? 1 : 0;
    float *curve = block_scratch<float>(block, n);
    floor0_render(l->setting, l->bark_map[k], n, m->amplitude, m->coefficients, curve);
    for (int i = 0; i < n; ++i) out[i] *= curve[i];
    return 1;
}

}  // namespace melod
