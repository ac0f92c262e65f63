/*
 * Sorts arguments into operands and known flags in a single pass. Help, version and unknown
 * options end the pass at once with an exit status, so later arguments are not looked at.
 */
#include "examples/command_line.h"

#include <algorithm>
#include <cstdio>

namespace examples {

CommandLine parse_command_line(int argc, char **argv, const char *program, const std::vector<std::string> &known,
                               const char *version_line, const char *usage) {
    CommandLine line;
    bool flags_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" everything is an operand, even "-h". A lone "-" and an empty argument are
        // operands too.
        if (flags_done || arg == "-" || arg.empty() || arg[0] != '-') {
            line.operands.push_back(arg);
        } else if (arg == "--") {
            flags_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(version_line, stdout);
            std::fputs(usage, stdout);
            line.exit_status = 0;
            return line;
        } else if (arg == "--version") {
            std::fputs(version_line, stdout);
            line.exit_status = 0;
            return line;
        } else if (std::find(known.begin(), known.end(), arg) != known.end()) {
            // Flags keep their dashes, order and repeats; options with attached values match only
            // if listed in that exact form.
            line.flags.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n%s", program, arg.c_str(), usage);
            line.exit_status = 1;
            return line;
        }
    }
    return line;
}

}  // namespace examples
