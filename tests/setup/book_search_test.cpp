// The residue coder's entry search on every built-in lattice book: the
// direct interval estimate (one value at a time and four at a time) finds
// the same entries, remainders and codewords as the plain threshold search
// with entry values worked out from the quantised values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "codec/core/codebook.h"
#include "codec/setup/templates.h"

namespace {

using namespace melod;

std::set<const static_codebook *> lattice_books() {
    std::set<const static_codebook *> books;
    for (const setup_template *t : setup_templates)
        for (int l = 0; l < t->levels; ++l)
            for (int n = 0; n < 2; ++n) {
                const residue_template &rt = t->mapping_levels[l].residues[n];
                for (int c = 0; c < rt.setting->class_count; ++c)
                    for (const static_codebook *s : rt.stage_books[c].stages)
                        if (s && s->map_type == 1) books.insert(s);
            }
    return books;
}

// The threshold search step by step: from the middle threshold up or down.
int plain_interval(const float *t, int n, float v) {
    int i = n / 2;
    if (v >= t[i]) {
        if (i + 1 >= n - 1) return i + 1;
        for (int j = i + 1; j < n - 1; ++j)
            if (t[j] > v) return j;
        return n - 1;
    }
    if (v >= t[i - 1]) return i;
    if (i - 1 < 1) return i - 1;
    for (int j = i - 1; j >= 1; --j)
        if (t[j - 1] <= v) return j;
    return 0;
}

// Value of dimension k of entry e, from the book's own table or, for a plain
// lattice, from the quantised value of digit k.
float entry_value(const codebook &cb, long e, int k) {
    if (cb.values) return cb.values[e * cb.dim + k];
    const static_codebook *t = cb.template_;
    const long digit_count = t->search->quant_count;
    for (int i = 0; i < k; ++i) e /= digit_count;
    return std::fabs(static_cast<float>(t->quant_values[e % digit_count])) * float32_unpack(t->q_delta) +
           float32_unpack(t->q_min) + 0.f;
}

int plain_best_entry(const codebook &cb, float *v) {
    const lattice_search *s = cb.template_->search;
    long best = 0;
    for (int k = cb.dim - 1; k >= 0; --k)
        best = best * s->quant_count + s->value_map[plain_interval(s->thresholds, s->threshold_count, v[k])];
    if (cb.template_->lengths[best] <= 0) {
        float best_error = 0.f;
        best = -1;
        for (int e = 0; e < cb.entries; ++e) {
            if (cb.template_->lengths[e] <= 0) continue;
            float error = 0.f;
            for (int k = 0; k < cb.dim; ++k) {
                const float d = entry_value(cb, e, k) - v[k];
                error += d * d;
            }
            if (best < 0 || error < best_error) {
                best = e;
                best_error = error;
            }
        }
    }
    for (int k = 0; k < cb.dim; ++k) v[k] -= entry_value(cb, best, k);
    return static_cast<int>(best);
}

// Values spread over the thresholds, with the thresholds themselves, their
// float neighbours, signed zeros and non-finite values mixed in.
std::vector<float> probe_values(const lattice_search *s, int count, std::mt19937 &rng) {
    const float *t = s->thresholds;
    const int n = s->threshold_count;
    const float span = t[n - 2] - t[0];
    std::uniform_real_distribution<float> wide(t[0] - span * .3f, t[n - 2] + span * .3f);
    std::uniform_int_distribution<int> kind(0, 9), which(0, n - 2);
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const float edge = t[which(rng)];
        switch (kind(rng)) {
            case 0: out.push_back(edge); break;
            case 1: out.push_back(std::nextafter(edge, -inf)); break;
            case 2: out.push_back(std::nextafter(edge, inf)); break;
            case 3: {
                const float specials[] = {0.f, -0.f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
                out.push_back(specials[rng() % 5]);
                break;
            }
            default: out.push_back(wide(rng));
        }
    }
    return out;
}

TEST(BookSearch, DirectSearchMatchesThresholdSearchOnBuiltInBooks) {
    const std::set<const static_codebook *> books = lattice_books();
    ASSERT_FALSE(books.empty());
    std::mt19937 rng(5);
    for (const static_codebook *b : books) {
        codebook cb;
        ASSERT_EQ(codebook_init_encode(&cb, b), 0);
        // Every built-in book takes the fast path, four values at a time,
        // and takes the values of its entries from the digit values.
        EXPECT_NE(cb.search_bounds, nullptr);
        EXPECT_GT(cb.search_spacing, 0.f);
        EXPECT_EQ(cb.lattice_values != nullptr, b->q_sequence == 0);

        const int vectors = 61;  // not a multiple of any group size
        std::vector<float> fast = probe_values(b->search, vectors * b->dim, rng);
        const std::vector<float> original = fast;
        std::vector<float> single = fast, plain = fast;
        oggpack fast_bits, plain_bits;
        oggpack_writeinit(&fast_bits);
        oggpack_writeinit(&plain_bits);
        codebook_encode_vectors(&cb, fast.data(), vectors, &fast_bits);
        for (int i = 0; i < vectors; ++i) {
            float *v = plain.data() + i * b->dim;
            const int e = plain_best_entry(cb, v);
            ASSERT_EQ(codebook_best_entry(&cb, single.data() + i * b->dim), e)
                << "book dim " << b->dim << " vector " << i << " values " << original[i * b->dim] << " " << original[i * b->dim + 1] << " t0 "
                << b->search->thresholds[0] << " n " << b->search->threshold_count;
            codebook_write_entry(&cb, e, &plain_bits);
        }
        ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0);
        ASSERT_EQ(std::memcmp(single.data(), plain.data(), single.size() * sizeof(float)), 0);
        ASSERT_EQ(oggpack_bits(&fast_bits), oggpack_bits(&plain_bits));
        EXPECT_EQ(std::memcmp(oggpack_get_buffer(&fast_bits), oggpack_get_buffer(&plain_bits),
                              static_cast<size_t>(oggpack_bytes(&plain_bits))),
                  0);
        oggpack_writeclear(&fast_bits);
        oggpack_writeclear(&plain_bits);
        codebook_clear(&cb);
    }
}

