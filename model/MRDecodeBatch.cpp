#include "model/MRDecodeBatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "model/MRDecoderWorkers.h"
#include "model/MRFrameBuffer.h"
#include "platform/foundation/Log.h"
#include "platform/media/FrameDecoder.h"

namespace media = mirelo::media;

namespace {

struct Job {
    std::shared_ptr<media::FrameDecoder> decoder;  // null: a picture copy
    int64_t timeValue = 0;
    std::shared_ptr<MRFrameBuffer> target;
    media::Box box;
    QImage picture;
    std::optional<int64_t> ahead;  // the next tick's time value, read ahead after the batch
    std::shared_ptr<media::PictureWork> aheadWork;  // done by that read-ahead
    media::MediaError error = media::MediaError::None;
    bool failed = false;  // threw: reported on the opening thread
    size_t group = 0;     // the first job of the chain this one runs in
};

// The queue of the batch open on this thread. Kept between ticks so a tick reuses its storage.
struct Queue {
    MRDecodeBatch* open = nullptr;
    std::optional<double> nextTick;
    MRDecodeBatch::AheadWork aheadWork;
    std::vector<Job> jobs;
    std::vector<size_t> heads;
};

thread_local Queue tQueue;

// Workers that wait between ticks. The opening thread works too, so a tick with one chain of
// jobs never hands anything over.
//
// Every piece of a run (its task, count, next index, done count) is read and written under the
// lock, and a worker claims an index only while the run it was woken for is still the current
// one: a worker that wakes late, after its run has finished and the next one started, can never
// take work of the newer run with an index of the older, so no task runs twice and the done
// count always reaches the count exactly.
class Pool {
  public:
    static Pool& shared() {
        static Pool pool;
        return pool;
    }

    // Runs task(0 .. count - 1), each once, and returns when all have run.
    void runAll(size_t count, const std::function<void(size_t)>& task) {
        if (count == 0) return;
        if (count == 1) {
            task(0);
            return;
        }
        startWorkers();
        if (mThreads.empty()) {
            for (size_t i = 0; i < count; ++i) task(i);
            return;
        }
        uint64_t run;
        {
            std::lock_guard lock(mMutex);
            mTask = &task;
            mCount = count;
            mNext = 0;
            mDone = 0;
            run = ++mGeneration;
        }
        mWake.notify_all();
        drain(run);
        std::unique_lock lock(mMutex);
        mFinished.wait(lock, [&] { return mDone == mCount; });
        mTask = nullptr;  // no index is left to claim: no worker reads it again
    }

    ~Pool() {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        for (std::thread& t : mThreads) t.join();
    }

    // Tests: a pause before a woken worker claims its first index, to widen the window in
    // which a run ends and the next one starts.
    static void setClaimDelayForTesting(std::chrono::microseconds delay) {
        sClaimDelayUs.store(delay.count());
    }

  private:
    Pool() = default;

    void startWorkers() {
        if (!mThreads.empty()) return;
        // One thread is the caller's own.
        const unsigned n = std::max(2u, std::thread::hardware_concurrency()) - 1;
        try {
            for (unsigned i = 0; i < n; ++i) mThreads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer workers (or none: the caller then runs every task itself).
        }
    }

    void work() {
        uint64_t seen = 0;
        std::unique_lock lock(mMutex);
        for (;;) {
            mWake.wait(lock, [&] { return mStop || mGeneration != seen; });
            if (mStop) return;
            seen = mGeneration;
            lock.unlock();
            if (const auto us = sClaimDelayUs.load(); us > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(us));
            drain(seen);
            lock.lock();
        }
    }

    // Claims and runs tasks of run `run` until none is left or a newer run has begun.
    void drain(uint64_t run) {
        std::unique_lock lock(mMutex);
        while (mGeneration == run && mNext < mCount) {
            const size_t i = mNext++;
            const std::function<void(size_t)>& task = *mTask;
            lock.unlock();
            task(i);
            lock.lock();
            if (++mDone == mCount) mFinished.notify_all();
        }
    }

    static inline std::atomic<std::chrono::microseconds::rep> sClaimDelayUs{0};

