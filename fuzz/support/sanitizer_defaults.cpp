// Sanitizer settings built into every fuzz program (ASAN_OPTIONS still
// overrides them). A quarantine of 16 MiB instead of 256 MiB still holds far
// more freed memory than one input releases, so a use after free is still
// caught, but the allocator no longer hands out fresh pages to every input:
// that halves the time per input of the decoder target.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=16"; }
