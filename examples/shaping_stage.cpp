/*
 * Collects samples in filling_ and sends blocks to shape_and_write(), either on the worker thread
 * or, without one, directly from hand_over(). The calling thread owns filling_; the worker takes
 * blocks from queued_ in order and returns their storage through spare_. mutex_ guards both
 * containers and closing_, and changed_ wakes whichever side is waiting. A sink failure sets
 * failed_, which stops further writing and makes push() and finish() return false. finish() writes
 * the last partial block, and the destructor calls it.
 */
#include "examples/shaping_stage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace examples {

namespace {

// Samples (of all channels) per block handed over, and the blocks that may
// wait for the worker: the decoder waits when it is this far ahead, with
// 4 MB of samples queued.
constexpr long kBlockSamples = 32768;
constexpr size_t kQueueLimit = 32;

}  // namespace

// Two channels give 16384 frames a block; 255 channels would give 128 and are raised to 256. The
// thread starts last, when the members it uses are ready.
ShapingStage::ShapingStage(int rate, int channels, Sink sink, bool threaded)
    : shaper_(rate, channels), channels_(std::max(channels, 1)),
      block_frames_(std::max<long>(kBlockSamples / channels_, 256)), sink_(std::move(sink)) {
    filling_.samples.resize(static_cast<size_t>(block_frames_) * static_cast<size_t>(channels_));
    if (threaded) worker_ = std::thread(&ShapingStage::run, this);
}

ShapingStage::~ShapingStage() { finish(); }

void ShapingStage::shape_and_write(const Block &block) {
    const size_t frames = static_cast<size_t>(block.frames);
    const size_t samples = frames * static_cast<size_t>(channels_);
    planes_.resize(static_cast<size_t>(channels_));
    for (size_t c = 0; c < planes_.size(); ++c) {
        // Planes lie block_frames_ apart even in a partly filled block.
        planes_[c] = block.samples.data() + c * static_cast<size_t>(block_frames_);
    }
    shaped_.resize(samples);
    shaper_.convert(planes_.data(), block.frames, shaped_.data());
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(shaped_.data());
    if constexpr (std::endian::native != std::endian::little) {
        bytes_.resize(2 * samples);
        for (size_t i = 0; i < samples; ++i) {
            const uint16_t v = static_cast<uint16_t>(shaped_[i]);
            bytes_[2 * i] = static_cast<uint8_t>(v & 0xff);
            bytes_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        bytes = bytes_.data();
    }
    if (!sink_(bytes, 2 * samples)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
    }
}

bool ShapingStage::push(const float *const *pcm, long frames) {
    for (long done = 0; done < frames;) {
        // With 16000 of 16384 frames filled, a push of 1000 copies 384, hands the block over and
        // puts 616 in the next.
        const long n = std::min(frames - done, block_frames_ - filling_.frames);
        for (int c = 0; c < channels_; ++c) {
            float *plane = filling_.samples.data() + static_cast<size_t>(c) * static_cast<size_t>(block_frames_);
            std::memcpy(plane + filling_.frames, pcm[c] + done, static_cast<size_t>(n) * sizeof(float));
        }
        filling_.frames += n;
        done += n;
        if (filling_.frames == block_frames_ && !hand_over()) return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

bool ShapingStage::hand_over() {
    if (filling_.frames == 0) return true;
    Block next;
    if (!worker_.joinable()) {
        if (!failed_) shape_and_write(filling_);
        filling_.frames = 0;
        return !failed_;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return queued_.size() < kQueueLimit || failed_; });
        // The block stays full here, so a later push() copies nothing and fails again.
        if (failed_) return false;
        queued_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    // filling_ was moved from and needs storage again: a spare block's, or a new allocation made
    // outside the lock.
    next.frames = 0;
    next.samples.resize(static_cast<size_t>(block_frames_) * static_cast<size_t>(channels_));
    filling_ = std::move(next);
    return true;
}

void ShapingStage::run() {
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
            // Checking the queue rather than closing_ lets blocks queued before closing still be
            // written.
            if (queued_.empty()) return;
            block = std::move(queued_.front());
            queued_.pop_front();
        }
        // After a failure, blocks are still taken off the queue but not written, so that finish()
        // can join.
        if (!failed_) shape_and_write(block);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
}

bool ShapingStage::finish() {
    // The last block must be queued before closing_ is set, or the worker could leave without it.
    hand_over();
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

}  // namespace examples
