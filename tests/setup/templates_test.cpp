// The built-in templates and codebooks: structure, invariants, and a full
// expansion of every template at every level.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "codec/core/codec_setup.h"
#include "codec/setup/tables/setup_tables.h"
#include "codec/setup/templates.h"
#include "melod/encode.h"
#include "tests/support/builtin_codewords_check.h"

namespace {

using namespace melod;

// Finds the largest vals with vals^dim <= entries < (vals+1)^dim. The floating-point root is only
// a first guess, since it can land just below a whole number, and the integer loop corrects it.
// For 125 entries of dimension 3, a guess of 4 gives lo 64 and hi 125; 125 < 125 fails, so vals
// becomes 5 and 125 <= 125 < 216 ends the loop.
int lattice_columns(const static_codebook *b) {
    int vals = static_cast<int>(std::floor(std::pow(b->entries, 1.0 / b->dim)));
    for (;;) {
        long lo = 1, hi = 1;
        for (int i = 0; i < b->dim; ++i) {
            lo *= vals;
            hi *= vals + 1;
        }
        if (lo <= b->entries && b->entries < hi) return vals;
        vals += lo > b->entries ? -1 : 1;
    }
}

// Decodes a packed float: bits 0-20 are the mantissa, bits 21-30 the exponent biased by 788, bit
// 31 the sign. Mantissa 3 with exponent field 787 gives 3 * 2^-1 = 1.5.
float unpack(int32_t bits) {
    const uint32_t u = static_cast<uint32_t>(bits);
    const double v = std::ldexp(static_cast<double>(u & 0x1FFFFF), static_cast<int>((u >> 21) & 0x3FF) - 788);
    return static_cast<float>((u & 0x80000000u) ? -v : v);
}

// Prefix code completeness, length range and the lattice search table.
void check_book(const static_codebook *b) {
    ASSERT_NE(b, nullptr);
    ASSERT_GT(b->entries, 0);
    double kraft = 0;
    for (int i = 0; i < b->entries; ++i) {
        ASSERT_GE(b->lengths[i], 1) << "entry " << i << " has no code";
        ASSERT_LE(b->lengths[i], 24);
        // A code of length L takes 2^-L of the code tree, so lengths 1, 2, 3, 3 sum to 0.5 + 0.25
        // + 0.125 + 0.125 = 1. With lengths capped at 24 the terms are exact in a double, which is
        // why the sum can be compared with == below.
        kraft += std::ldexp(1.0, -b->lengths[i]);
    }
    EXPECT_EQ(kraft, 1.0) << "the code must be complete (neither over-populated nor with free space)";
    EXPECT_EQ(b->allocated, 0);
    // Map type 0 carries no vector values, so there is no lattice left to check.
    if (b->map_type == 0) {
        EXPECT_EQ(b->search, nullptr);
        return;
    }
    ASSERT_EQ(b->map_type, 1);
    const int cols = lattice_columns(b);
    long entries = 1;
    for (int i = 0; i < b->dim; ++i) entries *= cols;
    // lattice_columns only promises cols^dim <= entries; equality shows that the lattice is full,
    // with one entry for each combination of columns.
    EXPECT_EQ(entries, b->entries);
    ASSERT_NE(b->search, nullptr);
    ASSERT_NE(b->quant_values, nullptr);
    EXPECT_EQ(b->search->quant_count, cols);
    EXPECT_EQ(b->search->threshold_count, cols);
    const float lo = unpack(b->q_min), step = unpack(b->q_delta);
    std::vector<float> value(cols);
    for (int i = 0; i < cols; ++i) {
        EXPECT_LT(b->quant_values[i], 1 << b->q_bits);
        value[i] = b->quant_values[i] * step + lo;
    }
    EXPECT_EQ(value[0], 0.0f);  // entry 0 is the zero vector
    // Each interval selects the column value nearest to its inside.
    for (int i = 0; i < cols; ++i) {
        // cols columns have cols - 1 boundaries between them, so the first and last intervals are
        // open-ended and the last threshold is not read here.
        const float left = i == 0 ? -1e9f : b->search->thresholds[i - 1];
        const float right = i == cols - 1 ? 1e9f : b->search->thresholds[i];
        if (i > 0 && i < cols - 1) {
            EXPECT_LT(left, right);
        }
        // Inner intervals are probed at their midpoint. The open ones are probed just past their
        // single threshold, because halfway to 1e9 a float is too coarse to tell the distances to
        // the columns apart.
        const float probe = i == 0 ? right - 0.01f : i == cols - 1 ? left + 0.01f : (left + right) / 2;
        int nearest = 0;
        for (int k = 1; k < cols; ++k)
            if (std::fabs(value[k] - probe) < std::fabs(value[nearest] - probe)) nearest = k;
        // value_map turns an interval, counted in ascending order, into a column index. The
        // columns need not be sorted by value, so the two numbers can differ.
        EXPECT_EQ(b->search->value_map[i], nearest);
    }
}

// Walks the templates first, then the floor rows, and gathers the codebooks they refer to in one
// set. Books are shared between templates and levels, so the set lets check_book run once per book
// at the end.
TEST(Templates, StructureOfEveryTemplate) {
    std::set<const static_codebook *> books;
    for (int n = 0; n < kSetupTemplateCount; ++n) {
        const setup_template *t = setup_templates[n];
        SCOPED_TRACE(testing::Message() << "template row " << n + 1);
        ASSERT_GE(t->levels, 1);
        // A template with N levels has N + 1 points, one at each end of every level, so index i +
        // 1 is valid up to the last level.
        for (int i = 0; i < t->levels; ++i) {
            EXPECT_LT(t->quality_points[i], t->quality_points[i + 1]);
            if (t->rate_points[0] > 0) {
                EXPECT_LT(t->rate_points[i], t->rate_points[i + 1]);
            }
        }
        EXPECT_LE(t->rate_min, t->rate_max);
        EXPECT_TRUE(t->channel_rule == 2 || t->channel_rule == -1);
        EXPECT_EQ(t->stereo_rows != nullptr, t->channel_rule == 2);
        for (int i = 0; i <= t->levels; ++i) {
            EXPECT_GE(t->global_map[i], 0.0);
            EXPECT_LE(t->global_map[i], 4.0);
        }
        for (int l = 0; l < t->levels; ++l) {
            const int sb = t->short_block_sizes[l], lb = t->long_block_sizes[l];
            EXPECT_LE(sb, lb);
            // With equal block sizes there is no separate long block, so the long compand map and
            // long floor are not required.
            const bool single = sb == lb;
            if (!single) {
                EXPECT_NE(t->compand_long_map, nullptr);
            }
            // Floors cover half the block they code.
            const int sf = t->floor_short_map[l];
            // Fatal checks, because sf indexes the floor rows on the next step.
            ASSERT_GE(sf, 0);
            ASSERT_LT(sf, 10);
            EXPECT_EQ(t->floor_rows[sf].posts[1], sb / 2);
            if (!single) {
                EXPECT_EQ(t->floor_rows[t->floor_long_map[l]].posts[1], lb / 2);
            }

            const mapping_level &ml = t->mapping_levels[l];
            for (int m = 0; m < 2; ++m) {
                const mapping_setting &map = ml.mappings[m];
                EXPECT_EQ(map.submaps, 1);
                EXPECT_EQ(map.coupling_steps, t->channel_rule == 2 ? 1 : 0);
                const residue_template &rt = ml.residues[map.residue_of_submap[0]];
                // Coupled stereo uses residue type 2, which interleaves the channels into one
                // vector; the uncoupled templates use type 1.
                EXPECT_EQ(rt.type, t->channel_rule == 2 ? 2 : 1);
                const residue_setting *rs = rt.setting;
                for (int c = 1; c < rs->class_count; ++c)
                    EXPECT_GE(rs->class_peak_limit[c], rs->class_peak_limit[c - 1]);
                for (const static_codebook *cb : {rt.class_book, rt.class_book_managed}) {
                    long words = 1;
                    for (int i = 0; i < cb->dim; ++i) words *= rs->class_count;
                    // One class book codeword carries the classes of dim partitions at once, so 10
                    // classes at dimension 2 need 10 * 10 = 100 entries.
                    EXPECT_EQ(cb->entries, words);
                    books.insert(cb);
                }
                for (const stage_book_set *set : {rt.stage_books, rt.stage_books_managed})
                    for (int c = 0; c < rs->class_count; ++c)
                        for (const static_codebook *sb2 : set[c].stages) {
                            // A null stage means the class codes nothing in that pass.
                            if (!sb2) continue;
                            EXPECT_EQ(16 % sb2->dim, 0) << "stage book dimension must divide the partition";
                            books.insert(sb2);
                        }
            }
        }
    }
    for (int r = 0; r < 10; ++r) {
        SCOPED_TRACE(testing::Message() << "floor row " << r);
        const floor1_setting &f = floor_rows[r];
        // Indexed by the floor multiplier, which runs from 1 to 4, so slot 0 is only filler.
        // Multiplier 3, for instance, quantizes post heights to 86 steps.
        const int quant_range[5] = {0, 256, 128, 86, 64};
        // Counting starts at 2 for the end posts, posts[0] and posts[1], which belong to no
        // partition. Each partition then adds the dimension of its class.
        int maxclass = 0, posts = 2;
        for (int p = 0; p < f.partitions; ++p) {
            maxclass = std::max(maxclass, f.partition_class[p]);
            posts += f.class_dim[f.partition_class[p]];
        }
        ASSERT_LE(posts, 65);
        // The set drops repeated positions, so its size matches posts only when all are different.
        std::set<int> xs(f.posts, f.posts + posts);
        EXPECT_EQ(static_cast<int>(xs.size()), posts) << "post positions must be distinct";
        EXPECT_EQ(f.posts[0], 0);
        for (int i = 2; i < posts; ++i) EXPECT_LT(f.posts[i], f.posts[1]);
        const floor_book_set &set = floor_book_sets[r];
        for (int c = 0; c <= maxclass; ++c) {
            const int subs = f.class_subs[c];
            ASSERT_LT(f.class_book[c], set.count);
            const static_codebook *cbk = set.books[f.class_book[c]];
            // subs is a bit count: a class codeword packs one subbook choice of subs bits for each
            // post of the class. With subs 2 and dimension 3 that is 6 bits, or 64 entries.
            EXPECT_EQ(cbk->entries, 1 << (subs * f.class_dim[c]));
            books.insert(cbk);
            const int last = f.class_subbooks[c][(1 << subs) - 1];
            ASSERT_GE(last, 0);
            // The last subbook is the fallback for the largest heights, so it must exist and span
            // the whole quantized range.
            EXPECT_GE(set.books[last]->entries, quant_range[f.multiplier]);
            for (int k = 0; k < (1 << subs); ++k) {
                ASSERT_LT(f.class_subbooks[c][k], set.count);
                // A negative subbook index means no book, so only the others are looked up.
                if (f.class_subbooks[c][k] >= 0) books.insert(set.books[f.class_subbooks[c][k]]);
            }
        }
    }
    // A fatal failure inside check_book returns from that call only; the remaining books are still
    // checked.
    for (const static_codebook *b : books) check_book(b);
    // Guards against the walk above collecting too little and passing with hardly any books
    // checked.
    EXPECT_GT(books.size(), 100u);
}

// Every template expands at its points and between them, free-running and
// (where it has bitrate points) managed, for the channel counts it takes.
TEST(Templates, EveryTemplateExpands) {
    int expanded = 0;
    for (int n = 0; n < kSetupTemplateCount; ++n) {
        const setup_template *t = setup_templates[n];
        const long rate = (t->rate_min + t->rate_max) / 2;
        const std::vector<long> channels = t->channel_rule == 2 ? std::vector<long>{2} : std::vector<long>{1, 6};
        for (long ch : channels) {
            // Even steps are the template's own points and odd steps the midpoints between
            // neighbours: 2 levels give steps 0 to 4, visiting point 0, a midpoint, point 1, a
            // midpoint and point 2.
            for (int step = 0; step <= 2 * t->levels; ++step) {
                const double q = step % 2 == 0 ? t->quality_points[step / 2]
                                                : (t->quality_points[step / 2] + t->quality_points[step / 2 + 1]) / 2;
                for (int managed = 0; managed < 2; ++managed) {
                    if (managed && t->rate_points[0] < 0) continue;
                    SCOPED_TRACE(testing::Message() << "row " << n + 1 << " ch " << ch << " q " << q
                                                    << (managed ? " managed" : ""));
                    vorbis_info vi;
                    vorbis_info_init(&vi);
                    int ret;
                    if (managed) {
                        // Rate points are per channel, hence the factor ch. Odd steps go just 1
                        // above the point instead of halfway: a point of 64000 with 2 channels
                        // gives 128000, then 128001.
                        const double r = t->rate_points[step / 2] * ch + (step % 2 ? 1 : 0);
                        ret = vorbis_encode_setup_managed(&vi, ch, rate, -1, static_cast<long>(r), -1);
                    } else {
                        ret = vorbis_encode_setup_vbr(&vi, ch, rate, static_cast<float>(q));
                    }
                    ASSERT_EQ(ret, 0);
                    codec_setup *ci = setup_of(&vi);
                    if (ci->highlevel.template_ != t) {  // an earlier row took it
                        vorbis_info_clear(&vi);
                        continue;
                    }
                    // The calls above only select a template and its settings; this one expands
                    // them into books and residues, so the checks below must come after it.
                    ASSERT_EQ(vorbis_encode_setup_init(&vi), 0);
                    ++expanded;
                    EXPECT_LE(ci->book_count, 256);
                    for (int i = 0; i < ci->book_count; ++i) EXPECT_NE(ci->books[i], nullptr);
                    for (int r = 0; r < ci->residue_count; ++r) {
                        const auto *rs = static_cast<const residue_setting *>(ci->residues[r]);
                        const int block = ci->block_sizes[r];
                        // A type 2 residue runs over the interleaved spectra of all channels: a
                        // block of 2048 with 2 channels allows 1024 * 2 = 2048 values, where the
                        // other types stop at 1024.
                        const int limit = block / 2 * (ci->residue_types[r] == 2 ? ch : 1);
                        EXPECT_LE(rs->end, limit);
                        EXPECT_GT(rs->end, 0);
                        EXPECT_EQ(rs->end % rs->partition_size, 0);
                        EXPECT_LT(rs->class_book, ci->book_count);
                    }
                    for (int i = 0; i < 15; ++i) {
                        EXPECT_GT(ci->psy_global.lowpass_bins[0][i], 0);
                        EXPECT_GE(ci->psy_global.stereo_point_limit[1][i], 0);
                    }
                    vorbis_info_clear(&vi);
                }
            }
        }
    }
    // Combinations claimed by another row are skipped silently, so this floor on the count keeps
    // the test from passing with few real expansions.
    EXPECT_GT(expanded, 300);
}

}  // namespace

