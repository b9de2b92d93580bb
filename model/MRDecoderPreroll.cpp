#include "model/MRDecoderPreroll.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "model/MRDecoderWorkers.h"
#include "platform/foundation/Log.h"
#include "platform/media/FrameDecoder.h"

namespace media = mirelo::media;

namespace {

// Two threads: clips of several tracks often start close together.
MRDecoderWorkers& workers() {
    static MRDecoderWorkers pool(2);
    return pool;
}

// One thread that closes decoders: none waits behind a decoder being got ready.
MRDecoderWorkers& closers() {
    static MRDecoderWorkers pool(1);
    return pool;
}

struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

Hold& hold() {
    static Hold h;
    return h;
}

}  // namespace

void MRDecoderPreroll::request(std::shared_ptr<media::FrameDecoder> decoder, int64_t timeValue) {
    if (!decoder) return;
    std::vector<MRDecoderWorkers::Item> items;
    items.push_back({decoder, [timeValue](media::FrameDecoder& d) {
                         const media::MediaError error = d.prepareAt(timeValue);
                         if (error != media::MediaError::None &&
                             error != media::MediaError::NoPicture)
                             mirelo::logf("preroll: %s", media::describe(error));
                     }});
    // With no thread to run it, the clip's first tick positions the decoder itself.
    workers().add(items);
}

void MRDecoderPreroll::letGo(std::shared_ptr<media::FrameDecoder> decoder) {
    if (!decoder) return;
    std::vector<MRDecoderWorkers::Item> items;
    // The work holds the decoder, and lets it go once done, on the pool's thread.
    items.push_back({decoder, [kept = decoder](media::FrameDecoder&) {
                         Hold& h = hold();
                         std::unique_lock lock(h.mutex);
                         h.released.wait(lock, [&] { return !h.held; });
                     }});
    decoder.reset();
    // With no thread to run it, the items (and the decoder) go here.
    closers().add(items);
}

void MRDecoderPreroll::waitUntilIdle() {
    workers().waitUntilIdle();
    closers().waitUntilIdle();
}

void MRDecoderPreroll::holdLettingGoForTesting(bool held) {
    Hold& h = hold();
    {
        std::lock_guard lock(h.mutex);
        h.held = held;
    }
    h.released.notify_all();
}
