// Checks the generated codewords of the built-in books against the ones the
// codebook set-up works out from the lengths, for every book of the linked
// build's books files, and that every book its setup templates can reach is
// among them.
#ifndef MELOD_TESTS_BUILTIN_CODEWORDS_CHECK_H
#define MELOD_TESTS_BUILTIN_CODEWORDS_CHECK_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "codec/core/codebook.h"
#include "codec/setup/templates.h"

namespace testing_support {

// The codewords codebook_init_encode computes for a book that brings none.
inline ::testing::AssertionResult same_as_computed(const melod::static_codebook *book, const uint32_t *generated) {
    uint32_t *words = melod::make_codewords(book->lengths, book->entries);
    if (!words) return ::testing::AssertionFailure() << "the lengths over-populate the code tree";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int32_t e = 0; e < book->entries; ++e) {
        const uint32_t expected = book->lengths[e] > 0 ? melod::reverse_codeword(words[e], book->lengths[e]) : 0;
        if (generated[e] != expected) {
            result = ::testing::AssertionFailure() << "entry " << e << " (length " << book->lengths[e] << "): generated "
                                                   << generated[e] << ", computed " << expected;
            break;
        }
    }
    std::free(words);
    return result;
}

using codeword_tables = std::vector<const melod::book_codeword_table *>;

// Every row of the given codeword tables; returns the books seen.
inline std::set<const melod::static_codebook *> check_codeword_tables(const codeword_tables &tables) {
    std::set<const melod::static_codebook *> books;
    for (const melod::book_codeword_table *table : tables)
        for (int32_t i = 0; i < table->count; ++i) {
            const melod::book_codewords &row = table->rows[i];
            EXPECT_TRUE(books.insert(row.book).second) << "book listed twice";
            EXPECT_TRUE(same_as_computed(row.book, row.codewords)) << "table row " << i;
            EXPECT_EQ(melod::builtin_codewords(row.book), row.codewords) << "table row " << i;
        }
    return books;
}

// The books the setup templates of the linked build can place in a setup.
inline std::set<const melod::static_codebook *> template_books() {
    std::set<const melod::static_codebook *> books;
    auto add = [&](const melod::static_codebook *b) {
        if (b) books.insert(b);
    };
    for (const melod::setup_template *t : melod::setup_templates)
        for (int l = 0; l < t->levels; ++l) {
            for (const int32_t *map : {t->floor_short_map, t->floor_long_map}) {
                const melod::floor_book_set &set = t->floor_book_sets[map[l]];
                for (int i = 0; i < set.count; ++i) add(set.books[i]);
            }
            for (int n = 0; n < 2; ++n) {
                const melod::residue_template &rt = t->mapping_levels[l].residues[n];
                add(rt.class_book);
                add(rt.class_book_managed);
                for (const melod::stage_book_set *stages : {rt.stage_books, rt.stage_books_managed})
                    for (int c = 0; stages && c < rt.setting->class_count; ++c)
                        for (const melod::static_codebook *s : stages[c].stages) add(s);
            }
        }
    return books;
}

// The tables hold every book of the books files with the computed
// codewords, and every book a template can reach is found; books built
// elsewhere (decoded or made by a caller) have none.
inline void check_builtin_codewords(const codeword_tables &tables) {
    const std::set<const melod::static_codebook *> listed = check_codeword_tables(tables);
    int reached = 0;
    for (const melod::static_codebook *b : template_books()) {
        EXPECT_EQ(listed.count(b), 1u) << "a template's book has no generated codewords";
        ++reached;
    }
    EXPECT_GT(reached, 100);

    const int32_t lengths[4] = {1, 2, 3, 3};
    const melod::static_codebook own{1, 4, lengths, 0, 0, 0, 0, 0, nullptr, nullptr, 0};
    EXPECT_EQ(melod::builtin_codewords(&own), nullptr);
    melod::codebook cb;
    ASSERT_EQ(melod::codebook_init_encode(&cb, &own), 0);
    ASSERT_NE(cb.codewords, nullptr);
    EXPECT_EQ(cb.codewords[3], 7u);
    melod::codebook_clear(&cb);
}

}  // namespace testing_support

#endif
