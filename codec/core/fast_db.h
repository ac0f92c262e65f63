// The library's approximate decibel function: the float's bit pattern with
// the sign bit cleared, read as an integer, scaled and offset. It lies between
// 20*log10|x| - 0.173 and 20*log10|x| + 0.345; the tunings depend on exactly
// this function.
#ifndef MELOD_CORE_FAST_DB_H
#define MELOD_CORE_FAST_DB_H

#include <cstdint>
#include <cstring>

namespace melod {

inline float fast_db(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    return static_cast<float>(bits) * 7.177114298428933e-07f - 764.2711791992188f;
}

}  // namespace melod

#endif
