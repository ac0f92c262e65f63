// What the user sees on standard error while files are encoded: the start
// announcement, the progress lines, the statistics and write errors.
#ifndef TRELLIC_DISPLAY_H
#define TRELLIC_DISPLAY_H

#include <cstdint>

namespace trellic {

void show_start(const char *input_name, const char *output_name, int32_t nominal_kbps,
                float quality, int32_t quality_set, int32_t managed, int32_t min_kbps,
                int32_t max_kbps);
void show_limits(int32_t min_kbps, int32_t max_kbps);
void show_progress(const char *output_name, int64_t total_frames, int64_t frames_done,
                   double elapsed_seconds);
void show_elapsed_progress(const char *output_name, int64_t total_frames, int64_t frames_done,
                           double elapsed_seconds);
void show_finish(const char *output_name, double elapsed_seconds, int32_t rate, int64_t frames_done,
                 int64_t bytes_written);
void show_error(const char *message);

// Stand-ins for the three displays that -Q silences.
void show_nothing_start(const char *, const char *, int32_t, float, int32_t, int32_t, int32_t,
                        int32_t);
void show_nothing_progress(const char *, int64_t, int64_t, double);
void show_nothing_finish(const char *, double, int32_t, int64_t, int64_t);

// Truncates toward zero, clamped to the 64-bit range (NaN gives 0).
int64_t truncate_clamped(double value);

}  // namespace trellic

#endif
