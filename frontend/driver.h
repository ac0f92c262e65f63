// The program's run: options, codec binding and the per-file loop.
#ifndef TRELLIC_DRIVER_H
#define TRELLIC_DRIVER_H

#include <cstdio>

namespace trellic {

// Runs the whole program and returns its exit status (0 or 1).
int run(int argc, char **argv);

// Standard input and output carry binary data; on this platform there is no
// text mode, so nothing needs to change.
void set_binary_mode(FILE *stream);

}  // namespace trellic

#endif
