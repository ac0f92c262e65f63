// Processing stages installed between the format reader and the encoder.
// Each one wraps the record's read callback and state and puts them back
// when it is removed; the driver installs resampling, downmix and scaling in
// that order and removes them in reverse.
#ifndef TRELLIC_INPUT_STAGES_H_
#define TRELLIC_INPUT_STAGES_H_

#include <cstdint>

#include "frontend/encode_options.h"
#include "frontend/input/resampler.h"

namespace trellic {

// Converts from `rate` to `target_rate` and rescales `total_frames`.
// 0, or -1 after printing "Couldn't initialise resampler" (record unchanged).
int resample_setup(encode_options *opt);
void resample_teardown(encode_options *opt);

// Stereo to mono; prints an internal error and installs nothing unless the
// record has two channels.
void downmix_setup(encode_options *opt);
void downmix_teardown(encode_options *opt);

// Multiplies every sample by `factor`.
void scale_setup(encode_options *opt, float factor);
void scale_teardown(encode_options *opt);

constexpr int32_t stage_buffer_frames = 4096;

struct resample_stage {
    resampler filter;
    read_frames_fn source_read;
    void *source_state;
    float **source_buffers;
    int32_t source_channels;
    int32_t source_capacity;
    int32_t drained;
    int32_t source_ended;
    float **output_buffers;    // filtered frames not yet handed out
    int64_t output_capacity;
    int32_t output_pos;
    int32_t output_avail;
};

struct downmix_stage {
    read_frames_fn source_read;
    void *source_state;
    float **source_buffers;    // left and right, stage_buffer_frames each
};

struct scale_stage {
    read_frames_fn source_read;
    void *source_state;
    int32_t scale_channels;
    float factor;
};

int32_t resample_read(void *stage, float **buffers, int32_t n);
int32_t downmix_read(void *stage, float **buffers, int32_t n);
int32_t scale_read(void *stage, float **buffers, int32_t n);

}  // namespace trellic

#endif
