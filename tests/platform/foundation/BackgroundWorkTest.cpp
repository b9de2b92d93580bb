// The background pool: never more threads than its bound however much work comes, the newest
// request first, work in view moved ahead, and dropped work never run. Jobs are held on a gate
// the test opens, so every check counts what ran rather than timing it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/foundation/BackgroundWork.h"

using mirelo::BackgroundWork;

namespace {

// Jobs wait here until the test opens it.
class Gate {
  public:
    void wait() {
        std::unique_lock lock(mMutex);
        ++mWaiting;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mOpen; });
        --mWaiting;
    }
    void open() {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    // Until `n` jobs wait at the gate.
    void awaitWaiting(int n) {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mWaiting >= n; });
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mWaiting = 0;
    bool mOpen = false;
};

// The order in which jobs ran, by number.
struct Ran {
    std::mutex mutex;
    std::vector<int> order;
    void add(int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    }
};

}  // namespace

TEST(BackgroundWork, FiftyRequestsRunOnTheBoundedThreads) {
    BackgroundWork pool(4);
    Gate gate;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        pool.submit(&ran, {[&] {
                               gate.wait();
                               ++ran;
                           },
                           {}});
    gate.awaitWaiting(4);
    BackgroundWork::Counts c = pool.counts();
    EXPECT_EQ(c.threads, 4u);
    EXPECT_EQ(c.running, 4u);
    EXPECT_EQ(c.waiting, 46u);
    gate.open();
    pool.waitForDone();
    c = pool.counts();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(c.threads, 4u);
    EXPECT_EQ(c.mostRunning, 4u);
    EXPECT_EQ(c.finished, 50u);
}

TEST(BackgroundWork, NewestFirstAndWorkInViewAhead) {
    BackgroundWork pool(1);
    Gate gate;
    Ran ran;
    int owners[6];
    pool.submit(nullptr, {[&] { gate.wait(); }, {}});  // holds the only thread
    gate.awaitWaiting(1);
    for (int i = 0; i < 6; ++i) pool.submit(&owners[i], {[&ran, i] { ran.add(i); }, {}});
    EXPECT_TRUE(pool.promote(&owners[1]));  // scrolled into view
    EXPECT_FALSE(pool.promote(&ran));       // nothing of it waits
    gate.open();
    pool.waitForDone();
    EXPECT_EQ(ran.order, (std::vector<int>{1, 5, 4, 3, 2, 0}));
}

TEST(BackgroundWork, DroppedWorkNeverRuns) {
    BackgroundWork pool(2);
    Gate gate;
    std::atomic<int> ranClosing{0}, ranOther{0}, dropped{0};
    int closing = 0, other = 0;
    for (int i = 0; i < 2; ++i) pool.submit(&other, {[&] { gate.wait(); }, {}});
    gate.awaitWaiting(2);
    for (int i = 0; i < 20; ++i) {
        pool.submit(&closing, {[&] { ++ranClosing; }, [&] { ++dropped; }});
        pool.submit(&other, {[&] { ++ranOther; }, [&] { ++dropped; }});
    }
    EXPECT_EQ(pool.cancel(&closing), 20u);
    EXPECT_EQ(dropped.load(), 20);
    gate.open();
    pool.waitFor(&other);
    EXPECT_EQ(ranClosing.load(), 0);
    EXPECT_EQ(ranOther.load(), 20);
    EXPECT_EQ(pool.counts().dropped, 20u);
}

TEST(BackgroundWork, DestroyedPoolDropsWhatWaitsAndFinishesWhatRuns) {
    std::atomic<int> ran{0}, dropped{0};
    Gate gate;
    {
        BackgroundWork pool(1);
        pool.submit(nullptr, {[&] {
                                  gate.wait();
                                  ++ran;
                              },
                              {}});
        gate.awaitWaiting(1);
        for (int i = 0; i < 5; ++i) pool.submit(nullptr, {[&] { ++ran; }, [&] { ++dropped; }});
        gate.open();
    }
    EXPECT_EQ(ran.load() + dropped.load(), 6);
    EXPECT_GE(ran.load(), 1);
}

TEST(BackgroundWork, TheSharedPoolHasAboutOneThreadPerCore) {
    EXPECT_GE(BackgroundWork::defaultThreadCount(), 2u);
    EXPECT_EQ(BackgroundWork::shared().maxThreads(), BackgroundWork::defaultThreadCount());
}
