#pragma once
// The pictures of one playback tick, decoded side by side.
//
// While a batch is open on a thread, the clips' ticks on that thread do all their work as
// before except the writes into frame buffers: those are queued here (decoder, time, target
// buffer, box). Closing the batch runs them on a small worker pool and returns when all are
// written, so the buffers hold the same frames as after an unbatched tick. Jobs that share a
// target buffer or a decoder run one after another in the order they were queued; all others
// run in parallel. A job holds its decoder and buffer by shared ownership, so a clip or track
// that goes away during the batch does not free what a worker is writing.
//
// Without an open batch nothing is queued and a clip decodes inline. The transport opens one
// around every tick of its tracks: playback, scrubbing, stepping and an export's frames.
// Opening a batch where one is already open joins the outer one.
//
// A playing tick names the time of the next one (setNextTickTime). A clip that still shows
// then queues its decode with the movie's time at that next tick, and once the batch's
// pictures are in, those decoders read their next frames ahead on threads of their own
// (FrameDecoder::readAhead) while the tick's pictures are drawn. The tick may also name work
// the read-ahead then does on each clip's picture for the next tick (setAheadWork: the
// filter chain's colour); the next tick's buffer holds it done (MRFrameBuffer::pictureWork). A
// read-ahead holds its decoder only while it runs, writes no frame buffer, and is dropped when any
// other call reaches its decoder first; the next tick's decode of that very frame takes its
// picture, any other decode waits for a read-ahead still running and draws its own frame.

#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/MediaTypes.h"

class MRClip;
class MRFrameBuffer;
namespace mirelo::media {
class FrameDecoder;
class PictureWork;
}  // namespace mirelo::media

// Draws the decoder's frame at timeValue into box of target (a locked ARGB32 buffer), as
// planes where the buffer accepts them, and notes what the buffer now holds, with the work
// done on a picture read ahead.
mirelo::media::MediaError decodeIntoBuffer(mirelo::media::FrameDecoder& decoder, int64_t timeValue,
                                           MRFrameBuffer& target, const mirelo::media::Box& box);

class MRDecodeBatch {
  public:
    MRDecodeBatch();
    ~MRDecodeBatch();  // runs the queued jobs and waits for all of them
    MRDecodeBatch(const MRDecodeBatch&) = delete;
    MRDecodeBatch& operator=(const MRDecodeBatch&) = delete;

    // The batch open on the calling thread, or null.
    static MRDecodeBatch* current();

    // Queues the decode of the frame at timeValue into box of target (an ARGB32 buffer), and
    // with aheadTimeValue the read-ahead of the frame at that time once the batch is done,
    // which does aheadWork on its picture.
    void addDecode(std::shared_ptr<mirelo::media::FrameDecoder> decoder, int64_t timeValue,
                   std::shared_ptr<MRFrameBuffer> target, const mirelo::media::Box& box,
                   std::optional<int64_t> aheadTimeValue = std::nullopt,
                   std::shared_ptr<mirelo::media::PictureWork> aheadWork = nullptr);

    // The time (timeline seconds) of the playback's next tick, or none outside playback. Set on
    // the outer batch; read through any batch open on the thread.
    void setNextTickTime(std::optional<double> t);
    std::optional<double> nextTickTime() const;

    // The work a read-ahead does on a clip's picture for the tick at t (called on the batch's
    // thread; null: none). Set on the outer batch with the next tick's time.
    using AheadWork =
        std::function<std::shared_ptr<mirelo::media::PictureWork>(const MRClip& clip, double t)>;
    void setAheadWork(AheadWork work);
    std::shared_ptr<mirelo::media::PictureWork> aheadWorkFor(const MRClip& clip, double t) const;

    // Tests: returns once every read-ahead asked for so far has run or been dropped.
    static void waitForReadAheads();
    // Tests: read-aheads hold their decoder this long before they start on it.
    static void setReadAheadDelayForTesting(std::chrono::microseconds delay);
    // Queues a copy of a picture into target, as copyBitmapToGWorld does: a still drawn in the
    // same tick as a decode into the same buffer keeps its place in the order.
    void addCopy(const QImage& picture, std::shared_ptr<MRFrameBuffer> target);

    // Jobs queued and not yet run.
    size_t queuedJobs() const;

    // Tests: pool workers pause this long after waking, before they take work.
    static void setWorkerDelayForTesting(std::chrono::microseconds delay);

  private:
    MRDecodeBatch* mOuter = nullptr;  // the batch this one joined, or null when it is the outer
};
