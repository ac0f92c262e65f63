// The table of input formats and the probe that picks one.
#ifndef TRELLIC_INPUT_FORMAT_H
#define TRELLIC_INPUT_FORMAT_H

#include <cstdint>
#include <cstdio>

#include "frontend/encode_options.h"

namespace trellic {

struct input_format {
    int (*identify)(const unsigned char *bytes, int32_t length);
    int32_t probe_size;
    int (*open)(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length);
    void (*close)(void *reader_state);
    const char *name;
    const char *description;
};

extern const input_format input_formats[];  // ends with an all-zero row

// Probes the stream against the table in order; returns the row whose open
// succeeded, or null when none recognised and opened the input.
const input_format *detect_input_format(FILE *in, encode_options *opt);
// Headerless PCM with the raw_* fields of the record.
int raw_open(FILE *in, encode_options *opt);

}  // namespace trellic

#endif
