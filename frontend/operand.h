// One operand of the run: comments and tags, the input and its format, the
// output, the processing stages and the encoding loop.
#ifndef TRELLIC_OPERAND_H
#define TRELLIC_OPERAND_H

#include <cstdint>

#include "frontend/output_plan.h"
#include "frontend/program_options.h"

namespace trellic {

struct operand_task {
    int32_t index;               // position among the operands
    const char *operand;         // null for standard input
    int32_t serial;              // Ogg serial number of the stream
    const planned_output *plan;  // where the stream goes
    bool show_progress;          // false while several files are encoded at once
    bool other_build_allowed;    // the build was chosen automatically
};

// Processes the operand with its own per-file record; messages go to
// messages(). Returns 0 when it was encoded, 1 when it failed.
int process_operand(const program_options &opt, const operand_task &task);

}  // namespace trellic

#endif
