// Counts the heap allocations of the program that links it (malloc, calloc,
// realloc and everything built on them) by wrapping the C allocator; the
// heap tests and the encoding benchmark use it. Not available in sanitizer
// builds, whose runtime owns the allocator.
#ifndef MELOD_TOOLS_ALLOC_COUNTER_H
#define MELOD_TOOLS_ALLOC_COUNTER_H

namespace alloc_counter {

bool available();
void start();
long stop();  // allocations since start()

}  // namespace alloc_counter

#endif
