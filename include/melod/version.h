/* Version of the libmelod codec library and its interface. Both builds carry
 * the same version; the shared libraries' SONAME number is the major
 * version. The build reads these lines (keep the format). */
#ifndef MELOD_VERSION_H
#define MELOD_VERSION_H

#define MELOD_VERSION_MAJOR 1
#define MELOD_VERSION_MINOR 0
#define MELOD_VERSION_PATCH 1
#define MELOD_VERSION_STRING "1.0.1"

/* One number for comparisons: MELOD_VERSION_NUMBER >= MELOD_VERSION_AT(1, 0, 1). */
#define MELOD_VERSION_AT(major, minor, patch) ((major) * 10000 + (minor) * 100 + (patch))
#define MELOD_VERSION_NUMBER MELOD_VERSION_AT(MELOD_VERSION_MAJOR, MELOD_VERSION_MINOR, MELOD_VERSION_PATCH)

#endif
