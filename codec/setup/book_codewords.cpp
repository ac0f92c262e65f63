// The generated codewords of the built-in books, found by the book's address
// in the tables of the books files this build carries.
#include "codec/core/codebook.h"
#include "codec/core/profile.h"
#include "codec/setup/tables/setup_tables.h"
#if MELOD_TUNED
#include "codec/tuned/tuned_tables.h"
#endif

namespace melod {

namespace {

const uint32_t *find_in(const book_codeword_table *const *tables, int count, const static_codebook *book) {
    for (int t = 0; t < count; ++t) {
        const book_codewords *rows = tables[t]->rows;
        for (int32_t i = 0; i < tables[t]->count; ++i)
            if (rows[i].book == book) return rows[i].codewords;
    }
    return nullptr;
}

template <int N>
const uint32_t *find_in(const book_codeword_table *const (&tables)[N], const static_codebook *book) {
    return find_in(tables, N, book);
}

}  // namespace

const uint32_t *builtin_codewords(const static_codebook *book) {
    if (const uint32_t *words = find_in(shared_codeword_tables, book)) return words;
#if MELOD_TUNED
    if (const uint32_t *words = find_in(tuned_codeword_tables, book)) return words;
#endif
    return nullptr;
}

}  // namespace melod
