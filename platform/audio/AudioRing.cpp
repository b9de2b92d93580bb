/*
 * Passes stereo frames between two threads without a lock. Each side stores only its own counter,
 * and the counters are masked to a position only when data is touched, so a full ring and an empty
 * one stay distinct.
 */
#include "platform/audio/AudioRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mirelo {

AudioRing::AudioRing(size_t frames) {
    // A power of two lets the mask replace a modulo: 24000 frames become 32768.
    const size_t capacity = std::bit_ceil(std::max<size_t>(frames, 2));
    mData = std::make_unique<float[]>(capacity * 2);
    mMask = capacity - 1;
}

size_t AudioRing::writableFrames() const {
    return capacityFrames() -
           (mWritten.load(std::memory_order_relaxed) - mRead.load(std::memory_order_acquire));
}

size_t AudioRing::readableFrames() const {
    return mWritten.load(std::memory_order_acquire) - mRead.load(std::memory_order_relaxed);
}

size_t AudioRing::write(const float* src, size_t frames) {
    const size_t written = mWritten.load(std::memory_order_relaxed);
    const size_t n = std::min(frames, writableFrames());
    const size_t at = written & mMask;
    // The copy splits at the end of the buffer. With capacity 8 and 14 frames written, 4 more go
    // to slots 6 and 7, then 0 and 1.
    const size_t first = std::min(n, capacityFrames() - at);
    std::memcpy(&mData[at * 2], src, first * 2 * sizeof(float));
    std::memcpy(&mData[0], src + first * 2, (n - first) * 2 * sizeof(float));
    mWritten.store(written + n, std::memory_order_release);
    return n;
}

size_t AudioRing::read(float* dst, size_t frames) {
    const size_t done = mRead.load(std::memory_order_relaxed);
    const size_t n = std::min(frames, readableFrames());
    const size_t at = done & mMask;
    const size_t first = std::min(n, capacityFrames() - at);
    std::memcpy(dst, &mData[at * 2], first * 2 * sizeof(float));
    std::memcpy(dst + first * 2, &mData[0], (n - first) * 2 * sizeof(float));
    // Released after the copy out, since the writer may reuse these slots at once.
    mRead.store(done + n, std::memory_order_release);
    return n;
}

size_t AudioRing::discard(size_t frames) {
    const size_t n = std::min(frames, readableFrames());
    mRead.store(mRead.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

}  // namespace mirelo
