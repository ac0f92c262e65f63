/*
 * Converts the number at the front of a text with the strto functions; the output is written only
 * on success, so a failed scan leaves the old value.
 */
#include "frontend/value_scan.h"

#include <cerrno>
#include <cstdlib>

namespace trellic {

bool scan_long(const char *text, int64_t *value) {
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return false;
    *value = v;
    return true;
}

// Saturation happens before the cut to 32 bits: "9223372036854775808" becomes 2^63 - 1, whose low
// 32 bits give -1.
bool scan_int(const char *text, int32_t *value) {
    int64_t v;
    if (!scan_long(text, &v)) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// A minus sign is accepted and wraps, so "-1" is stored as -1.
bool scan_unsigned(const char *text, int32_t *value) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

bool scan_float(const char *text, float *value) {
    char *end = nullptr;
    float v = std::strtof(text, &end);
    if (end == text) return false;
    *value = v;
    return true;
}

bool scan_double(const char *text, double *value) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return false;
    *value = v;
    return true;
}

}  // namespace trellic
