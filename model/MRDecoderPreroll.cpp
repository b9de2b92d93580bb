#include "model/MRDecoderPreroll.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/media/FrameDecoder.h"

namespace media = mirelo::media;

namespace {

class Pool {
  public:
    static Pool& shared() {
        static Pool pool;
        return pool;
    }

    void add(std::shared_ptr<media::FrameDecoder> decoder, int64_t timeValue) {
        {
            std::lock_guard lock(mMutex);
            if (mStop) return;
            startWorkers();
            if (mThreads.empty()) {
                // No thread to run it: the clip's first tick positions the decoder itself.
                return;
            }
            mQueue.push_back({decoder, timeValue});
        }
        mWake.notify_one();
    }

    void waitUntilIdle() {
        std::unique_lock lock(mMutex);
        mIdle.wait(lock, [&] { return mQueue.empty() && mBusy == 0; });
    }

    ~Pool() {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
            mQueue.clear();
        }
        mWake.notify_all();
        for (std::thread& t : mThreads) t.join();
    }

  private:
    // A decoder its movie let go before its turn came is not opened for nothing.
    struct Request {
        std::weak_ptr<media::FrameDecoder> decoder;
        int64_t timeValue = 0;
    };

    Pool() = default;

    // Under mMutex. Two threads: clips of several tracks often start close together.
    void startWorkers() {
        if (!mThreads.empty() || mStartFailed) return;
        try {
            for (int i = 0; i < 2; ++i) mThreads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            mStartFailed = mThreads.empty();
        }
    }

    void work() {
        std::unique_lock lock(mMutex);
        for (;;) {
            mWake.wait(lock, [&] { return mStop || !mQueue.empty(); });
            if (mStop) return;
            Request request = std::move(mQueue.front());
            mQueue.pop_front();
            ++mBusy;
            lock.unlock();
            if (std::shared_ptr<media::FrameDecoder> decoder = request.decoder.lock()) {
                const media::MediaError error = decoder->prepareAt(request.timeValue);
                if (error != media::MediaError::None && error != media::MediaError::NoPicture)
                    mirelo::logf("preroll: %s", media::describe(error));
                decoder.reset();  // may be the last holder and close the file: outside the lock
            }
            lock.lock();
            --mBusy;
            if (mQueue.empty() && mBusy == 0) mIdle.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake, mIdle;
    std::deque<Request> mQueue;
    std::vector<std::thread> mThreads;
    int mBusy = 0;
    bool mStop = false;
    bool mStartFailed = false;
};

}  // namespace

void MRDecoderPreroll::request(std::shared_ptr<media::FrameDecoder> decoder, int64_t timeValue) {
    if (decoder) Pool::shared().add(std::move(decoder), timeValue);
}

void MRDecoderPreroll::waitUntilIdle() {
    Pool::shared().waitUntilIdle();
}
