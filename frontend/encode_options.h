// The per-file record shared by the driver, the input readers and stages and
// the encoding loop, and the read callback through which samples flow.
#ifndef TRELLIC_ENCODE_OPTIONS_H
#define TRELLIC_ENCODE_OPTIONS_H

#include <cstdint>
#include <cstdio>

#include "melod/codec.h"

namespace trellic {

// Fills frames 0..k-1 of every channel buffer (32-bit floats, full scale
// +-1.0) and returns k, 0 <= k <= n; 0 means end of input.
using read_frames_fn = int32_t (*)(void *reader_state, float **buffers, int32_t n);

// Frame and byte counts are kept 64-bit: long inputs pass 2^31 frames.
using progress_fn = void (*)(const char *output_name, int64_t total_frames, int64_t frames_done,
                             double elapsed_seconds);
using finish_fn = void (*)(const char *output_name, double elapsed_seconds, int32_t rate,
                           int64_t frames_done, int64_t bytes_written);
using start_fn = void (*)(const char *input_name, const char *output_name, int32_t nominal_kbps,
                          float quality, int32_t quality_set, int32_t managed, int32_t min_kbps,
                          int32_t max_kbps);
using error_fn = void (*)(const char *message);

struct advanced_option {
    char *key;
    char *value;
};

struct encode_options {
    vorbis_comment *comments;
    int32_t serial;
    read_frames_fn read_frames;
    progress_fn on_progress;
    finish_fn on_finish;
    start_fn on_start;
    error_fn on_error;
    void *reader_state;
    int64_t total_frames;      // 0 when the input does not state its length
    int32_t channels;
    int32_t rate;
    int32_t raw_sample_bits;
    int32_t raw_big_endian;
    int32_t target_rate;
    int32_t copy_comments;
    int32_t managed;
    int32_t nominal_bitrate;   // kbit/s
    int32_t min_bitrate;
    int32_t max_bitrate;
    float quality;
    int32_t quality_set;
    const advanced_option *advanced_options;
    int32_t advanced_option_count;
    FILE *output_file;
    const char *output_name;   // null when writing to standard output
    const char *input_name;    // null for standard input
    int32_t other_build_allowed;  // the other codec build may encode a mode the bound one lacks
};

}  // namespace trellic

#endif
