#pragma once
// A few threads the whole process shares for work cut into independent parts (the rows of a
// picture being converted, or blurred before its upload by the renderer's clip pictures).
//
// run() hands the parts to the pool's threads, works on them itself too, and returns once
// every part is done: what the parts wrote is then visible to the caller. Any number of
// threads may call it at once; their parts are served in the order they came. The pool's
// threads are started with the first call that has more than one part, and live until the
// process exits, so no call ever pays for starting a thread.

#include <functional>

namespace mirelo::media {

class SlicePool {
  public:
    // The pool every decoder uses: one thread fewer than the cores the process may run on
    // (the caller is the last), at least none.
    static SlicePool& shared();

    explicit SlicePool(int threads);
    ~SlicePool();
    SlicePool(const SlicePool&) = delete;
    SlicePool& operator=(const SlicePool&) = delete;

    // Runs part(i) for every i in [0, parts), on the pool's threads and the caller's.
    void run(int parts, const std::function<void(int)>& part);

    // The threads a call can use at most, the caller's included.
    int width() const { return mThreads + 1; }

  private:
    struct Batch;
    struct State;
    void serve();
    const int mThreads;
    State* mState;
};

}  // namespace mirelo::media
