// Residue types 1 and 2 (and the decode-only type 0): the setup-header
// layout, the per-stream lookup and the release operations.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/coding/residue.h"
#include "codec/core/codec_setup.h"

namespace melod {

namespace {

// Upper bound of class numbers held by a decode map.
constexpr double kMaxDecodeMapCells = 1 << 24;

}  // namespace

void residue_pack(const residue_setting *s, oggpack *w) {
    oggpack_write(w, static_cast<uint32_t>(s->begin), 24);
    oggpack_write(w, static_cast<uint32_t>(s->end), 24);
    oggpack_write(w, static_cast<uint32_t>(s->partition_size - 1), 24);
    oggpack_write(w, static_cast<uint32_t>(s->class_count - 1), 6);
    oggpack_write(w, static_cast<uint32_t>(s->class_book), 8);

    int book_count = 0;
    for (int j = 0; j < s->class_count; j++) {
        const uint32_t c = static_cast<uint32_t>(s->cascade[j]);
        if (bit_count(c) > 3) {
            oggpack_write(w, c & 7, 3);
            oggpack_write(w, 1, 1);
            oggpack_write(w, c >> 3, 5);
        } else {
            oggpack_write(w, c, 4);
        }
        for (uint32_t bits = c; bits; bits &= bits - 1) book_count++;
    }
    for (int k = 0; k < book_count && k < 256; k++)
        oggpack_write(w, static_cast<uint32_t>(s->stage_books[k]), 8);
}

residue_look *residue_look_setup(vorbis_dsp *dsp, const residue_setting *s) {
    const codec_setup *ci = setup_of(dsp->info);
    auto *look = static_cast<residue_look *>(std::calloc(1, sizeof(residue_look)));
    look->setting = s;
    look->class_count = s->class_count;
    look->books = ci->codebooks;
    look->class_codebook = ci->codebooks + s->class_book;
    const int dim = look->class_codebook->dim;

    look->stage_codebooks =
        static_cast<const codebook ***>(std::calloc(static_cast<size_t>(s->class_count),
                                                    sizeof(const codebook **)));
    int next_book = 0;
    int max_stages = 0;
    for (int j = 0; j < s->class_count; j++) {
        const uint32_t c = static_cast<uint32_t>(s->cascade[j]);
        const int stages = bit_count(c);
        if (stages > max_stages) max_stages = stages;
        if (!stages) continue;
        look->stage_codebooks[j] =
            static_cast<const codebook **>(std::calloc(static_cast<size_t>(stages),
                                                       sizeof(const codebook *)));
        for (int k = 0; k < stages; k++)
            if (c & (1u << k) && next_book < 256)
                look->stage_codebooks[j][k] = ci->codebooks + s->stage_books[next_book++];
    }
    look->stages = max_stages;

    // The class words a class book carries (class_count^dim), and for decoding
    // the class numbers of each word, most significant partition first. A
    // decoded word is always below the book's entry count, so the table never
    // needs more rows than that; the cap keeps a hostile header from asking
    // for an absurd table.
    double words = std::floor(std::pow(static_cast<double>(s->class_count), dim) + 0.5);
    const double row_cap = static_cast<double>(kMaxDecodeMapCells) / (dim > 0 ? dim : 1);
    if (words > look->class_codebook->entries) words = look->class_codebook->entries;
    if (words > row_cap) words = row_cap;
    if (words < 1) words = 1;
    look->class_words = static_cast<int32_t>(words);
    const int count = look->class_words;
    const int width = dim > 0 ? dim : 1;
    look->decode_map = static_cast<int32_t **>(std::malloc(sizeof(int32_t *) * count));
    auto *digits = static_cast<int32_t *>(std::calloc(static_cast<size_t>(count) * width,
                                                      sizeof(int32_t)));
    for (int j = 0; j < count; j++) {
        int32_t *row = digits + static_cast<size_t>(j) * width;
        look->decode_map[j] = row;
        int value = j;
        for (int k = dim - 1; k >= 0; k--) {
            row[k] = value % s->class_count;
            value /= s->class_count;
        }
    }
    return look;
}

void residue_look_release(residue_look *look) {
    if (!look) return;
    if (look->stage_codebooks) {
        for (int j = 0; j < look->class_count; j++) std::free(look->stage_codebooks[j]);
        std::free(look->stage_codebooks);
    }
    if (look->decode_map) {
        std::free(look->decode_map[0]);
        std::free(look->decode_map);
    }
    std::memset(look, 0, sizeof *look);
    std::free(look);
}

void residue_setting_release(residue_setting *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    std::free(s);
}

}  // namespace melod
