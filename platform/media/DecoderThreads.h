#pragma once
// The codec threads of the process's video decoders come from one budget. A project of many
// clips has many decoders open at once; each asking for threads of its own would start
// hundreds. A decoder takes its share when its codec opens and gives it back when it closes;
// once the budget is spent a decoder decodes on its caller's thread, which a playing tick runs
// side by side with the other clips' decodes anyway.
//
// The budget also counts the video decoders open, so tests and benchmarks can see that
// decoders are let go.

#include <cstdint>

namespace mirelo::media {

class DecoderThreads {
  public:
    // What one open decoder holds: how many threads its codec runs, given back when it goes.
    class Grant {
      public:
        Grant() = default;
        ~Grant();
        Grant(Grant&& other) noexcept;
        Grant& operator=(Grant&& other) noexcept;
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;

        // The codec's thread count: 1 runs it on the calling thread, more starts that many.
        int threads() const { return mThreads; }

      private:
        friend class DecoderThreads;
        void giveBack();
        int mThreads = 1;
        bool mHeld = false;
    };

    // A share of the budget for a decoder that plays: up to perDecoder() threads, fewer or
    // none once the other open decoders hold the rest.
    static Grant shared();
    // For a decoder that should run on its caller's thread alone (background work running
    // many decoders side by side, a still picture): no thread, still counted as open.
    static Grant single();

    // Threads the budget lends at most, and one decoder at most: about the cores this process
    // may run on, and all of them up to 8. A lone movie (most exports, the source viewer) then
    // decodes on every core; decoders opened while it holds them run on their callers' threads,
    // which a playing tick runs side by side.
    static int capacity();
    static int perDecoder();
    // What is out now: threads lent, and decoders open (threaded or not).
    static int threadsLent();
    static int openDecoders();

    // Tests: another capacity (0 restores the default). Decoders open keep what they have.
    static void setCapacityForTesting(int threads);
};

}  // namespace mirelo::media
