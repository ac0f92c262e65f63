/*
 * Lays the samples of all channels in one contiguous block behind an array of channel pointers, so
 * buffers[0] owns that block.
 */
#include "frontend/input/channel_buffers.h"

#include <cstdlib>

namespace trellic {

float **alloc_channel_buffers(int32_t channels, int64_t frames) {
    if (channels < 1 || frames < 0) return nullptr;
    float **buffers = static_cast<float **>(std::calloc(size_t(channels), sizeof(float *)));
    // Zero frames still ask for one sample per channel, since malloc(0) may return null and look
    // like a failure.
    float *samples = static_cast<float *>(std::malloc(size_t(channels) * size_t(frames > 0 ? frames : 1) * sizeof(float)));
    if (!buffers || !samples) {
        std::free(buffers);
        std::free(samples);
        return nullptr;
    }
    for (int32_t c = 0; c < channels; ++c) buffers[c] = samples + size_t(c) * size_t(frames);
    return buffers;
}

void free_channel_buffers(float **buffers) {
    if (buffers) std::free(buffers[0]);
    std::free(buffers);
}

}  // namespace trellic
