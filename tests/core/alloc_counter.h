// Counts heap allocations made by the test program (malloc, calloc, realloc
// and everything built on them). Not available in sanitizer builds, whose
// runtime owns the allocator.
#ifndef MELOD_TESTS_CORE_ALLOC_COUNTER_H
#define MELOD_TESTS_CORE_ALLOC_COUNTER_H

namespace alloc_counter {

bool available();
void start();
long stop();  // allocations since start()

}  // namespace alloc_counter

#endif
