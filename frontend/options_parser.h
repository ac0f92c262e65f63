// Turns the argument vector into program_options.
#ifndef TRELLIC_OPTIONS_PARSER_H
#define TRELLIC_OPTIONS_PARSER_H

#include <cstdint>

#include "frontend/program_options.h"

namespace trellic {

enum : int {
    parse_continue = -1,  // go on with the operands
};

// Fills `opt` (already set to its defaults) and `library_choice` from the
// command line and returns the index of the first operand in the possibly
// reordered argument vector. -h, -A and -v print their text and set
// `*exit_status` to 0; the caller then ends the run with that status.
// Otherwise `*exit_status` is parse_continue.
int parse_options(int argc, char **argv, program_options *opt, int32_t *library_choice,
                  int *exit_status);

}  // namespace trellic

#endif
