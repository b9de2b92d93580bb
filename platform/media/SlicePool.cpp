#include "platform/media/SlicePool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/media/FfmpegSupport.h"

namespace mirelo::media {

struct SlicePool::Batch {
    const std::function<void(int)>* part = nullptr;
    int parts = 0;
    int next = 0;  // the first part nobody has taken
    int done = 0;
};

// Every field is guarded by `mutex`; a part itself runs unlocked.
struct SlicePool::State {
    std::mutex mutex;
    std::condition_variable work;      // a batch came, or the pool stops
    std::condition_variable finished;  // a batch's last part is done
    std::deque<Batch*> queue;          // batches with parts not yet taken
    std::vector<std::thread> threads;
    bool started = false;
    bool stopping = false;

    // Takes the next part of the oldest batch; false when there is none.
    bool take(Batch*& batch, int& index) {
        if (queue.empty()) return false;
        batch = queue.front();
        index = batch->next++;
        if (batch->next == batch->parts) queue.pop_front();
        return true;
    }
};

SlicePool& SlicePool::shared() {
    static SlicePool pool(std::clamp(av_cpu_count(), 1, 16) - 1);
    return pool;
}

SlicePool::SlicePool(int threads) : mThreads(std::max(threads, 0)), mState(new State) {}

SlicePool::~SlicePool() {
    {
        std::lock_guard lock(mState->mutex);
        mState->stopping = true;
    }
    mState->work.notify_all();
    for (std::thread& t : mState->threads) t.join();
    delete mState;
}

void SlicePool::serve() {
    State& s = *mState;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
        if (s.stopping) return;
        Batch* batch = nullptr;
        int index = 0;
        s.take(batch, index);
        lock.unlock();
        (*batch->part)(index);
        lock.lock();
        if (++batch->done == batch->parts) s.finished.notify_all();
    }
}

void SlicePool::run(int parts, const std::function<void(int)>& part) {
    if (parts <= 0) return;
    if (parts == 1 || mThreads == 0) {
        for (int i = 0; i < parts; ++i) part(i);
        return;
    }
    State& s = *mState;
    Batch batch;
    batch.part = &part;
    batch.parts = parts;
    {
        std::lock_guard lock(s.mutex);
        if (!s.started) {
            s.started = true;
            for (int i = 0; i < mThreads; ++i) {
                try {
                    s.threads.emplace_back([this] { serve(); });
                } catch (const std::system_error&) {
                    break;  // fewer threads: the callers do more of the parts themselves
                }
            }
        }
        s.queue.push_back(&batch);
    }
    s.work.notify_all();
    // The caller takes parts of its own batch until none is left, then waits for the ones
    // the pool's threads are still on.
    std::unique_lock lock(s.mutex);
    while (batch.next < batch.parts) {
        const int index = batch.next++;
        if (batch.next == batch.parts)
            s.queue.erase(std::find(s.queue.begin(), s.queue.end(), &batch));
        lock.unlock();
        part(index);
        lock.lock();
        ++batch.done;
    }
    s.finished.wait(lock, [&] { return batch.done == batch.parts; });
}

}  // namespace mirelo::media
