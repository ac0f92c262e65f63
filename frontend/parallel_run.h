// Several operands encoded at once (-j): each on a thread of its own, with
// its lines collected and printed whole, in operand order.
#ifndef TRELLIC_PARALLEL_RUN_H
#define TRELLIC_PARALLEL_RUN_H

#include <cstdint>
#include <vector>

#include "frontend/operand.h"
#include "frontend/program_options.h"

namespace trellic {

// Runs the tasks on up to `jobs` threads, starting them in order; after a
// signal no further task starts, and the ones running finish their streams.
// Each task's lines are printed as soon as it and every task before it are
// done. Returns the number of tasks that failed.
int32_t run_in_parallel(const program_options &opt, const std::vector<operand_task> &tasks, int32_t jobs);

// The jobs that -j 0 stands for: the processors the program may run on.
int32_t processor_count();

}  // namespace trellic

#endif
