/*
 * Worker threads take items from one queue, oldest first, and run each on its decoder with the
 * lock released. add() starts the threads on first use and fills the queue, and work() is the loop
 * each thread runs. One mutex guards the queue, the busy count and the flags.
 */
#include "model/MRDecoderWorkers.h"

#include <exception>
#include <system_error>

#include "platform/foundation/Log.h"
#include "platform/media/FrameDecoder.h"

MRDecoderWorkers::MRDecoderWorkers(unsigned threads) : mThreadCount(threads ? threads : 1) {}

MRDecoderWorkers::~MRDecoderWorkers() {
    {
        std::lock_guard lock(mMutex);
        mStop = true;
        mQueue.clear();
    }
    mWake.notify_all();
    for (std::thread& t : mThreads) t.join();
}

bool MRDecoderWorkers::add(std::vector<Item>& items) {
    if (items.empty()) return true;
    {
        std::lock_guard lock(mMutex);
        if (mStop) return false;
        startWorkers();
        if (mThreads.empty()) return false;
        for (Item& item : items) mQueue.push_back(std::move(item));
    }
    items.clear();
    mWake.notify_all();
    return true;
}

void MRDecoderWorkers::waitUntilIdle() {
    std::unique_lock lock(mMutex);
    // An item leaves the queue before it runs, so an empty queue alone does not mean the work is
    // done.
    mIdle.wait(lock, [&] { return mQueue.empty() && mBusy == 0; });
}

void MRDecoderWorkers::startWorkers() {
    if (!mThreads.empty() || mStartFailed) return;
    try {
        for (unsigned i = 0; i < mThreadCount; ++i) mThreads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // With 1 of 2 threads started the pool goes on with that one; with none, later add() calls
        // return false without trying again.
        mStartFailed = mThreads.empty();
    }
}

void MRDecoderWorkers::work() {
    std::unique_lock lock(mMutex);
    for (;;) {
        mWake.wait(lock, [&] { return mStop || !mQueue.empty(); });
        if (mStop) return;
        Item item = std::move(mQueue.front());
        mQueue.pop_front();
        ++mBusy;
        lock.unlock();
        if (std::shared_ptr<mirelo::media::FrameDecoder> decoder = item.decoder.lock()) {
            try {
                item.work(*decoder);
            } catch (const std::exception& e) {
                mirelo::logf("decoder work failed: %s", e.what());
            }
            decoder.reset();  // may be the last holder and close the file: outside the lock
        }
        item.work = nullptr;  // whatever it captured goes outside the lock too
        lock.lock();
        // Counted down only after the decoder and the captures are released, so waitUntilIdle()
        // also waits for their destructors.
        --mBusy;
        if (mQueue.empty() && mBusy == 0) mIdle.notify_all();
    }
}
