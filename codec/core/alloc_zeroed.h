// Zero-filled storage for library records and arrays, from the C runtime and
// released with std::free. A count of 0 or less still gives one record, so
// that every array the library keeps is a pointer it can free.
#ifndef MELOD_CORE_ALLOC_ZEROED_H
#define MELOD_CORE_ALLOC_ZEROED_H

#include <cstdint>
#include <cstdlib>

namespace melod {

template <typename T>
T *alloc_zeroed(int64_t count = 1) {
    return static_cast<T *>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T)));
}

}  // namespace melod

#endif
