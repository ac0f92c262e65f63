/*
 * Builds output names and creates the directories they need. build_output_name() expands a
 * template and passes each tag value through substitute(), which filters characters and limits the
 * length; derive_output_name() swaps the input's extension instead. Both return an owned copy.
 * create_directories() then works on a finished name.
 */
#include "frontend/output_naming.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/messages.h"
#include "frontend/owned_text.h"

namespace trellic {

namespace {

// Appends a substituted value to `out`, filtered and limited as the
// template rules say.
void substitute(std::string &out, const char *value, const char *remove_set,
                const char *replace_set) {
    // The limits apply to the whole name so far, not to this value alone.
    const long n = static_cast<long>(out.size());
    if (remove_set && *remove_set) {
        const size_t replace_length = replace_set ? std::strlen(replace_set) : 0;
        // Signed on purpose: with a nearly full name the result can be zero or negative, and the
        // loop then adds nothing.
        long room = static_cast<long>(max_template_name) - 2 - n;
        for (const char *p = value; *p && room > 0; ++p) {
            const char *found = std::strchr(remove_set, *p);
            if (!found) {
                out += *p;
                --room;
                continue;
            }
            // The two sets pair up by position. With "/:" removed and "-" as replacement, a slash
            // becomes a dash, while the colon at position 1 has no partner and is dropped, using
            // up no room.
            size_t k = static_cast<size_t>(found - remove_set);
            if (k < replace_length) {
                out += replace_set[k];
                --room;
            }
        }
    } else {
        long room = static_cast<long>(max_template_name) - 1 - n;
        for (const char *p = value; *p && room > 0; ++p, --room) out += *p;
    }
}

}  // namespace

char *build_output_name(const char *template_, const char *remove_set, const char *replace_set,
                        const char *artist, const char *title, const char *album,
                        const char *tracknum, const char *date, const char *genre) {
    std::string out;
    const char *p = template_;
    while (*p && out.size() < static_cast<size_t>(max_template_name)) {
        // Literal template text is not filtered, so a slash in the template can separate
        // directories while one inside a tag value can still be removed.
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char c = p[1];
        const char *value = nullptr;
        switch (c) {
        case '%': out += '%'; break;
        case 'a': value = artist; break;
        case 't': value = title; break;
        case 'l': value = album; break;
        case 'n': value = tracknum; break;
        case 'd': value = date; break;
        case 'g': value = genre; break;
        default:
            std::fprintf(messages(), "WARNING: Ignoring illegal escape character '%c' in name format\n", c);
            break;
        }
        // The letter is tested again because a null value has two causes: an illegal escape, which
        // adds nothing, and a missing tag, which becomes "(none)" and is filtered like any other
        // value.
        if (c == 'a' || c == 't' || c == 'l' || c == 'n' || c == 'd' || c == 'g')
            substitute(out, value ? value : "(none)", remove_set, replace_set);
        // A lone percent sign ends the template; stepping on by two would pass the terminator.
        if (c == '\0') break;
        p += 2;
    }
    return copy_text(out.data(), out.size());
}

// "song.wav" gives "song.ogg", and a name without a dot just gains the ending.
char *derive_output_name(const char *input_name) {
    const char *dot = std::strrchr(input_name, '.');
    size_t stem = dot ? static_cast<size_t>(dot - input_name) : std::strlen(input_name);
    const std::string name = std::string(input_name, stem) + ".ogg";
    return copy_text(name.data(), name.size());
}

// Creates the parents and never the last component: for "out/a/b.ogg" it checks "out" and then
// "out/a". Directories made before a failure stay.
int create_directories(const char *name) {
    std::string path(name);
    size_t start = 0;
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        start = 2;
    // A separator right at the start (an absolute path) does not end a
    // directory name, so the search begins one character later; after each
    // separator it resumes two characters on, so a doubled one counts once.
    size_t from = start + 1;
    while (from < path.size()) {
        size_t separator = path.find_first_of("/\\", from);
        if (separator == std::string::npos) break;
        // The path from its beginning up to this separator, so by the time mkdir() is called the
        // levels above have been dealt with.
        const std::string part = path.substr(0, separator);
        struct stat info;
        if (stat(part.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                std::fprintf(messages(), "Error: path segment \"%s\" is not a directory\n", part.c_str());
                return -1;
            }
        } else if (errno == ENOENT) {
            if (mkdir(part.c_str(), 0777) != 0) {
                std::fprintf(messages(), "Couldn't create directory \"%s\": %s\n", part.c_str(),
                             std::strerror(errno));
                return -1;
            }
        } else {
            std::fprintf(messages(), "Error checking for existence of directory %s: %s\n", part.c_str(),
                         std::strerror(errno));
            return -1;
        }
        from = separator + 2;
    }
    return 0;
}

}  // namespace trellic
