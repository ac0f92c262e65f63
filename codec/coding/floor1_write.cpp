// Floor 1 coding: quantises a fit, writes the Vorbis I floor 1 packet data
// (end posts, then per partition a class word and the residual post values)
// and renders the curve a decoder will reconstruct from it.
#include <cstring>

#include "codec/coding/floor1.h"
#include "codec/coding/floor1_lines.h"
#include "codec/core/codebook.h"
#include "codec/core/codec_setup.h"

namespace melod {

namespace {

// Turns fitted post heights into packet bits and a matching curve. floor1_write scales the heights
// down in place, then codes each post after the first two as a folded difference from the line
// between its two neighbours. The curve is drawn last, from the same updated heights. Bit 0x8000
// in a fit entry marks a post the curve skips, so the marks must be settled before drawing.
int quantise(int v, int multiplier) {
    // The mark is lifted off before scaling and put back afterwards: 0x8000 | 40 with multiplier 3
    // becomes 0x8000 | 3.
    const int mark = v & 0x8000;
    v &= 0x7fff;
    switch (multiplier) {
        case 1: v >>= 2; break;
        case 2: v >>= 3; break;
        case 3: v /= 12; break;
        default: v >>= 4; break;
    }
    return v | mark;
}

// The residual word of a post against its prediction, folded to a
// non-negative number the way the decoder unfolds it.
int residual_word(int value, int predicted, int quant_range) {
    // Within room, positive differences take even words and negative ones odd words; beyond it
    // only one side remains and the words run on. With range 128 and prediction 100, room is 28:
    // +5 gives 10, -5 gives 9, -28 gives 55 and -29 gives 56.
    const int headroom = quant_range - predicted;
    const int room = predicted < headroom ? predicted : headroom;
    const int d = value - predicted;
    if (d >= 0) return d < room ? 2 * d : d + room;
    return d >= -room ? -2 * d - 1 : room - d - 1;
}

}  // namespace

int floor1_write(vorbis_block *vb, floor1_look *look, int *fit, int *curve) {
    const floor1_setting *s = look->setting;
    const int bins = vb->pcm_len / 2;
    oggpack *w = &vb->pack;

    if (!fit) {
        oggpack_write(w, 0, 1);
        std::memset(curve, 0, sizeof(int) * static_cast<size_t>(bins));
        return 0;
    }

    const int posts = look->post_count;
    const int qrange = look->quant_range;
    for (int i = 0; i < posts; i++) fit[i] = quantise(fit[i], s->multiplier);

    int words[kFloor1MaxPosts];
    words[0] = fit[0];
    words[1] = fit[1];
    for (int i = 2; i < posts; i++) {
        const int ln = look->low_neighbour[i - 2], hn = look->high_neighbour[i - 2];
        const int predicted = floor1_line_point(s->posts[ln], s->posts[hn], fit[ln] & 0x7fff,
                                                fit[hn] & 0x7fff, s->posts[i]);
        // A post on its line is stored as the prediction, so later posts predict from the height a
        // decoder will have.
        if ((fit[i] & 0x8000) || fit[i] == predicted) {
            fit[i] = predicted | 0x8000;
            words[i] = 0;
        } else {
            words[i] = residual_word(fit[i], predicted, qrange);
            // A coded post needs both ends of its line in the curve, so their marks are cleared
            // even if they matched their own prediction.
            fit[ln] &= 0x7fff;
            fit[hn] &= 0x7fff;
        }
    }

    const codec_setup *ci = setup_of(vb->dsp->info);
    const codebook *books = ci->codebooks;
    const int post_bits = bit_count(static_cast<uint32_t>(qrange - 1));
    oggpack_write(w, 1, 1);
    look->frames++;
    look->post_bits += 2 * post_bits;
    oggpack_write(w, static_cast<uint32_t>(words[0]), post_bits);
    oggpack_write(w, static_cast<uint32_t>(words[1]), post_bits);

    int j = 2;
    for (int p = 0; p < s->partitions; p++) {
        const int c = s->partition_class[p];
        const int dim = s->class_dim[c];
        const int subs = s->class_subs[c];
        int sub_of[8] = {0};
        if (subs > 0) {
            const int count = 1 << subs;
            int limit[8];
            for (int k = 0; k < count; k++) {
                const int book = s->class_subbooks[c][k];
                // Without a book only word 0 can be expressed, hence a limit of 1.
                limit[k] = book < 0 ? 1 : books[book].template_->entries;
            }
            int word = 0;
            for (int m = 0; m < dim; m++) {
                int k = 0;
                while (k < count && limit[k] <= words[j + m]) k++;
                if (k == count) k = 0;
                sub_of[m] = k;
                // Choices take subs bits each, first post lowest: with subs 2, choices 1 and 3
                // give 13.
                word |= k << (m * subs);
            }
            look->class_bits += codebook_write_entry(books + s->class_book[c], word, w);
        }
        for (int m = 0; m < dim; m++) {
            const int book = s->class_subbooks[c][sub_of[m]];
            if (book >= 0 && words[j + m] < books[book].entries)
                look->post_bits += codebook_write_entry(books + book, words[j + m], w);
        }
        j += dim;
    }

    // The curve a decoder renders: straight lines through the used posts in
    // ascending position, then flat to the end.
    int lx = 0, ly = fit[0] * s->multiplier;
    for (int k = 1; k < posts; k++) {
        const int i = look->sorted_to_post[k];
        if (fit[i] & 0x8000) continue;
        const int hx = s->posts[i], hy = fit[i] * s->multiplier;
        floor1_line_draw(lx, hx, ly, hy, curve, bins);
        lx = hx;
        ly = hy;
    }
    // Does nothing when the last drawn post already lies at or past bins.
    for (int x = lx; x < bins; x++) curve[x] = ly;
    return 1;
}

}  // namespace melod
