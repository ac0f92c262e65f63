/*
 * Takes the program from its command line to its exit status. Options are parsed first, then the
 * codec library is bound, the operands are checked as a group, and outputs and serial numbers are
 * settled for the whole run before the first file is encoded. Each operand becomes a task, run
 * here in order or handed to run_in_parallel. The options are cleared on every return path, and
 * the library is released once bound and no longer needed.
 */
#include "frontend/driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "frontend/codec_binding.h"
#include "frontend/interrupt.h"
#include "frontend/locale_setup.h"
#include "frontend/operand.h"
#include "frontend/options_parser.h"
#include "frontend/output_plan.h"
#include "frontend/parallel_run.h"
#include "frontend/program_options.h"
#include "frontend/usage.h"

namespace trellic {

void set_binary_mode(FILE *) {}

int run(int argc, char **argv) {
    set_locale_from_environment();
    program_options opt;
    program_options_init(&opt);
    int32_t library_choice = library_automatic;
    int exit_status = parse_continue;
    const int first = parse_options(argc, argv, &opt, &library_choice, &exit_status);
    // Any status other than parse_continue ends the run here, with that status as the program's
    // own.
    if (exit_status != parse_continue) {
        program_options_clear(&opt);
        return exit_status;
    }
    const int32_t operand_count = argc - first;
    if (operand_count <= 0) {
        std::fprintf(stderr, "%s%s\nERROR: No input files specified. Use -h for help.\n", version_line,
                     attribution_line);
        program_options_clear(&opt);
        return 1;
    }
    if (!bind_codec_library(opt, library_choice)) {
        program_options_clear(&opt);
        return 1;
    }

    char **operand_args = argv + first;
    const char *fatal = nullptr;
    // The whole list is checked before any encoding, so a bad combination leaves no partly
    // finished run. A single "-" is accepted.
    for (int32_t i = 0; i < operand_count && !fatal; ++i)
        if (operand_count > 1 && std::strcmp(operand_args[i], "-") == 0)
            fatal = "ERROR: Multiple files specified when using stdin\n";
    if (!fatal && operand_count > 1 && opt.output_name)
        fatal = "ERROR: Multiple input files with specified output filename: suggest using -n\n";
    if (fatal) {
        std::fputs(fatal, stderr);
        release_codec_library();
        program_options_clear(&opt);
        return 1;
    }
    install_signal_handlers();

    // Zero means no serial was chosen, so one is drawn from a generator seeded with the time.
    if (opt.serial == 0) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        opt.serial = std::rand();
    }

    // Standard input is an operand without a name.
    std::vector<const char *> operands(static_cast<size_t>(operand_count));
    for (int32_t i = 0; i < operand_count; ++i)
        operands[i] = std::strcmp(operand_args[i], "-") == 0 ? nullptr : operand_args[i];
    // Tasks keep pointers to elements of this vector, so it must stay alive and unresized until
    // the last task ends.
    const std::vector<planned_output> plan = plan_outputs(opt, operands);

    // Several files at once only when there are several; their progress
    // lines would interleave, so only the whole lines of each file are shown.
    int32_t jobs = opt.jobs == 0 ? processor_count() : opt.jobs;
    if (jobs > operand_count) jobs = operand_count;

    // Consecutive serial numbers; a failing operand uses up its number too.
    std::vector<operand_task> tasks(operands.size());
    // Counted unsigned because signed overflow is undefined; in the task's signed field 2147483647
    // is followed by -2147483648.
    uint32_t serial = static_cast<uint32_t>(opt.serial);
    for (int32_t i = 0; i < operand_count; ++i) {
        tasks[i] = {i, operands[i], static_cast<int32_t>(serial), &plan[i], jobs <= 1,
                    library_choice == library_automatic};
        serial += 1;  // wraps at 2^32
    }

    int32_t errors = 0;
    if (jobs > 1) {
        errors = run_in_parallel(opt, tasks, jobs);
    } else {
        for (const operand_task &task : tasks) {
            if (interrupt_signal() != 0) break;  // no file starts after a signal
            errors += process_operand(opt, task);
        }
    }

    release_codec_library();
    program_options_clear(&opt);
    const int signal_number = interrupt_signal();
    // Follows the shell convention for a run ended by a signal, and takes precedence over file
    // errors: SIGINT, number 2, gives 130.
    if (signal_number != 0) return 128 + signal_number;
    // The count is reduced to 1 because an exit status keeps only its low 8 bits, so 256 errors
    // would read as success.
    return errors ? 1 : 0;
}

}  // namespace trellic
