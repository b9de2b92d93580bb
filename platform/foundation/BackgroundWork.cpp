/*
 * Runs queued jobs on a limited set of threads that are started on demand and kept until the pool
 * is destroyed. A job goes from submit into the waiting queue, from whose front a worker takes it,
 * or dropWhere removes it and calls its dropped handler instead. One mutex guards the queue, the
 * running owners and the counters; jobs and handlers run without it, so they may call back into
 * the pool.
 */
#include "platform/foundation/BackgroundWork.h"

#include <algorithm>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mirelo {

namespace {
constexpr int kBackgroundNice = 10;
}  // namespace

BackgroundWork::BackgroundWork(unsigned maxThreads) : mMaxThreads(std::max(1u, maxThreads)) {}

BackgroundWork::~BackgroundWork() {
    // The queue is emptied before the stop flag is set, because a worker leaves only once nothing
    // waits; otherwise the join would sit through the whole backlog.
    cancelAll();
    {
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    for (std::thread& t : mThreads) t.join();
}

BackgroundWork& BackgroundWork::shared() {
    // Built at the first call and destroyed at process exit, which then waits for the jobs still
    // running.
    static BackgroundWork pool(defaultThreadCount());
    return pool;
}

unsigned BackgroundWork::defaultThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::max(2u, unsigned(cores));
}

void BackgroundWork::submit(const void* owner, Job job) {
    {
        std::lock_guard lock(mMutex);
        mWaiting.push_front({owner, std::move(job)});
        // A thread is started only when every one there is busy.
        if (mIdleThreads < mWaiting.size() && mThreads.size() < mMaxThreads)
            mThreads.emplace_back([this] { work(); });
    }
    mWake.notify_one();
}

bool BackgroundWork::promote(const void* owner) {
    std::lock_guard lock(mMutex);
    // Order within both groups is kept: with A1 B1 A2 waiting, promoting B gives B1 A1 A2.
    auto firstOther = std::stable_partition(mWaiting.begin(), mWaiting.end(),
                                            [owner](const Entry& e) { return e.owner == owner; });
    return firstOther != mWaiting.begin();
}

size_t BackgroundWork::dropWhere(const std::function<bool(const Entry&)>& which) {
    std::vector<Entry> dropped;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mWaiting.begin(); it != mWaiting.end();) {
            if (which(*it)) {
                dropped.push_back(std::move(*it));
                it = mWaiting.erase(it);
            } else {
                ++it;
            }
        }
        mDropped += dropped.size();
    }
    // Outside the lock: a handler may submit again.
    for (Entry& e : dropped)
        if (e.job.dropped) e.job.dropped();
    if (!dropped.empty()) mIdle.notify_all();
    return dropped.size();
}

size_t BackgroundWork::cancel(const void* owner) {
    return dropWhere([owner](const Entry& e) { return e.owner == owner; });
}

size_t BackgroundWork::cancelAll() {
    return dropWhere([](const Entry&) { return true; });
}

void BackgroundWork::waitFor(const void* owner) {
    std::unique_lock lock(mMutex);
    // The job's owner stays listed until its run has returned, so a job that waits here for its
    // own owner would never wake.
    mIdle.wait(lock, [&] {
        return std::none_of(mWaiting.begin(), mWaiting.end(),
                            [owner](const Entry& e) { return e.owner == owner; }) &&
               std::find(mRunningOwners.begin(), mRunningOwners.end(), owner) ==
                   mRunningOwners.end();
    });
}

void BackgroundWork::waitForDone() {
    std::unique_lock lock(mMutex);
    mIdle.wait(lock, [&] { return mWaiting.empty() && mRunningOwners.empty(); });
}

BackgroundWork::Counts BackgroundWork::counts() const {
    std::lock_guard lock(mMutex);
    // Taken under one lock, the numbers agree: waiting, running, finished and dropped add up to
    // the jobs submitted.
    Counts c;
    c.waiting = mWaiting.size();
    c.running = mRunningOwners.size();
    c.mostRunning = mMostRunning;
    c.threads = mThreads.size();
    c.finished = mFinished;
    c.dropped = mDropped;
    return c;
}

void BackgroundWork::work() {
    // Below the threads a user waits on (drawing, playback, sound): the nice value is kept per
    // thread, and the threads a job starts (a decoder's) inherit it.
    setpriority(PRIO_PROCESS, id_t(gettid()), kBackgroundNice);
    std::unique_lock lock(mMutex);
    for (;;) {
        ++mIdleThreads;
        mWake.wait(lock, [&] { return mStop || !mWaiting.empty(); });
        --mIdleThreads;
        if (mWaiting.empty()) return;  // stopping
        // Leaving the queue and joining the running owners happen under one hold of the lock, so a
        // waiter cannot find the job in neither place.
        Entry entry = std::move(mWaiting.front());
        mWaiting.pop_front();
        mRunningOwners.push_back(entry.owner);
        mMostRunning = std::max(mMostRunning, mRunningOwners.size());
        lock.unlock();
        if (entry.job.run) entry.job.run();
        entry.job = {};  // what the job holds goes before it counts as finished
        lock.lock();
        // An owner is listed once for each of its running jobs; only one entry goes, so its other
        // jobs still count.
        mRunningOwners.erase(std::find(mRunningOwners.begin(), mRunningOwners.end(), entry.owner));
        ++mFinished;
        mIdle.notify_all();
    }
}

}  // namespace mirelo
