// Chooses one build of the codec library for the run, loads it from the
// program's own directory (or, installed, from the library folder) and binds
// the function set `codec` to it.
#ifndef TRELLIC_CODEC_BINDING_H
#define TRELLIC_CODEC_BINDING_H

#include <cstdint>

#include "frontend/codec_api.h"
#include "frontend/program_options.h"

namespace trellic {

enum codec_build : int32_t {
    build_reference = 0,  // libmelod101
    build_tuned = 1,      // libkestrel
};

// The build tried first: the tuned one for an internal quality above 0.4 or a
// nominal bitrate above 128 kbit/s, unless an option names a build.
codec_build first_build_choice(const program_options &opt, int32_t library_choice);

// Loads the chosen build, beside the program or else in the library folder
// (falling back to the other build with a warning), and binds every function
// of `codec`. Returns false after printing "ERROR: No dlls found, exiting."
// when neither build can be used.
bool bind_codec_library(const program_options &opt, int32_t library_choice);

// The build that was not bound, loaded on first use, for a file whose mode
// the bound build cannot set up; null when it cannot be loaded. Safe to call
// from several threads.
const codec_api *other_codec_build();

// "libmelod101" or "libkestrel": the bound build, or the other one.
const char *codec_build_name(bool other_one);

// Unbinds `codec` and unloads the libraries; does nothing when none is bound.
void release_codec_library();

}  // namespace trellic

#endif
