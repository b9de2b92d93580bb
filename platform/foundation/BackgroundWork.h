#pragma once
// One pool for the background work a user does not wait on frame by frame (the timeline's
// clip thumbnails, the browser's file pictures): a bounded number of threads, about one per
// core, however many requests come in at once, below the priority of the threads that draw
// and play.
//
// The newest request runs first: what the user just did, or just brought into view, matters
// more than what was asked before. An owner (any address naming what the work is for, a clip
// for instance) can move its waiting work to the front, drop it when it is no longer wanted
// (a project closing) or wait for it. Work already running is never interrupted by the pool;
// a job that can stop early checks its own flag.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelo {

class BackgroundWork {
  public:
    struct Job {
        std::function<void()> run;      // on a worker thread
        std::function<void()> dropped;  // instead of run, on the thread that dropped it
    };

    // At most `maxThreads` threads (at least one), started as work arrives.
    explicit BackgroundWork(unsigned maxThreads);
    // Drops what waits and waits for what runs.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // The process's pool, with defaultThreadCount() threads.
    static BackgroundWork& shared();
    // The cores this process may run on (at least 2).
    static unsigned defaultThreadCount();

    // Queues the job in front of everything waiting.
    void submit(const void* owner, Job job);
    // Moves the owner's waiting jobs to the front; false when none waits.
    bool promote(const void* owner);
    // Drops the owner's waiting jobs (their `dropped` runs here); how many were dropped.
    size_t cancel(const void* owner);
    // Drops every waiting job.
    size_t cancelAll();
    // Waits until no job of the owner waits or runs.
    void waitFor(const void* owner);
    // Waits until no job waits or runs.
    void waitForDone();

    struct Counts {
        size_t waiting = 0;
        size_t running = 0;
        size_t mostRunning = 0;  // the most jobs that ran at once so far
        size_t threads = 0;      // threads started so far
        uint64_t finished = 0;
        uint64_t dropped = 0;
    };
    Counts counts() const;
    unsigned maxThreads() const { return mMaxThreads; }

  private:
    struct Entry {
        const void* owner;
        Job job;
    };
    void work();
    size_t dropWhere(const std::function<bool(const Entry&)>& which);

    const unsigned mMaxThreads;
    mutable std::mutex mMutex;
    std::condition_variable mWake;  // a job waits, or the pool stops
    std::condition_variable mIdle;  // a job finished
    std::deque<Entry> mWaiting;     // the front runs next
    std::vector<const void*> mRunningOwners;
    std::vector<std::thread> mThreads;
    size_t mIdleThreads = 0;
    size_t mMostRunning = 0;
    uint64_t mFinished = 0;
    uint64_t mDropped = 0;
    bool mStop = false;
};

}  // namespace mirelo
