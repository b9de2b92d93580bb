#pragma once
// The codec threads of the process's video decoders come from one budget. A project of many
// clips has many decoders open at once; each asking for threads of its own would start
// hundreds. A decoder takes its share when its codec opens and gives it back when it closes;
// once the budget is spent a decoder decodes on its caller's thread, a whole picture at a time.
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

    // Threads one decoder takes at most: one more than the cores this process may run on (up
    // to 8 cores), so a lone movie (most exports, the source viewer) decodes on every core while
    // its caller takes each frame; on one core, none. The budget lends four times that: the
    // layers of a playing tick each decode on threads of their own, frames decoding ahead while
    // the last one is drawn. A decoder left on its caller's thread decodes every frame a tick
    // passes through on one core, and the whole tick waits for it (a late tick has more frames
    // to pass through, so playback falls further behind); so would a track's next clip, opened
    // ahead of its cut, for as long as it plays. Idle codec threads cost no processor time.
    static int capacity();
    static int perDecoder();
    // What is out now: threads lent, and decoders open (threaded or not).
    static int threadsLent();
    static int openDecoders();

    // Tests: another capacity (0 restores the default). Decoders open keep what they have.
    static void setCapacityForTesting(int threads);
};

}  // namespace mirelo::media
