#include "frontend/codec_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace trellic {

codec_api codec = {};

namespace {

// The file name of each build beside the program, and the name its messages use.
struct build_file {
    const char *file_name;
    const char *not_found_warning;  // printed when it was the first choice and failed
};

const build_file build_files[] = {
    {"libmelod101.so", "WARNING: libmelod101.dll not found, trying kestrel.\n"},
    {"libkestrel.so", "WARNING: libkestrel.dll not found, trying 101.\n"},
};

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

// Resolves every function of the set from `library`; on the first missing
// name reports it and leaves `codec` untouched.
bool resolve_all(void *library, const char *path) {
    codec_api resolved = {};
#define TRELLIC_RESOLVE(name)                                                                    \
    resolved.name = reinterpret_cast<decltype(resolved.name)>(dlsym(library, #name));          \
    if (!resolved.name) {                                                                      \
        std::fprintf(stderr, "WARNING: %s lacks the function %s, not using it\n", path, #name); \
        return false;                                                                          \
    }
    TRELLIC_CODEC_FUNCTIONS(TRELLIC_RESOLVE)
#undef TRELLIC_RESOLVE
    codec = resolved;
    return true;
}

// Loads one library file and binds the set; false when it cannot be used.
bool try_load(const char *path) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    if (!resolve_all(library, path)) {
        dlclose(library);
        return false;
    }
    bound_library = library;
    return true;
}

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
        const std::string path = directory + file.file_name;
        if (try_load(path.c_str())) return true;
        if (attempt == 0) std::fputs(file.not_found_warning, stderr);
    }
    std::fputs("ERROR: No dlls found, exiting.\n", stderr);
    return false;
}

void release_codec_library() {
    if (!bound_library) return;
    codec = {};
    dlclose(bound_library);
    bound_library = nullptr;
}

}  // namespace trellic
