// Per-channel float buffers in one allocation: an array of `channels`
// pointers to `frames` samples each.
#ifndef TRELLIC_CHANNEL_BUFFERS_H
#define TRELLIC_CHANNEL_BUFFERS_H

#include <cstdint>

namespace trellic {

// Null when the memory is not available or `channels` is below 1.
float **alloc_channel_buffers(int32_t channels, int64_t frames);
void free_channel_buffers(float **buffers);

}  // namespace trellic

#endif
