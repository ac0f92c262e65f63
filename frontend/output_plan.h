// Where each operand's stream goes, decided for the whole run before any
// file is opened for writing, so that no output overwrites an input of the
// run or the output of an earlier operand.
#ifndef TRELLIC_OUTPUT_PLAN_H
#define TRELLIC_OUTPUT_PLAN_H

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/program_options.h"

namespace trellic {

struct planned_output {
    bool to_stdout = false;
    std::string name;             // the output file; empty for standard output
    std::string naming_messages;  // what building the name printed, shown at the file's turn
    std::string refusal;          // the ERROR line when the file must not be written, else empty
};

// One entry per operand (null for standard input), in operand order. The
// rules of the name are those of the per-file loop: -o - or standard input
// without -o go to standard output; then -o, the -n template, or the input
// name with ".ogg". Standard streams and outputs that are not regular files
// (devices, pipes) are never refused.
std::vector<planned_output> plan_outputs(const program_options &opt,
                                         const std::vector<const char *> &operands);

// Checked again just before the output is opened: the ERROR line when
// `output_name` is the same file as the open `input`, else an empty text.
std::string same_file_refusal(FILE *input, const char *input_name, const char *output_name);

}  // namespace trellic

#endif
