/*
 * Decides for a whole run where each stream goes and which outputs must be refused, without
 * opening or creating a file. Planning first records the identity of the named inputs that exist,
 * then takes the operands in order, builds each output name and compares it with those inputs and
 * with the outputs accepted so far. Existing files are matched by device and inode, and the
 * resolved path serves for outputs that have no inode yet. A separate check repeats the input
 * comparison later against a stream that is already open.
 */
#include "frontend/output_plan.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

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

// Since stat follows symbolic links, a link and its target get the same identity. Any failure of
// stat counts as a file that does not exist.
file_identity identify_path(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0) return {};
    return identify(info);
}

// Two missing files both carry device 0 and inode 0, so without the exists tests they would match.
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
    // When resolving fails, the path is only made absolute and tidied as text, so links in it are
    // not followed.
    if (error) resolved = std::filesystem::absolute(name, error).lexically_normal();
    target.resolved = resolved.string();
    return target;
}

// Runs `build` with the messages of the calling thread collected into a text.
template <typename Build>
std::string collect_messages(Build build) {
    char *text = nullptr;
    size_t length = 0;
    FILE *buffer = open_memstream(&text, &length);
    // Without a buffer the work must still be done; only the collecting is given up, and the text
    // comes back empty.
    if (!buffer) {
        build();
        return {};
    }
    {
        message_scope scope(buffer);
        build();
    }
    // The scope has ended by now, so no message can reach the closed stream. Closing also brings
    // text and length up to date.
    std::fclose(buffer);
    std::string collected(text, length);
    std::free(text);
    return collected;
}

std::string name_of(const program_options &opt, int32_t i, const char *operand,
                    std::string *naming_messages) {
    // A null operand gets here only together with -o, so it returns at this point and never
    // reaches derive_output_name.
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
    // The first operand of each input file, and of each output written so far,
    // by file identity and by resolved path.
    using identity_key = std::pair<dev_t, ino_t>;
    std::map<identity_key, size_t> input_of;
    // All inputs are gathered before any output is judged, so a later operand is protected too:
    // with a.wav and a.ogg, the first would write a.ogg and is refused.
    for (size_t j = 0; j < operands.size(); ++j) {
        if (!operands[j]) continue;
        const file_identity input = identify_path(operands[j]);
        // emplace keeps the first entry, so an input named twice is reported under its first name.
        if (input.exists) input_of.emplace(identity_key(input.device, input.inode), j);
    }
    std::map<identity_key, size_t> written_file;
    std::unordered_map<std::string, size_t> written_path;

    std::vector<planned_output> plan(operands.size());
    for (size_t i = 0; i < operands.size(); ++i) {
        planned_output &out = plan[i];
        const bool to_stdout = (opt.output_name && std::strcmp(opt.output_name, "-") == 0) ||
                               (!operands[i] && !opt.output_name);
        if (to_stdout) {
            out.to_stdout = true;
            continue;
        }
        out.name = name_of(opt, static_cast<int32_t>(i), operands[i], &out.naming_messages);
        const output_target target = target_of(out.name);
        const file_identity &identity = target.identity;
        if (identity.exists && !identity.regular) continue;  // a device or pipe is not overwritten
        const identity_key key(identity.device, identity.inode);
        const auto input = identity.exists ? input_of.find(key) : input_of.end();
        std::optional<size_t> earlier;
        // For a missing file the key is (0, 0) and means nothing, hence the exists test; such a
        // file can only be found by its path.
        if (const auto by_file = written_file.find(key); identity.exists && by_file != written_file.end())
            earlier = by_file->second;
        else if (const auto by_path = written_path.find(target.resolved); by_path != written_path.end())
            earlier = by_path->second;
        if (input != input_of.end()) {
            out.refusal = same_file_line(out.name, operands[input->second]);
        } else if (earlier) {
            const char *first = operands[*earlier];
            out.refusal = "ERROR: Output file \"" + out.name + "\" is also the output of input file \"" +
                          std::string(first ? first : "(stdin)") + "\" in this run; not overwriting it\n";
        } else {
            // Only accepted outputs are recorded. With a.wav and a.flac, a.ogg belongs to operand
            // 0, and operand 1 is refused with a.wav named as the owner.
            if (identity.exists) written_file.emplace(key, i);
            written_path.emplace(target.resolved, i);
        }
    }
    return plan;
}

std::string same_file_refusal(FILE *input, const char *input_name, const char *output_name) {
    struct stat info;
    // fstat asks about the open stream itself, so the answer holds even if the input's name now
    // leads to another file.
    if (!input || !input_name || fstat(fileno(input), &info) != 0) return {};
    const file_identity output = identify_path(output_name);
    // A failed lookup leaves regular false, so a missing output passes here just as a device does.
    if (!output.regular || !same_file(identify(info), output)) return {};
    return same_file_line(output_name, input_name);
}

}  // namespace trellic
