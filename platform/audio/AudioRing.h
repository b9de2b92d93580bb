#pragma once
// A single-producer single-consumer ring of stereo frames: the worker writes, the sound
// callback reads, neither waits nor allocates.

#include <atomic>
#include <cstddef>
#include <memory>

namespace mirelo {

class AudioRing {
  public:
    // Room for at least `frames` frames (rounded up to a power of two).
    explicit AudioRing(size_t frames);
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    size_t capacityFrames() const { return mMask + 1; }

    // Producer side: frames that can be written now, and the write itself (returns how many).
    size_t writableFrames() const;
    size_t write(const float* interleavedStereo, size_t frames);

    // Consumer side.
    size_t readableFrames() const;
    size_t read(float* interleavedStereo, size_t frames);
    // Passes over up to `frames` frames unread; returns how many.
    size_t discard(size_t frames);

  private:
    std::unique_ptr<float[]> mData;
    size_t mMask;
    // Frame counters that only grow; their difference is the fill level.
    alignas(64) std::atomic<size_t> mWritten{0};
    alignas(64) std::atomic<size_t> mRead{0};
};

}  // namespace mirelo