namespace {

// Every built-in book builds into codewords, and the lattice search maps each
// lattice point back to its own entry.
TEST(Templates, BuiltInBooksBuildAndSearch) {
    std::set<const static_codebook *> books;
    for (int r = 0; r < 10; ++r)
        for (int i = 0; i < floor_book_sets[r].count; ++i) books.insert(floor_book_sets[r].books[i]);
    for (const setup_template *t : setup_templates)
        for (int l = 0; l < t->levels; ++l)
            for (int n = 0; n < 2; ++n) {
                const residue_template &rt = t->mapping_levels[l].residues[n];
                books.insert(rt.class_book);
                for (int c = 0; c < rt.setting->class_count; ++c)
                    for (const static_codebook *s : rt.stage_books[c].stages)
                        if (s) books.insert(s);
            }
    for (const static_codebook *b : books) {
        codebook cb;
        ASSERT_EQ(codebook_init_encode(&cb, b), 0);
        ASSERT_NE(cb.codewords, nullptr);
        if (b->map_type == 1) {
            // Samples large books and tests small ones in full: 625 entries give a stride of 16
            // and 40 probes, while fewer than 74 give a stride of 1.
            for (int e = 0; e < b->entries; e += std::max(1, b->entries / 37)) {
                std::vector<float> v(b->dim);
                for (int k = 0; k < b->dim; ++k) v[k] = codebook_entry_value(&cb, e, k);
                EXPECT_EQ(codebook_best_entry(&cb, v.data()), e);
                // The search subtracts the chosen entry from v in place; an exact lattice point
                // must leave a remainder of exactly zero.
                for (float r : v) EXPECT_EQ(r, 0.0f);
            }
        }
        codebook_clear(&cb);
    }
}

}  // namespace

namespace {

// The codebook set-up takes the built-in books' codewords from the generated
// tables: they must be the codewords the lengths give.
TEST(Templates, GeneratedCodewordsAreTheComputedOnes) {
    testing_support::check_builtin_codewords(
        {std::begin(melod::shared_codeword_tables), std::end(melod::shared_codeword_tables)});
}

}  // namespace
