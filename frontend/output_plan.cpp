#include "frontend/output_plan.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend/file_tags.h"
#include "frontend/messages.h"
#include "frontend/output_naming.h"

namespace trellic {

namespace {

// A file as the file system knows it: device and inode when it exists.
struct file_identity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

file_identity identify(const struct stat &info) {
    return {true, S_ISREG(info.st_mode), info.st_dev, info.st_ino};
}

file_identity identify_path(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return {};
    return identify(info);
}

bool same_file(const file_identity &a, const file_identity &b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// A named output: its identity, and its path with every existing directory
// resolved, so that two names of one file that does not exist yet compare
// equal too.
struct output_target {
    file_identity identity;
    std::string resolved;
};

output_target target_of(const std::string &name) {
    output_target target;
    target.identity = identify_path(name.c_str());
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(name, error);
    if (error) resolved = std::filesystem::absolute(name, error).lexically_normal();
    target.resolved = resolved.string();
    return target;
}

bool collide(const output_target &a, const output_target &b) {
    return same_file(a.identity, b.identity) || a.resolved == b.resolved;
}

// Runs `build` with the messages of the calling thread collected into a text.
template <typename Build>
std::string collect_messages(Build build) {
    char *text = nullptr;
    size_t length = 0;
    FILE *buffer = open_memstream(&text, &length);
    if (!buffer) {
        build();
        return {};
    }
    {
        message_scope scope(buffer);
        build();
    }
    std::fclose(buffer);
    std::string collected(text, length);
    std::free(text);
    return collected;
}

std::string name_of(const program_options &opt, int32_t i, const char *operand,
                    std::string *naming_messages) {
    if (opt.output_name) return opt.output_name;
    char *name = nullptr;
    if (opt.name_format) {
        const file_tags tags = choose_tags(opt, i);
        *naming_messages = collect_messages([&] {
            name = build_output_name(opt.name_format, opt.name_remove, opt.name_replace, tags.artist,
                                     tags.title, tags.album, tags.tracknum, tags.date, tags.genre);
        });
    } else {
        name = derive_output_name(operand);
    }
    if (!name) std::abort();
    std::string result(name);
    std::free(name);
    return result;
}

std::string same_file_line(const std::string &output_name, const char *input_name) {
    return "ERROR: Output file \"" + output_name + "\" is the same file as input file \"" + input_name +
           "\"; not overwriting it\n";
}

}  // namespace

std::vector<planned_output> plan_outputs(const program_options &opt,
                                         const std::vector<const char *> &operands) {
    const int32_t count = static_cast<int32_t>(operands.size());
    std::vector<file_identity> inputs(operands.size());
    for (int32_t i = 0; i < count; ++i)
        if (operands[i]) inputs[i] = identify_path(operands[i]);

    std::vector<planned_output> plan(operands.size());
    std::vector<output_target> targets(operands.size());
    std::vector<bool> writes(operands.size(), false);  // a named regular file that may be written
    for (int32_t i = 0; i < count; ++i) {
        planned_output &out = plan[i];
        const bool to_stdout = (opt.output_name && std::strcmp(opt.output_name, "-") == 0) ||
                               (!operands[i] && !opt.output_name);
        if (to_stdout) {
            out.to_stdout = true;
            continue;
        }
        out.name = name_of(opt, i, operands[i], &out.naming_messages);
        targets[i] = target_of(out.name);
        const file_identity &identity = targets[i].identity;
        if (identity.exists && !identity.regular) continue;  // a device or pipe is not overwritten
        for (int32_t j = 0; j < count && out.refusal.empty(); ++j)
            if (operands[j] && same_file(identity, inputs[j])) out.refusal = same_file_line(out.name, operands[j]);
        for (int32_t j = 0; j < i && out.refusal.empty(); ++j) {
            if (writes[j] && collide(targets[i], targets[j]))
                out.refusal = "ERROR: Output file \"" + out.name + "\" is also the output of input file \"" +
                              std::string(operands[j] ? operands[j] : "(stdin)") +
                              "\" in this run; not overwriting it\n";
        }
        writes[i] = out.refusal.empty();
    }
    return plan;
}

std::string same_file_refusal(FILE *input, const char *input_name, const char *output_name) {
    struct stat info;
    if (!input || !input_name || fstat(fileno(input), &info) != 0) return {};
    const file_identity output = identify_path(output_name);
    if (!output.regular || !same_file(identify(info), output)) return {};
    return same_file_line(output_name, input_name);
}

}  // namespace trellic
