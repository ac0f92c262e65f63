#include "frontend/codec_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace trellic {

codec_api codec = {};

namespace {

// An installed program finds the builds in the library folder (by their
// SONAME) when they are not beside it. The folder is fixed when the build is
// configured, relative to the program's folder unless absolute.
#ifndef TRELLIC_LIBRARY_DIR
#define TRELLIC_LIBRARY_DIR "../lib"
#endif
#ifndef TRELLIC_CODEC_SOVERSION
#define TRELLIC_CODEC_SOVERSION "1"
#endif

// The file name of each build beside the program, and the name its messages use.
struct build_file {
    const char *file_name;
    const char *not_found_warning;  // printed when it was the first choice and failed
};

const build_file build_files[] = {
    {"libmelod101.so", "WARNING: libmelod101.dll not found, trying kestrel.\n"},
    {"libkestrel.so", "WARNING: libkestrel.dll not found, trying 101.\n"},
};

// The places one build is looked for, in order: beside the program, then the
// library folder.
std::vector<std::string> build_paths(const std::string &program_dir, const build_file &file) {
    const std::string library_dir = TRELLIC_LIBRARY_DIR;
    std::string installed = library_dir.empty() || library_dir[0] != '/' ? program_dir + library_dir : library_dir;
    if (!installed.empty() && installed.back() != '/') installed += '/';
    return {program_dir + file.file_name, installed + file.file_name + "." TRELLIC_CODEC_SOVERSION};
}

void *bound_library = nullptr;

// Directory of the running program, with its trailing separator.
std::string program_directory() {
    std::vector<char> path(4096);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::string("./");
        if (static_cast<size_t>(length) < path.size()) {
            std::string full(path.data(), static_cast<size_t>(length));
            size_t slash = full.rfind('/');
            return slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
}

// Resolves every function of the set from `library` into `set`; on the first
// missing name reports it and leaves `set` untouched.
bool resolve_all(void *library, const char *path, codec_api *set) {
    codec_api resolved = {};
#define TRELLIC_RESOLVE(name)                                                                    \
    resolved.name = reinterpret_cast<decltype(resolved.name)>(dlsym(library, #name));          \
    if (!resolved.name) {                                                                      \
        std::fprintf(stderr, "WARNING: %s lacks the function %s, not using it\n", path, #name); \
        return false;                                                                          \
    }
    TRELLIC_CODEC_FUNCTIONS(TRELLIC_RESOLVE)
#undef TRELLIC_RESOLVE
    *set = resolved;
    return true;
}

// Loads one library file and binds `set` to it; null when it cannot be used.
void *try_load(const char *path, codec_api *set) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    if (!resolve_all(library, path, set)) {
        dlclose(library);
        return nullptr;
    }
    return library;
}

// The build beside the bound one, loaded when a file first needs it.
struct other_build {
    std::mutex lock;
    bool tried = false;
    void *library = nullptr;
    codec_api functions = {};
};
other_build other;
std::string bound_directory;
codec_build bound_build = build_reference;

}  // namespace

codec_build first_build_choice(const program_options &opt, int32_t library_choice) {
    if (library_choice == library_reference) return build_reference;
    if (library_choice == library_tuned) return build_tuned;
    // The single-precision quality against the double 0.4: -q 4 is just above it.
    if (static_cast<double>(opt.quality) > 0.4 || opt.nominal_bitrate > 128) return build_tuned;
    return build_reference;
}

bool bind_codec_library(const program_options &opt, int32_t library_choice) {
    const std::string directory = program_directory();
    const codec_build first = first_build_choice(opt, library_choice);
    const codec_build order[2] = {first, first == build_reference ? build_tuned : build_reference};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const build_file &file = build_files[order[attempt]];
        for (const std::string &path : build_paths(directory, file)) {
            void *library = try_load(path.c_str(), &codec);
            if (library) {
                bound_library = library;
                bound_directory = directory;
                bound_build = order[attempt];
                return true;
            }
        }
        if (attempt == 0) std::fputs(file.not_found_warning, stderr);
    }
    std::fputs("ERROR: No dlls found, exiting.\n", stderr);
    return false;
}

const codec_api *other_codec_build() {
    if (!bound_library) return nullptr;
    std::lock_guard<std::mutex> guard(other.lock);
    if (!other.tried) {
        other.tried = true;
        const codec_build build = bound_build == build_reference ? build_tuned : build_reference;
        for (const std::string &path : build_paths(bound_directory, build_files[build])) {
            other.library = try_load(path.c_str(), &other.functions);
            if (other.library) break;
        }
    }
    return other.library ? &other.functions : nullptr;
}

const char *codec_build_name(bool other_one) {
    const codec_build build =
        other_one ? (bound_build == build_reference ? build_tuned : build_reference) : bound_build;
    return build == build_reference ? "libmelod101" : "libkestrel";
}

void release_codec_library() {
    if (!bound_library) return;
    codec = {};
    dlclose(bound_library);
    bound_library = nullptr;
    std::lock_guard<std::mutex> guard(other.lock);
    if (other.library) dlclose(other.library);
    other.library = nullptr;
    other.functions = {};
    other.tried = false;
}

}  // namespace trellic
