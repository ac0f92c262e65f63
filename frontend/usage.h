// The version line and the usage text.
#ifndef TRELLIC_USAGE_H
#define TRELLIC_USAGE_H

namespace trellic {

extern const char version_line[];      // ends in a newline
extern const char attribution_line[];  // ends in a newline

// Writes the usage text to standard output.
void print_usage();

}  // namespace trellic

#endif
