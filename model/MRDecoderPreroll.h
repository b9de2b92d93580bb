#pragma once
// Decoders got ready ahead of their clips. Opening a movie's file and seeking to a clip's in
// point costs tens of decoded frames; done in the tick where the clip starts, it makes that
// tick (and every track's picture in it) late. Playback asks for it a little before a clip
// starts instead, and a thread of this pool opens the decoder and positions it there, so the
// clip's first tick decodes on from a frame already in.
//
// A request waiting its turn does not keep its decoder: one its movie let go meanwhile is
// skipped. While the request runs it holds the decoder, so a clip or movie that lets go then
// does not free what the pool is working on. The decoder serialises its own calls,
// so a tick that reaches the clip before its request is done waits for it and goes on from
// there.

#include <cstdint>
#include <memory>

namespace mirelo::media {
class FrameDecoder;
}

class MRDecoderPreroll {
  public:
    // Queues the opening and positioning of decoder at timeValue (its movie's units).
    static void request(std::shared_ptr<mirelo::media::FrameDecoder> decoder, int64_t timeValue);

    // Tests: returns once every request made so far is done.
    static void waitUntilIdle();
};
