// Reading numbers from option values the way the C library's scanning
// conversions do: leading white space is skipped, the longest valid prefix
// is converted and the rest ignored ("128k" reads as 128). Each returns false
// when no conversion is possible. Out-of-range values never cause undefined
// behaviour: decimal integers saturate at the 64-bit range and are then
// reduced to 32 bits modulo 2^32, as the C library stores them.
#ifndef TRELLIC_VALUE_SCAN_H
#define TRELLIC_VALUE_SCAN_H

#include <cstdint>

namespace trellic {

bool scan_int(const char *text, int32_t *value);       // "%d"
bool scan_unsigned(const char *text, int32_t *value);  // "%u" stored in a signed field
bool scan_long(const char *text, int64_t *value);      // "%ld"
bool scan_float(const char *text, float *value);       // "%f"
bool scan_double(const char *text, double *value);     // "%lf"

}  // namespace trellic

#endif
