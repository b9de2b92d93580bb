#pragma once
// The screen-movie record of a kind-6 clip, and the drawing of a recording's time slots into
// the 16-bit frame buffers the renderer shows.
//
// A slot's picture is built incrementally: each slot lays the images recorded during it over
// whatever the buffer holds, so a buffer is right only when its slots were drawn in order from
// one that starts with a whole frame. Every buffer therefore keeps its own drawing state (the
// slot it shows, and for bundles without "v15" the pointer drawn over it with the pixels
// under it): two screen movies, or one movie's main and auxiliary buffers, never disturb each
// other.
//
// Pixels land as 1-5-5-5 (blue 0-4, green 5-9, red 10-14, bit 15 alpha) in the processor's
// byte order, the one 16-bit format the renderer uploads. Bundles with "v15" store exactly
// that; older bundles store 5-6-5 without alpha, which is converted as it is drawn.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QImage>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "recorder/bundle/KapBundle.h"
#include "recorder/bundle/KapIndex.h"

inline constexpr int kMRKapPointerSide = 24;

// What drawing into one buffer leaves for the next slot drawn into it.
struct MRKapTargetState {
    int64_t lastSlot = -1;  // the slot the buffer shows, -1 before the first
    // Whether it shows that slot's whole picture: drawn in order from a slot that starts with
    // a whole frame. A slot drawn alone after a jump holds only that slot's changes.
    bool exact = false;
    // Bundles without "v15": where the pointer was drawn (its top-left in buffer pixels) and
    // the pixels it covers, so the next slot can put them back before it draws.
    bool pointerDrawn = false;
    int pointerX = 0;
    int pointerY = 0;
    std::array<uint16_t, kMRKapPointerSide * kMRKapPointerSide> background{};
};

// The shape of the pointer an old bundle records, by the hot spot in its pointer line.
enum class MRKapPointerShape { Arrow, IBeam, PointingHand };
MRKapPointerShape MRKapPointerShapeOf(float hotSpotX, float hotSpotY);
// The pointer pictures: our own art, drawn in code, 24 by 24 with straight alpha (ARGB32).
QImage MRKapPointerImage(MRKapPointerShape shape);

// What one pass over a slot did.
enum class MRKapPassResult {
    Drawn,        // its images (or nothing new) are in the buffer, pointer included
    MissingFile,  // an image file is missing; drawing stopped there (logged)
};

// Draws slot k (1-based, already offset for "v15" bundles) of a recording into a 16-bit
// buffer, scaled from the recording's size to the buffer's. Every rectangle is checked
// against the recording and every write clipped to the buffer.
MRKapPassResult MRKapDrawSlot(const mirelo::kap::KapIndex& index,
                              const mirelo::kap::KapBundle& bundle, bool currentFormat, int64_t k,
                              MRFrameBuffer& target, MRKapTargetState& state);

// Whether slot k starts with a whole frame (a whole-frame first image, or a key image).
bool MRKapSlotStartsWholeFrame(const mirelo::kap::KapIndex& index,
                               const mirelo::kap::KapBundle& bundle, int64_t k);

// The slot from which a buffer can be rebuilt up to slot `to`: the last slot at or before it
// that starts with a whole frame (a whole-frame first image, or a key image). Nothing when
// none does.
std::optional<int64_t> MRKapWholeFrameSlotBefore(const mirelo::kap::KapIndex& index,
                                                 const mirelo::kap::KapBundle& bundle, int64_t to);

// Rebuilds exact frames after a jump, off the main thread, for one clip. Requests are served
// one at a time on one thread; a newer request supersedes an older one still waiting or
// drawing. A job gets its request number and the number of the newest request, and stops
// when they differ.
class MRKapCompletionWorker {
  public:
    using Job = std::function<void(uint64_t generation, const std::atomic<uint64_t>& newest)>;

    MRKapCompletionWorker() = default;
    ~MRKapCompletionWorker();  // stops the job at work at its next check and joins
    MRKapCompletionWorker(const MRKapCompletionWorker&) = delete;
    MRKapCompletionWorker& operator=(const MRKapCompletionWorker&) = delete;

    // Queues a job in place of any waiting one; answers its request number.
    uint64_t submit(std::function<Job(uint64_t generation)> makeJob);
    uint64_t newest() const { return mNewest.load(); }
    // Makes every request older than now obsolete (the buffers they aimed at went away).
    void supersede() { mNewest.fetch_add(1); }
    // Waits until no job waits or runs (tests, quitting).
    void waitUntilIdle();

  private:
    void run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::optional<std::pair<uint64_t, Job>> mPending;
    bool mBusy = false;
    bool mStop = false;
    std::atomic<uint64_t> mNewest{0};
    std::thread mThread;
};

// The screen-movie record: one per kind-6 clip, owned by the clip.
struct _MRkapRecord {
    uint32_t width = 0;  // recording size in pixels, from the first rectangle
    uint32_t height = 0;
    float duration = 0;    // recorded length in seconds
    std::string path;      // the bundle, or "offline" while it is missing
    uint32_t segment = 0;  // active in/out pair, from 1

    // The index as last read: rectangles, slot keys, pointer lines. Never changed once made,
    // so a worker can keep drawing from it while a reload installs a new one.
    std::shared_ptr<const mirelo::kap::KapIndex> index;

    uint32_t rectCount() const { return index ? index->imageCount() : 0; }
    uint32_t slotCount() const { return index ? index->slotCount() : 0; }  // keys[0]
    uint32_t cursorCount() const {
        return index ? static_cast<uint32_t>(index->pointers().size()) : 0;
    }

    // The 16-bit frame buffers playback preparation makes for the clip (RGB555, the fitted
    // size), and their drawing states. Empty while playback is not prepared.
    std::shared_ptr<MRFrameBuffer> gWorld;
    std::shared_ptr<MRFrameBuffer> auxGWorld;
    MRKapTargetState gWorldState;
    MRKapTargetState auxGWorldState;

    // Installs (or, with nulls, disposes of) the frame buffers; their states start afresh and
    // any completion still at work for the old ones is dropped.
    void setFrameBuffers(std::shared_ptr<MRFrameBuffer> main, std::shared_ptr<MRFrameBuffer> aux);

    std::shared_ptr<MRKapCompletionWorker> worker;  // made at the first completion
    bool unlinkAlertPending = false;                // one "Unlink problem" alert at a time
};

// How clip playback reaches this reader for kind-6 clips: the record's buffers made at the
// fitted size when playback is prepared, a slot drawn per tick, the worker after a scrub.
MRClip::ScreenMovieHooks MRKapPlaybackHooks();
