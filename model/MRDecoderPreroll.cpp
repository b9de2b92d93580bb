#include "model/MRDecoderPreroll.h"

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

void MRDecoderPreroll::waitUntilIdle() {
    workers().waitUntilIdle();
}
