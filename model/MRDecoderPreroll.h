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
// there. Decoders are closed off the ticking thread too, once their clips are past (letGo).

#include <cstdint>
#include <memory>

namespace mirelo::media {
class FrameDecoder;
}

class MRDecoderPreroll {
  public:
    // Queues the opening and positioning of decoder at timeValue (its movie's units).
    static void request(std::shared_ptr<mirelo::media::FrameDecoder> decoder, int64_t timeValue);

    // Lets the decoder go on a thread of its own and returns at once: closing its file and
    // codec, and ending the codec's threads, takes milliseconds, which the tick that passes a
    // clip's end would otherwise wait for. Whoever else holds it (a decode, a read-ahead)
    // keeps it until done.
    static void letGo(std::shared_ptr<mirelo::media::FrameDecoder> decoder);

    // Tests: returns once every request made so far is done, and every decoder let go is gone.
    static void waitUntilIdle();
    // Tests: while held, decoders let go wait on their thread, still open.
    static void holdLettingGoForTesting(bool held);
};
