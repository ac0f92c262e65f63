// The parsed command line of one run.
#ifndef TRELLIC_PROGRAM_OPTIONS_H
#define TRELLIC_PROGRAM_OPTIONS_H

#include <cstdint>

#include "frontend/encode_options.h"

namespace trellic {

// Which codec build the run uses.
enum : int32_t {
    library_automatic = 0,
    library_reference = 1,  // --use101
    library_tuned = 2,      // --usekestrel
};

// Characters dropped from tag values in naming templates unless -X says otherwise.
extern const char default_name_remove[];

// A growable array of owned strings.
struct string_list {
    char **items;
    int32_t count;
    int32_t capacity;
};

struct program_options {
    string_list titles;
    string_list artists;
    string_list albums;
    string_list comment_args;
    string_list tracknums;
    string_list dates;
    string_list genres;
    advanced_option *advanced_options;
    int32_t advanced_option_count;
    int32_t advanced_option_capacity;
    int32_t copy_comments;
    int32_t quiet;
    int32_t raw;
    int32_t raw_bits;
    int32_t raw_rate;
    int32_t raw_channels;
    int32_t raw_endianness;  // 0 little-endian, 1 big-endian
    char *name_format;
    const char *name_remove;  // default_name_remove or an owned copy
    char *name_replace;
    char *output_name;
    int32_t managed;
    int32_t min_bitrate;      // kbit/s, -1 none
    int32_t nominal_bitrate;
    int32_t max_bitrate;
    float quality;            // the -q value x 0.1, at most 1.0
    int32_t quality_set;
    int32_t resample_rate;    // Hz, 0 none
    int32_t downmix;
    float scale;              // 0.0 none
    int32_t serial;           // 0: choose one at random
    int32_t jobs;             // files encoded at once; 0: one per processor
};

// Sets every field to its default.
void program_options_init(program_options *opt);
// Releases every owned string and returns the record to its defaults.
void program_options_clear(program_options *opt);

void string_list_append(string_list *list, const char *text);
void advanced_option_append(program_options *opt, const char *key, int key_length,
                            const char *value);

}  // namespace trellic

#endif
