/*
 * Loads libFLAC at run time and gathers its functions in one static table. The first request runs
 * the load, and its outcome, table or null, serves later calls without another attempt.
 */
#include "frontend/input/flac_library.h"

#include <dlfcn.h>

#ifndef TRELLIC_FLAC_SONAME
#define TRELLIC_FLAC_SONAME "libFLAC.so"
#endif

namespace trellic {

namespace {

// F is deduced from the table member, so the pointer keeps the signature its decltype gives it.
template <typename F>
bool bind(void *handle, const char *name, F *to) {
    *to = reinterpret_cast<F>(dlsym(handle, name));
    return *to != nullptr;
}

const flac_library *load() {
    static flac_library api;
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load instead
    // of a later call.
    void *handle = dlopen(TRELLIC_FLAC_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    // The chain stops at the first missing name; a partly filled table is never handed out.
    const bool bound =
        bind(handle, "FLAC__stream_decoder_new", &api.stream_decoder_new) &&
        bind(handle, "FLAC__stream_decoder_delete", &api.stream_decoder_delete) &&
        bind(handle, "FLAC__stream_decoder_set_metadata_respond", &api.stream_decoder_set_metadata_respond) &&
        bind(handle, "FLAC__stream_decoder_init_stream", &api.stream_decoder_init_stream) &&
        bind(handle, "FLAC__stream_decoder_process_until_end_of_metadata",
             &api.stream_decoder_process_until_end_of_metadata) &&
        bind(handle, "FLAC__stream_decoder_process_single", &api.stream_decoder_process_single) &&
        bind(handle, "FLAC__stream_decoder_get_state", &api.stream_decoder_get_state) &&
        bind(handle, "FLAC__stream_decoder_finish", &api.stream_decoder_finish) &&
        bind(handle, "FLAC__metadata_object_clone", &api.metadata_object_clone) &&
        bind(handle, "FLAC__metadata_object_delete", &api.metadata_object_delete);
    // The library stays loaded for the rest of the run.
    return bound ? &api : nullptr;
}

}  // namespace

const char *flac_library_name() { return TRELLIC_FLAC_SONAME; }

const flac_library *flac_functions() {
    // Initialisation of a local static runs once, even when several threads arrive together.
    static const flac_library *const api = load();
    return api;
}

}  // namespace trellic