    std::mutex mMutex;
    std::condition_variable mWake, mFinished;
    std::vector<std::thread> mThreads;
    const std::function<void(size_t)>* mTask = nullptr;
    size_t mCount = 0;
    size_t mNext = 0;
    size_t mDone = 0;
    uint64_t mGeneration = 0;
    bool mStop = false;
};

// Threads that read the next tick's frames ahead while the tick's pictures are drawn: one for
// each of a few layers playing at once; more wait their turn.
MRDecoderWorkers& readAheads() {
    static MRDecoderWorkers pool(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    return pool;
}

// Tests: a read-ahead pauses this long before it starts.
std::atomic<std::chrono::microseconds::rep> sReadAheadDelayUs{0};

MRDecoderWorkers::Item readAheadItem(const std::shared_ptr<media::FrameDecoder>& decoder,
                                     int64_t timeValue, media::FrameDecoder::DrawShape shape,
                                     std::shared_ptr<media::PictureWork> work) {
    const uint64_t ticket = decoder->useCount();
    return {decoder, [ticket, timeValue, shape, work](media::FrameDecoder& d) {
                if (const auto us = sReadAheadDelayUs.load(); us > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(us));
                const media::MediaError error = d.readAhead(ticket, timeValue, shape, work);
                if (error != media::MediaError::None && error != media::MediaError::NoPicture)
                    mirelo::logf("read-ahead: %s", media::describe(error));
            }};
}

void runJob(Job& job) {
    try {
        if (!job.decoder) {
            copyBitmapToGWorld(job.picture, *job.target);  // takes the buffer's lock
            return;
        }
        std::lock_guard lock(job.target->mutex());
        job.error = decodeIntoBuffer(*job.decoder, job.timeValue, *job.target, job.box);
    } catch (const std::exception&) {
        job.failed = true;
    }
}

size_t root(std::vector<Job>& jobs, size_t i) {
    while (jobs[i].group != i) i = jobs[i].group = jobs[jobs[i].group].group;
    return i;
}

void runQueued(Queue& q) {
    std::vector<Job>& jobs = q.jobs;
    const size_t n = jobs.size();
    // Chains: a job joins every earlier job with its buffer or its decoder, so writes into one
    // buffer land in the order of an unbatched tick and no decoder is used by two threads.
    for (size_t i = 0; i < n; ++i) {
        jobs[i].group = i;
        for (size_t j = 0; j < i; ++j) {
            const bool shared = jobs[j].target == jobs[i].target ||
                                (jobs[i].decoder && jobs[j].decoder == jobs[i].decoder);
            if (!shared) continue;
            const size_t a = root(jobs, i), b = root(jobs, j);
            jobs[std::max(a, b)].group = std::min(a, b);
        }
    }
    q.heads.clear();
    for (size_t i = 0; i < n; ++i) {
        jobs[i].group = root(jobs, i);
        if (jobs[i].group == i) q.heads.push_back(i);
    }
    const std::function<void(size_t)> chain = [&](size_t k) {
        const size_t head = q.heads[k];
        for (size_t i = head; i < n; ++i)
            if (jobs[i].group == head) runJob(jobs[i]);
    };
    Pool::shared().runAll(q.heads.size(), chain);
    std::vector<MRDecoderWorkers::Item> aheads;
    for (size_t i = 0; i < n; ++i) {
        const Job& job = jobs[i];
        if (job.failed)
            mirelo::logLine("clipTask: the decode failed");
        else if (job.error != media::MediaError::None && job.error != media::MediaError::NoPicture)
            mirelo::logf("clipTask: %s", media::describe(job.error));
        if (!job.ahead || job.failed || job.error != media::MediaError::None) continue;
        // A decoder's last job of the batch says where it reads ahead.
        const auto later = std::find_if(jobs.begin() + std::ptrdiff_t(i) + 1, jobs.end(),
                                        [&](const Job& j) { return j.decoder == job.decoder; });
        if (later != jobs.end()) continue;
        const MRFrameBuffer& target = *job.target;
        aheads.push_back(readAheadItem(job.decoder, *job.ahead,
                                       {target.width(), target.height(), media::PixelFormat::ARGB,
                                        job.box, target.acceptsPlanes()},
                                       job.aheadWork));
    }
    jobs.clear();              // lets go of the decoders, buffers and pictures
    readAheads().add(aheads);  // without threads the next tick decodes its frames itself
}

}  // namespace

media::MediaError decodeIntoBuffer(media::FrameDecoder& decoder, int64_t timeValue,
                                   MRFrameBuffer& target, const media::Box& box) {
    const media::FrameBuffer fb{
        target.data(),     target.width(),           target.height(),
        target.rowBytes(), media::PixelFormat::ARGB, &target.storageForWriting()};
    media::PlanarPicture* planes = target.acceptsPlanes() ? &target.planesForWriting() : nullptr;
    // Pixels outside the new box keep the picture before: where the planes held reach past
    // it, they are made pixels first.
    const media::PlanarPicture& held = target.planes();
    const bool covered = box.x <= held.x && box.y <= held.y &&
                         int64_t(box.x) + box.width >= int64_t(held.x) + held.width &&
                         int64_t(box.y) + box.height >= int64_t(held.y) + held.height;
    if (target.holdsPlanes() && !covered) target.resolvePlanes();
    std::shared_ptr<media::PictureWork> work;
    const media::MediaError error = decoder.drawFrame(timeValue, fb, box, planes, &work);
    if (error == media::MediaError::None) {
        target.setOpaque(decoder.lastFrameOpaque());
        target.setHoldsPlanes(decoder.lastFrameInPlanes());
        target.setContent({true, decoder.serial(), timeValue, box});
        target.setPictureWork(std::move(work));
    } else if (error != media::MediaError::NoPicture) {
        target.setContent({});  // a failed draw may have left part of a picture
    }
    return error;
}

MRDecodeBatch::MRDecodeBatch() {
    if (tQueue.open)
        mOuter = tQueue.open;
    else
        tQueue.open = this;
}

MRDecodeBatch::~MRDecodeBatch() {
    if (mOuter) return;
    tQueue.open = nullptr;
    tQueue.nextTick.reset();
    tQueue.aheadWork = nullptr;
    runQueued(tQueue);
}

void MRDecodeBatch::setNextTickTime(std::optional<double> t) {
    if (!mOuter) tQueue.nextTick = t;
}

std::optional<double> MRDecodeBatch::nextTickTime() const {
    return tQueue.nextTick;
}

void MRDecodeBatch::setAheadWork(AheadWork work) {
    if (!mOuter) tQueue.aheadWork = std::move(work);
}

std::shared_ptr<media::PictureWork> MRDecodeBatch::aheadWorkFor(const MRClip& clip,
                                                                double t) const {
    return tQueue.aheadWork ? tQueue.aheadWork(clip, t) : nullptr;
}

void MRDecodeBatch::waitForReadAheads() {
    readAheads().waitUntilIdle();
}

void MRDecodeBatch::setReadAheadDelayForTesting(std::chrono::microseconds delay) {
    sReadAheadDelayUs.store(delay.count());
}

MRDecodeBatch* MRDecodeBatch::current() {
    return tQueue.open;
}

void MRDecodeBatch::addDecode(std::shared_ptr<media::FrameDecoder> decoder, int64_t timeValue,
                              std::shared_ptr<MRFrameBuffer> target, const media::Box& box,
                              std::optional<int64_t> aheadTimeValue,
                              std::shared_ptr<media::PictureWork> aheadWork) {
    if (!decoder || !target) return;
    Job job;
    job.decoder = std::move(decoder);
    job.timeValue = timeValue;
    job.target = std::move(target);
    job.box = box;
    job.ahead = aheadTimeValue;
    job.aheadWork = std::move(aheadWork);
    tQueue.jobs.push_back(std::move(job));
}

void MRDecodeBatch::addCopy(const QImage& picture, std::shared_ptr<MRFrameBuffer> target) {
    if (picture.isNull() || !target) return;
    Job job;
    job.target = std::move(target);
    job.picture = picture;
    tQueue.jobs.push_back(std::move(job));
}

void MRDecodeBatch::setWorkerDelayForTesting(std::chrono::microseconds delay) {
    Pool::setClaimDelayForTesting(delay);
}

size_t MRDecodeBatch::queuedJobs() const {
    return tQueue.jobs.size();
}
