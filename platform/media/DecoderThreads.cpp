#include "platform/media/DecoderThreads.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavutil/cpu.h>
}

namespace mirelo::media {

namespace {

struct Budget {
    std::mutex mutex;
    int capacity = 0;  // 0: not figured yet
    int lent = 0;
    int open = 0;
};

Budget& budget() {
    static Budget b;
    return b;
}

// Threads one decoder takes at most: one more than the cores this process may run on (up to
// 8 of them), so that every core goes on decoding while the caller takes a frame and hands
// it on (the codec gives the next picture to a thread only as the caller asks for a frame);
// with as many threads as cores a full-HD movie decoded 4-8 % fewer frames a second. On a
// single core a codec's threads would only take turns on it, each frame handed over and
// back: there it decodes on its caller's thread.
int perDecoderLimit() {
    const int cores = av_cpu_count();
    return cores <= 1 ? 1 : std::min(cores, 8) + 1;
}

// Called with the budget's lock held. Four decoders' worth: a tick of four full-frame layers
// (or of two layers and each one's next clip, opened ahead of its cut) decodes every picture
// on threads of its own, ahead of the draw. Decoders opened beyond that share what is left.
int capacityLocked(Budget& b) {
    if (b.capacity == 0) b.capacity = 4 * perDecoderLimit();
    return b.capacity;
}

int perDecoderOf(int capacity) {
    return std::min(perDecoderLimit(), capacity);
}

}  // namespace

DecoderThreads::Grant::~Grant() {
    giveBack();
}

DecoderThreads::Grant::Grant(Grant&& other) noexcept
    : mThreads(other.mThreads), mHeld(other.mHeld) {
    other.mThreads = 1;
    other.mHeld = false;
}

DecoderThreads::Grant& DecoderThreads::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        giveBack();
        mThreads = other.mThreads;
        mHeld = other.mHeld;
        other.mThreads = 1;
        other.mHeld = false;
    }
    return *this;
}

void DecoderThreads::Grant::giveBack() {
    if (!mHeld) return;
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    if (mThreads > 1) b.lent -= mThreads;
    --b.open;
    mHeld = false;
    mThreads = 1;
}

DecoderThreads::Grant DecoderThreads::shared() {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    const int capacity = capacityLocked(b);
    Grant grant;
    grant.mHeld = true;
    ++b.open;
    // A codec given one thread would only add a hand-over: below two it runs on the caller's.
    const int threads = std::min(perDecoderOf(capacity), capacity - b.lent);
    if (threads >= 2) {
        grant.mThreads = threads;
        b.lent += threads;
    }
    return grant;
}

DecoderThreads::Grant DecoderThreads::single() {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    Grant grant;
    grant.mHeld = true;
    ++b.open;
    return grant;
}

int DecoderThreads::capacity() {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    return capacityLocked(b);
}

int DecoderThreads::perDecoder() {
    return perDecoderOf(capacity());
}

int DecoderThreads::threadsLent() {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    return b.lent;
}

int DecoderThreads::openDecoders() {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    return b.open;
}

void DecoderThreads::setCapacityForTesting(int threads) {
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    b.capacity = threads > 0 ? threads : 0;
}

}  // namespace mirelo::media
