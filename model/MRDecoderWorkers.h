#pragma once
// A few threads that do work on decoders off the playback tick: getting a clip's decoder
// ready before the clip starts, reading the next tick's frame while this one is drawn.
//
// Work waiting its turn does not keep its decoder: one let go meanwhile is skipped. While the
// work runs it holds the decoder, so a clip or movie that lets go then frees nothing a thread
// is using. The decoder serialises its own calls.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelo::media {
class FrameDecoder;
}

class MRDecoderWorkers {
  public:
    using Work = std::function<void(mirelo::media::FrameDecoder&)>;
    struct Item {
        std::weak_ptr<mirelo::media::FrameDecoder> decoder;
        Work work;
    };

    // The threads start with the first work added.
    explicit MRDecoderWorkers(unsigned threads);
    ~MRDecoderWorkers();  // drops the work not yet started, waits for the rest
    MRDecoderWorkers(const MRDecoderWorkers&) = delete;
    MRDecoderWorkers& operator=(const MRDecoderWorkers&) = delete;

    // Queues the items and empties the vector; false (the items kept) when no thread could be
    // started: the caller's own tick then does the work.
    bool add(std::vector<Item>& items);

    // Returns once every item queued so far is done.
    void waitUntilIdle();

  private:
    void startWorkers();  // under mMutex
    void work();

    const unsigned mThreadCount;
    std::mutex mMutex;
    std::condition_variable mWake, mIdle;
    std::deque<Item> mQueue;
    std::vector<std::thread> mThreads;
    int mBusy = 0;
    bool mStop = false;
    bool mStartFailed = false;
};
