// libFLAC, loaded when the first FLAC or Ogg FLAC input is opened: a run that
// reads none maps neither it nor the libraries it brings, which is a good
// share of the start-up of a short file.
#ifndef TRELLIC_FLAC_LIBRARY_H
#define TRELLIC_FLAC_LIBRARY_H

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

namespace trellic {

// The libFLAC functions the FLAC reader calls.
struct flac_library {
    decltype(&FLAC__stream_decoder_new) stream_decoder_new;
    decltype(&FLAC__stream_decoder_delete) stream_decoder_delete;
    decltype(&FLAC__stream_decoder_set_metadata_respond) stream_decoder_set_metadata_respond;
    decltype(&FLAC__stream_decoder_init_stream) stream_decoder_init_stream;
    decltype(&FLAC__stream_decoder_process_until_end_of_metadata) stream_decoder_process_until_end_of_metadata;
    decltype(&FLAC__stream_decoder_process_single) stream_decoder_process_single;
    decltype(&FLAC__stream_decoder_get_state) stream_decoder_get_state;
    decltype(&FLAC__stream_decoder_finish) stream_decoder_finish;
    decltype(&FLAC__metadata_object_clone) metadata_object_clone;
    decltype(&FLAC__metadata_object_delete) metadata_object_delete;
};

// The library's file name as the dynamic linker knows it.
const char *flac_library_name();

// The functions of the loaded library (loaded on the first call, from any
// thread), or null when it cannot be loaded or lacks one of them.
const flac_library *flac_functions();

}  // namespace trellic

#endif
