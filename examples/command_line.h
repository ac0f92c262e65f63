// The command line of the example programs: the flags each one knows, its
// operands ("-" is an operand, "--" ends the flags), and the -h/--help and
// --version that all of them have.
#ifndef EXAMPLES_COMMAND_LINE_H
#define EXAMPLES_COMMAND_LINE_H

#include <string>
#include <vector>

namespace examples {

struct CommandLine {
    std::vector<std::string> flags;     // the known flags given, in order
    std::vector<std::string> operands;
    int exit_status = -1;               // 0 or 1: the program has answered and ends with it
};

// Help and the version go to standard output (status 0), an unknown flag is
// reported with the usage text on standard error (status 1).
CommandLine parse_command_line(int argc, char **argv, const char *program, const std::vector<std::string> &known,
                               const char *version_line, const char *usage);

}  // namespace examples

#endif
