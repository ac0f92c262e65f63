// The 16-bit output of melod-decode: noise-shaped rounding (noise_shaping.h)
// and the writing of its bytes, done on a thread of its own so that shaping
// one block overlaps decoding the next. Each channel's shaping is one long
// chain of dependent additions whose order fixes the output bytes, so it
// cannot be made much faster in place; beside the decoder it costs no time.
// The bytes are those of NoiseShaper::convert on the same blocks, in order.
#ifndef EXAMPLES_SHAPING_STAGE_H
#define EXAMPLES_SHAPING_STAGE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "examples/noise_shaping.h"

namespace examples {

class ShapingStage {
public:
    // Receives the little-endian 16-bit bytes, interleaved; false when they
    // could not be written (nothing more is passed on then).
    using Sink = std::function<bool(const uint8_t *bytes, size_t count)>;

    // `threaded` false shapes and writes within push().
    ShapingStage(int rate, int channels, Sink sink, bool threaded);
    ~ShapingStage();
    ShapingStage(const ShapingStage &) = delete;
    ShapingStage &operator=(const ShapingStage &) = delete;

    // Takes a copy of `frames` samples of every channel; false once the sink
    // has failed. Samples are gathered into large blocks before they are
    // handed over.
    bool push(const float *const *pcm, long frames);
    // Waits until every block is written; false when the sink failed.
    bool finish();

private:
    struct Block {
        std::vector<float> samples;  // channel after channel, block_frames_ each
        long frames = 0;
    };

    void shape_and_write(const Block &block);
    // Hands the filling block over (or, without a thread, writes it).
    bool hand_over();
    void run();

    NoiseShaper shaper_;
    int channels_;
    long block_frames_;  // frames per block
    Sink sink_;
    std::vector<int16_t> shaped_;  // on a little-endian host also the bytes written
    std::vector<uint8_t> bytes_;   // the little-endian bytes on other hosts
    std::vector<const float *> planes_;

    std::mutex mutex_;
    std::condition_variable changed_;
    Block filling_;
    std::deque<Block> queued_;
    std::vector<Block> spare_;  // blocks whose storage can be reused
    bool closing_ = false;
    bool failed_ = false;
    std::thread worker_;
};

}  // namespace examples

#endif
