/*
 * Replaces the C allocator with wrappers that forward to glibc's __libc_ functions and count
 * malloc, calloc and realloc calls while counting is on. start() zeroes the count before it
 * switches counting on, and stop() switches it off and returns the total. Under the address and
 * thread sanitizers the wrappers are left out and stop() returns 0.
 */
#include "tools/alloc_counter/alloc_counter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MELOD_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MELOD_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef MELOD_COUNT_ALLOCATIONS
#define MELOD_COUNT_ALLOCATIONS 1
#endif

namespace {
bool counting = false;
long count = 0;
}  // namespace

#if MELOD_COUNT_ALLOCATIONS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    if (counting) ++count;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
    if (counting) ++count;
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n) {
    if (counting) ++count;
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace alloc_counter {

bool available() { return MELOD_COUNT_ALLOCATIONS != 0; }
void start() {
    count = 0;
    counting = true;
}
long stop() {
    counting = false;
    return count;
}

}  // namespace alloc_counter
