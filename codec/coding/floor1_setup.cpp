// Floor type 1: the setup-header layout of a configuration, the per-stream
// lookup (post order and neighbours, shared by encoder and decoder) and the
// release operations.
#include <cstdlib>
#include <cstring>

#include "codec/coding/floor1.h"
#include "codec/core/codebook.h"

namespace melod {

namespace {

// Quantised amplitude range of a post for each multiplier 1..4.
constexpr int32_t kQuantRange[4] = {256, 128, 86, 64};

int max_class_of(const floor1_setting *s) {
    int maxclass = -1;
    for (int p = 0; p < s->partitions; p++)
        if (s->partition_class[p] > maxclass) maxclass = s->partition_class[p];
    return maxclass;
}

}  // namespace

void floor1_pack_setting(const floor1_setting *s, oggpack *w) {
    oggpack_write(w, static_cast<uint32_t>(s->partitions), 5);
    for (int p = 0; p < s->partitions; p++)
        oggpack_write(w, static_cast<uint32_t>(s->partition_class[p]), 4);

    const int maxclass = max_class_of(s);
    for (int c = 0; c <= maxclass; c++) {
        oggpack_write(w, static_cast<uint32_t>(s->class_dim[c] - 1), 3);
        oggpack_write(w, static_cast<uint32_t>(s->class_subs[c]), 2);
        if (s->class_subs[c]) oggpack_write(w, static_cast<uint32_t>(s->class_book[c]), 8);
        for (int k = 0; k < (1 << s->class_subs[c]); k++)
            oggpack_write(w, static_cast<uint32_t>(s->class_subbooks[c][k] + 1), 8);
    }

    oggpack_write(w, static_cast<uint32_t>(s->multiplier - 1), 2);
    const int rangebits = bit_count(static_cast<uint32_t>(s->posts[1] - 1));
    oggpack_write(w, static_cast<uint32_t>(rangebits), 4);

    int count = 2;
    for (int p = 0; p < s->partitions; p++) {
        const int dim = s->class_dim[s->partition_class[p]];
        for (int k = 0; k < dim; k++, count++)
            oggpack_write(w, static_cast<uint32_t>(s->posts[count]), rangebits);
    }
}

floor1_look *floor1_build_look(vorbis_dsp *, const floor1_setting *s) {
    auto *look = static_cast<floor1_look *>(std::calloc(1, sizeof(floor1_look)));
    look->setting = s;
    look->range = s->posts[1];

    int count = 2;
    for (int p = 0; p < s->partitions; p++) count += s->class_dim[s->partition_class[p]];
    if (count > kFloor1MaxPosts) count = kFloor1MaxPosts;  // a header reader refuses these
    look->post_count = count;

    // Sort the posts by position (all positions are distinct); a stable
    // insertion sort is plenty for at most 65 entries.
    int order[kFloor1MaxPosts];
    for (int i = 0; i < count; i++) {
        int j = i;
        while (j > 0 && s->posts[order[j - 1]] > s->posts[i]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = i;
    }
    for (int k = 0; k < count; k++) {
        look->sorted_to_post[k] = order[k];
        look->post_to_sorted[order[k]] = k;
        look->sorted_x[k] = s->posts[order[k]];
    }

    const int m = s->multiplier;
    look->quant_range = (m >= 1 && m <= 4) ? kQuantRange[m - 1] : kQuantRange[0];

    // Neighbours of post i among the posts listed before it: the closest
    // position below and the closest above.
    for (int i = 2; i < count; i++) {
        int lo = 0, hi = 1;
        int lx = 0, hx = look->range;
        const int x = s->posts[i];
        for (int j = 0; j < i; j++) {
            const int xj = s->posts[j];
            if (xj > lx && xj < x) {
                lo = j;
                lx = xj;
            }
            if (xj < hx && xj > x) {
                hi = j;
                hx = xj;
            }
        }
        look->low_neighbour[i - 2] = lo;
        look->high_neighbour[i - 2] = hi;
    }
    return look;
}

void floor1_release_setting(floor1_setting *s) {
    if (!s) return;
    std::memset(s, 0, sizeof *s);
    std::free(s);
}

void floor1_release_look(floor1_look *look) {
    if (!look) return;
    std::memset(look, 0, sizeof *look);
    std::free(look);
}

}  // namespace melod