// Thresholds too uneven for a one-step correction keep the plain search.
TEST(BookSearch, UnevenThresholdsKeepThePlainSearch) {
    static const float thresholds[4] = {-3.f, -2.9f, -2.8f, 1.5f};
    static const int32_t value_map[5] = {3, 1, 0, 2, 4};
    static const int32_t quant[5] = {0, -1, 1, -2, 2};
    static const int32_t lengths[25] = {3, 5, 5, 6, 6, 5, 5, 6, 6, 6, 5, 6, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5};
    static const lattice_search search = {thresholds, value_map, 5, 5};
    static_codebook b{};
    b.dim = 2;
    b.entries = 25;
    b.lengths = lengths;
    b.map_type = 1;
    b.quant_values = quant;
    b.search = &search;
    // q_min 0.0 and q_delta 1.0 as packed floats: the values are |q|.
    b.q_min = 0;
    b.q_delta = static_cast<int32_t>((1u << 20) | (768u << 21));
    b.q_bits = 2;
    codebook cb;
    codebook_init_encode(&cb, &b);
    EXPECT_EQ(cb.search_bounds, nullptr);
    for (float v0 : {-3.5f, -3.f, -2.95f, -2.9f, -2.85f, -2.8f, 0.f, 1.5f, 2.f}) {
        float v[2] = {v0, -v0}, w[2] = {v0, -v0};
        EXPECT_EQ(codebook_best_entry(&cb, v), plain_best_entry(cb, w)) << v0;
    }
    codebook_clear(&cb);
}

}  // namespace
