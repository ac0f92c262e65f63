// Reading a floor type 1 configuration from the setup header.
#include <algorithm>
#include <cstdlib>

#include "codec/coding/floor1.h"
#include "codec/core/codec_setup.h"
#include "codec/decode/components.h"

namespace melod {

namespace {

bool read_classes(floor1_setting *f, int32_t max_class, int32_t book_count, oggpack *reader) {
    for (int32_t c = 0; c <= max_class; ++c) {
        f->class_dim[c] = oggpack_read(reader, 3) + 1;
        f->class_subs[c] = oggpack_read(reader, 2);
        if (f->class_dim[c] <= 0 || f->class_subs[c] < 0) return false;
        if (f->class_subs[c] != 0) {
            f->class_book[c] = oggpack_read(reader, 8);
            if (f->class_book[c] < 0 || f->class_book[c] >= book_count) return false;
        }
        for (int32_t s = 0; s < (1 << f->class_subs[c]); ++s) {
            f->class_subbooks[c][s] = oggpack_read(reader, 8) - 1;
            if (f->class_subbooks[c][s] < -1 || f->class_subbooks[c][s] >= book_count) return false;
        }
    }
    return true;
}

// The x positions: the posts of every partition after the two implicit end
// points. More posts than the setting holds, a position out of range or two
// posts at the same position (the curve would need a zero-width segment)
// refuse the floor.
bool read_posts(floor1_setting *f, oggpack *reader) {
    const int32_t range_bits = oggpack_read(reader, 4);
    if (range_bits < 0) return false;
    f->posts[0] = 0;
    f->posts[1] = 1 << range_bits;
    int32_t count = 2;
    for (int32_t p = 0; p < f->partitions; ++p) {
        const int32_t dim = f->class_dim[f->partition_class[p]];
        for (int32_t k = 0; k < dim; ++k) {
            if (count >= kFloor1MaxPosts) return false;
            const int32_t x = oggpack_read(reader, range_bits);
            if (x < 0 || x >= (1 << range_bits)) return false;
            f->posts[count++] = x;
        }
    }
    int32_t sorted[kFloor1MaxPosts];
    std::copy(f->posts, f->posts + count, sorted);
    std::sort(sorted, sorted + count);
    return std::adjacent_find(sorted, sorted + count) == sorted + count;
}

}  // namespace

void *floor1_unpack(vorbis_info *info, oggpack *reader) {
    const codec_setup *ci = setup_of(info);
    auto *f = static_cast<floor1_setting *>(std::calloc(1, sizeof(floor1_setting)));
    int32_t max_class = -1;
    bool ok = true;
    f->partitions = oggpack_read(reader, 5);
    if (f->partitions < 0) ok = false;
    for (int32_t p = 0; ok && p < f->partitions; ++p) {
        f->partition_class[p] = oggpack_read(reader, 4);
        if (f->partition_class[p] < 0) ok = false;
        max_class = std::max(max_class, f->partition_class[p]);
    }
    ok = ok && read_classes(f, max_class, ci->book_count, reader);
    if (ok) {
        f->multiplier = oggpack_read(reader, 2) + 1;
        ok = f->multiplier > 0 && read_posts(f, reader);
    }
    if (!ok) {
        std::free(f);
        return nullptr;
    }
    return f;
}

}  // namespace melod
