// Heap allocations (malloc, calloc, realloc) made by the process so far.
#ifndef MELOD_BENCH_ALLOC_COUNT_H
#define MELOD_BENCH_ALLOC_COUNT_H

long alloc_count();

#endif
