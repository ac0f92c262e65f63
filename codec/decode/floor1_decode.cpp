// Floor type 1 packet decode: the post values with their amplitude
// prediction, then the piecewise-linear curve applied through the inverse
// dB table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/coding/floor1.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/decode/codebook_decode.h"
#include "codec/decode/components.h"
#include "codec/decode/inverse_db.h"

namespace melod {

namespace {

constexpr int32_t kUnusedPost = 0x8000;

// The integer line value at x, rounded toward y0.
int32_t line_point(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x) {
    const int32_t dy = y1 - y0;
    const int32_t adx = x1 - x0;
    const int32_t ady = dy < 0 ? -dy : dy;
    const int32_t off = ady * (x - x0) / adx;
    return dy < 0 ? y0 - off : y0 + off;
}

// Multiplies out[x0 .. min(x1, n)) by the inverse dB values of the integer
// line from (x0, y0) to (x1, y1).
void apply_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float *out, int32_t n) {
    const int32_t dy = y1 - y0;
    const int32_t adx = x1 - x0;
    const int32_t base = dy / adx;
    const int32_t sy = dy < 0 ? base - 1 : base + 1;
    const int32_t ady = (dy < 0 ? -dy : dy) - (base < 0 ? -base : base) * adx;
    const int32_t end = std::min(x1, n);
    if (x0 >= end) return;
    int32_t y = y0;
    int32_t err = 0;
    out[x0] *= kInverseDb[y];
    for (int32_t x = x0 + 1; x < end; ++x) {
        err += ady;
        if (err >= adx) {
            err -= adx;
            y += sy;
        } else {
            y += base;
        }
        out[x] *= kInverseDb[y];
    }
}

// Reads the raw post values; false when the packet ends or a codeword does
// not decode.
bool read_posts(vorbis_block *block, const floor1_look *look, int32_t *post) {
    const floor1_setting *s = look->setting;
    const codebook *books = setup_of(block->dsp->info)->codebooks;
    oggpack *reader = &block->pack;
    const int ybits = bit_count(static_cast<uint32_t>(look->quant_range - 1));
    post[0] = oggpack_read(reader, ybits);
    post[1] = oggpack_read(reader, ybits);
    if (post[0] < 0 || post[1] < 0) return false;
    int32_t j = 2;
    for (int32_t p = 0; p < s->partitions; ++p) {
        const int32_t c = s->partition_class[p];
        const int32_t sub_bits = s->class_subs[c];
        const int32_t sub_mask = (1 << sub_bits) - 1;
        int32_t word = 0;
        if (sub_bits) {
            word = codebook_decode_entry(books + s->class_book[c], reader);
            if (word < 0) return false;
        }
        for (int32_t k = 0; k < s->class_dim[c]; ++k) {
            const int32_t book = s->class_subbooks[c][word & sub_mask];
            word >>= sub_bits;
            if (book >= 0) {
                post[j + k] = codebook_decode_entry(books + book, reader);
                if (post[j + k] < 0) return false;
            } else {
                post[j + k] = 0;
            }
        }
        j += s->class_dim[c];
    }
    return true;
}

}  // namespace

void *floor1_decode_read(vorbis_block *block, void *look_arg) {
    const auto *look = static_cast<const floor1_look *>(look_arg);
    if (oggpack_read1(&block->pack) != 1) return nullptr;
    const int32_t count = look->post_count;
    int32_t *post = block_scratch<int32_t>(block, count);
    if (!read_posts(block, look, post)) return nullptr;

    // Unwrap each coded value around the prediction from its neighbours; a
    // value of 0 keeps the prediction and leaves the post out of the curve.
    // Crafted values are clamped so the curve stays inside the table.
    const int32_t range = look->quant_range;
    const int32_t *x = look->setting->posts;
    post[0] = std::clamp(post[0], 0, range - 1);
    post[1] = std::clamp(post[1], 0, range - 1);
    for (int32_t i = 2; i < count; ++i) {
        const int32_t lo = look->low_neighbour[i - 2];
        const int32_t hi = look->high_neighbour[i - 2];
        const int32_t predicted = line_point(x[lo], post[lo] & 0x7fff, x[hi], post[hi] & 0x7fff, x[i]);
        const int32_t value = post[i];
        if (value == 0) {
            post[i] = predicted | kUnusedPost;
            continue;
        }
        const int32_t high_room = range - predicted;
        const int32_t low_room = predicted;
        const int32_t room = 2 * std::min(high_room, low_room);
        int32_t final_value;
        if (value >= room) {
            final_value = high_room > low_room ? value - low_room + predicted
                                               : predicted - value + high_room - 1;
        } else {
            final_value = (value & 1) ? predicted - (value + 1) / 2 : predicted + value / 2;
        }
        post[i] = std::clamp(final_value, 0, range - 1);
        post[lo] &= 0x7fff;
        post[hi] &= 0x7fff;
    }
    return post;
}

int floor1_decode_apply(vorbis_block *block, void *look_arg, void *memo, float *out) {
    const auto *look = static_cast<const floor1_look *>(look_arg);
    const int32_t n = block->pcm_len / 2;
    if (!memo) {
        std::memset(out, 0, n * sizeof(float));
        return 0;
    }
    const auto *post = static_cast<const int32_t *>(memo);
    const int32_t multiplier = look->setting->multiplier;
    int32_t lx = 0;
    int32_t ly = post[look->sorted_to_post[0]] * multiplier;
    for (int32_t j = 1; j < look->post_count; ++j) {
        const int32_t value = post[look->sorted_to_post[j]];
        if (value & kUnusedPost) continue;
        const int32_t hx = look->sorted_x[j];
        const int32_t hy = value * multiplier;
        apply_line(lx, ly, hx, hy, out, n);
        lx = hx;
        ly = hy;
    }
    for (int32_t i = lx; i < n; ++i) out[i] *= kInverseDb[ly];
    return 1;
}

}  // namespace melod
