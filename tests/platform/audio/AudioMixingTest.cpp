// The mixer's parts without a sound server: ring, rate change, voices, offline mix.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "TestSources.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/AudioRing.h"
#include "platform/audio/OfflineMix.h"
#include "platform/audio/RateConverter.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

// Collects everything the converter yields as interleaved stereo, so n frames are n * 2 floats.
// The loop ends when a read returns 0 frames; a converter at rate 0 keeps filling its buffer, so
// it must not be passed here.
std::vector<float> readAll(RateConverter& converter, size_t chunk) {
    std::vector<float> out;
    std::vector<float> buffer(chunk * 2);
    for (size_t n; (n = converter.read(buffer.data(), chunk)) > 0;)
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    return out;
}

// Polls from the calling thread every 2 ms. The predicate runs at least once and is not called
// again after it returns true, so callers may mix audio inside it and then inspect the buffer of
// the very call that succeeded.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(AudioRing, KeepsOrderAcrossTheWrap) {
    AudioRing ring(6);  // rounds up to 8 frames
    ASSERT_EQ(ring.capacityFrames(), 8u);
    float value = 0, expected = 0;
    // Each round moves the ring position by 5 of 8 frames. As 5 and 8 share no factor, eight
    // rounds start at every offset, and those starting at 4 to 7 cross the wrap.
    for (int round = 0; round < 20; ++round) {
        std::vector<float> in(10);
        for (float& f : in) f = value++;
        EXPECT_EQ(ring.write(in.data(), 5), 5u);
        EXPECT_EQ(ring.writableFrames(), 3u);
        // A write of no frames must be accepted and change nothing; its pointer, one past the end
        // of the input, is not to be read.
        EXPECT_EQ(ring.write(in.data() + 10, 0), 0u);
        std::vector<float> out(10);
        EXPECT_EQ(ring.read(out.data(), 8), 5u);
        for (float f : out) EXPECT_EQ(f, expected++);
    }
}

TEST(AudioRing, RefusesWhatDoesNotFit) {
    AudioRing ring(4);
    std::vector<float> in(20, 1.0f), out(20);
    // A write takes as much as fits and reports it: 4 of the 10 frames here. The caller has to
    // offer the rest again.
    EXPECT_EQ(ring.write(in.data(), 10), 4u);
    EXPECT_EQ(ring.readableFrames(), 4u);
    EXPECT_EQ(ring.read(out.data(), 10), 4u);
    EXPECT_EQ(ring.read(out.data(), 10), 0u);
}

TEST(AudioRing, OneWriterOneReaderOnTwoThreadsSeeEveryFrameOnce) {
    AudioRing ring(64);
    // Below 2^24, so every frame number is exact as a float and can be compared with ==.
    constexpr size_t kFrames = 200000;
    std::thread writer([&] {
        float buffer[2 * 37];
        for (size_t next = 0; next < kFrames;) {
            const size_t n = std::min<size_t>(37, kFrames - next);
            for (size_t i = 0; i < n; ++i) buffer[i * 2] = buffer[i * 2 + 1] = float(next + i);
            // The ring may take only part of a block, or nothing while it is full, so the writer
            // goes on from the first frame not yet accepted. Blocks of 37 against reads of 50 in a
            // ring of 64 make partial transfers and wraps common.
            size_t done = 0;
            while (done < n) done += ring.write(buffer + done * 2, n - done);
            next += n;
        }
    });
    size_t expected = 0;
    bool inOrder = true;
    float buffer[2 * 50];
    while (expected < kFrames) {
        const size_t n = ring.read(buffer, 50);
        // The count rises even on a mismatch, so the reader drains all frames and the writer can
        // finish and be joined. One wrong sample clears the flag for good.
        for (size_t i = 0; i < n; ++i, ++expected)
            inOrder =
                inOrder && buffer[i * 2] == float(expected) && buffer[i * 2 + 1] == float(expected);
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.readableFrames(), 0u);
}

TEST(RateConverter, TakesTheSourceFramesTheRateAsksFor) {
    struct Case {
        double rate;
        size_t sourceFrames;
        std::vector<float> firstLeft;
        size_t outputFrames;
    };
    // Output positions are i * |rate| and stop at the last source frame, which gives
    // floor((sourceFrames - 1) / |rate|) + 1 frames. For 9 frames at 1.5: 8 / 1.5 = 5.33, so 6
    // frames, the last at position 7.5. Positions between two frames are interpolated linearly,
    // hence 0.5 at rate 0.5.
    const Case cases[] = {
        {1.0, 10000, {0, 1, 2, 3, 4}, 10000},       {2.0, 10000, {0, 2, 4, 6, 8}, 5000},
        {-2.0, 10000, {0, 2, 4, 6, 8}, 5000},  // sound runs forward at |rate|
        {0.5, 10000, {0, 0.5f, 1, 1.5f, 2}, 19999}, {1.5, 9, {0, 1.5f, 3, 4.5f, 6}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // The read size must not show in the result: the fractional position has to carry over
        // from one read to the next, even when frames are pulled one by one.
        for (size_t chunk : {1u, 7u, 4096u, 10000u}) {
            RateConverter converter(std::make_shared<RampSource>(c.sourceFrames), c.rate);
            const std::vector<float> out = readAll(converter, chunk);
            ASSERT_EQ(out.size() / 2, c.outputFrames) << "chunk " << chunk;
            for (size_t i = 0; i < c.firstLeft.size(); ++i) {
                EXPECT_FLOAT_EQ(out[i * 2], c.firstLeft[i]);
                EXPECT_FLOAT_EQ(out[i * 2 + 1], -c.firstLeft[i]);
            }
            // Never runs past the last source frame.
            EXPECT_LE(out[out.size() - 2], float(c.sourceFrames - 1));
            EXPECT_TRUE(converter.atEnd());
        }
    }
}

TEST(RateConverter, RateZeroIsSilenceThatNeverEnds) {
    // NaN is treated like rate 0. The buffer starts at 1.0, so the test passes only if the
    // converter really writes zeros and doesn't just report 100 frames.
    for (double rate : {0.0, std::nan("")}) {
        auto source = std::make_shared<RampSource>(10);
        RateConverter converter(source, rate);
        std::vector<float> out(200, 1.0f);
        EXPECT_EQ(converter.read(out.data(), 100), 100u);
        EXPECT_EQ(rms(out), 0.0);
        EXPECT_FALSE(converter.atEnd());
    }
}

TEST(AudioMixer, MixesVoicesAtTheirGainsAndEndsThemWhenTheSourceRunsOut) {
    AudioMixer mixer;
    // Voice a gives i / 2000 at its frame i; voice b, at rate 2, gives 2i / 4000. Over their whole
    // length the sum stays below 0.75, clear of the level where the mix would limit it.
    auto a = mixer.startVoice(std::make_shared<RampSource>(1000), 0.0, 1.0, 1.0f / 2000);
    auto b = mixer.startVoice(std::make_shared<RampSource>(1000), 0.0, 2.0, 1.0f / 4000);
    // Each voice joins the mix once the worker has decoded it; the mixer itself never waits.
    std::vector<float> out(2 * 100);
    ASSERT_TRUE(eventually([&] {
        mixer.mix(out.data(), 1);
        return a->framesPlayed() > 0 && b->framesPlayed() > 0;
    }));
    // The voices may join at different moments, so one can be some frames ahead. The expected sum
    // therefore uses each voice's own count.
    const uint64_t pa = a->framesPlayed(), pb = b->framesPlayed();
    mixer.mix(out.data(), 100);
    for (size_t i = 0; i < 100; ++i) {
        const float expected = float(pa + i) / 2000 + float(2 * (pb + i)) / 4000;
        EXPECT_FLOAT_EQ(out[i * 2], expected);
        EXPECT_FLOAT_EQ(out[i * 2 + 1], -expected);
    }
    EXPECT_FALSE(a->isFinished());
    std::vector<float> rest(2 * 2000);
    // 2000 frames is more than either voice has left, so this single mix runs both out. Played
    // frames are counted at the output: b has 1000 source frames but plays only 500 at rate 2.
    mixer.mix(rest.data(), 2000);
    EXPECT_TRUE(a->isFinished());
    EXPECT_TRUE(b->isFinished());
    EXPECT_EQ(a->framesPlayed(), 1000u);
    EXPECT_EQ(b->framesPlayed(), 500u);
    // Removal from the mixer may come later than the finished state, so it is polled for.
    EXPECT_TRUE(eventually([&] { return mixer.voiceCount() == 0; }));
}

TEST(AudioMixer, AVoiceStoppedBeforeItWasHeardEndsAtOnce) {
    AudioMixer mixer;
    auto source = std::make_shared<GatedSource>(0.25f);
    auto voice = mixer.startVoice(source, 0.0, 1.0, 1.0f);
    // Makes sure the worker is already inside the decoder, so that the stop comes while a read is
    // under way.
    source->waitUntilReading();
    voice->stop();
    // No mix has run since the stop: with nothing heard there is nothing to fade, and the voice
    // can't depend on the output to finish it.
    EXPECT_TRUE(voice->isFinished());
    // Lets the pending read complete. What it delivers belongs to a stopped voice and must not
    // reach the mix or the played count.
    source->open();
    std::vector<float> out(2 * 512);
    for (int i = 0; i < 5; ++i) mixer.mix(out.data(), 512);
    EXPECT_EQ(rms(leftChannel(out)), 0.0);
    EXPECT_EQ(voice->framesPlayed(), 0u);
    EXPECT_TRUE(eventually([&] { return mixer.voiceCount() == 0; }));
}

TEST(AudioMixer, NeverWaitsForASlowSource) {
    AudioMixer mixer;
    auto source = std::make_shared<GatedSource>(0.25f);
    auto voice = mixer.startVoice(source, 0.0, 1.0, 1.0f);
    source->waitUntilReading();
    // The worker is stuck in the decoder; mixing must still return, with silence.
    std::vector<float> out(2 * 256, 1.0f);
    for (int i = 0; i < 10; ++i) mixer.mix(out.data(), 256);
    EXPECT_EQ(rms(leftChannel(out)), 0.0);
    // Silence mixed while waiting for the decoder is not counted as played.
    EXPECT_EQ(voice->framesPlayed(), 0u);
    source->open();
    ASSERT_TRUE(eventually([&] {
        mixer.mix(out.data(), 256);
        return voice->framesPlayed() > 0;
    }));
    mixer.mix(out.data(), 256);
    EXPECT_FLOAT_EQ(out[0], 0.25f);

    // Volume changes glide over a few milliseconds, then hold.
    voice->setVolume(0.0f);
    std::vector<float> glide(2 * 1024);
    mixer.mix(glide.data(), 1024);
    // The first sample has already left 0.25 but not reached 0, so the glide begins with the chunk
    // and doesn't jump. 1024 frames are about 21 ms, long enough for the last sample to show the
    // settled volume.
    EXPECT_GT(glide[0], 0.0f);
    EXPECT_LT(glide[0], 0.25f);
    EXPECT_EQ(glide[2 * 1023], 0.0f);
    voice->setVolume(2.0f);
    mixer.mix(glide.data(), 1024);
    // Volume may exceed 1: 0.25 * 2 = 0.5.
    EXPECT_FLOAT_EQ(glide[2 * 1023], 0.5f);
    EXPECT_EQ(voice->volume(), 2.0f);

    // A stop fades out and ends the voice.
    voice->stop();
    mixer.mix(glide.data(), 1024);
    EXPECT_EQ(glide[2 * 1023], 0.0f);
    EXPECT_TRUE(voice->isFinished());
    // Once finished, a voice adds no sound and its played count stands still, however often the
    // mixer is called.
    const uint64_t played = voice->framesPlayed();
    mixer.mix(glide.data(), 1024);
    EXPECT_EQ(voice->framesPlayed(), played);
    EXPECT_EQ(rms(leftChannel(glide)), 0.0);
}

TEST(AudioMixer, StartsAtTheGivenPositionOfTheSource) {
    struct Case {
        double startSeconds;
        float firstFrame;
    };
    // Positions are in seconds of the source: 0.5 s is frame 24000. A negative start is taken as
    // 0.
    for (const Case c : {Case{0.5, 24000}, Case{-3.0, 0}, Case{0.0, 0}}) {
        SCOPED_TRACE(c.startSeconds);
        AudioMixer mixer;
        auto voice = mixer.startVoice(std::make_shared<RampSource>(96000), c.startSeconds, 1.0,
                                      1.0f / 48000);
        std::vector<float> out(2);
        ASSERT_TRUE(eventually([&] {
            // One frame per call, so when the wait ends the buffer holds the voice's very first
            // frame. The 4096 mixed next are then its frames 1 to 4096.
            mixer.mix(out.data(), 1);
            return voice->framesPlayed() > 0;
        }));
        EXPECT_FLOAT_EQ(out[0], c.firstFrame / 48000);
        std::vector<float> more(2 * 4096);
        mixer.mix(more.data(), 4096);
        EXPECT_FLOAT_EQ(more[2 * 4095], (c.firstFrame + 4096) / 48000);
    }
}

namespace {

using Clock = AudioVoice::Clock;

// A gain that keeps a RampSource's frames exact and below 1 (where the mix holds them).
constexpr float kRampGain = 1.0f / 1048576;

// Where the output placed a voice of RampSource frames from 0.5 s on (frame i of the voice: the
// value 24000 + i, at kRampGain) in the first chunk it was heard in: the voice's frame at the
// chunk's first sample, and the frames due when the mix began and ended.
struct Placement {
    // Negative if the voice began partway through the chunk: frame 0 at sample 200 gives -200.
    int64_t frameAtChunkStart = 0;
    int64_t dueFrom = 0, dueTo = 0;
    bool heard = false;
};

// Voice frame due at a moment, at 48000 frames a second. It rounds down, not toward zero, so a
// moment just before dueAt gives -1 and not 0.
int64_t frameDue(Clock::time_point dueAt, Clock::time_point when) {
    return int64_t(std::floor(std::chrono::duration<double>(when - dueAt).count() * 48000));
}

// Mixes 10-ms chunks, as an output would take them, until the voice is heard again.
Placement mixUntilHeard(AudioMixer& mixer, const AudioVoice& voice, Clock::time_point dueAt) {
    constexpr size_t kChunk = 480;
    std::vector<float> chunk(2 * kChunk);
    // Sound is detected by this count moving on, so the function works again for a voice that was
    // already heard, as after a stall.
    const uint64_t before = voice.framesPlayed();
    Placement p;
    eventually([&] {
        // The mixer takes its own time somewhere inside the call, so readings before and after it
        // bound the frame it may have chosen.
        const Clock::time_point from = Clock::now();
        mixer.mix(chunk.data(), kChunk);
        const Clock::time_point to = Clock::now();
        if (voice.framesPlayed() == before) return false;
        for (size_t k = 0; k < kChunk; ++k) {
            // The voice starts at source frame 24000, so none of its samples is zero; a zero means
            // it is not sounding yet.
            if (chunk[2 * k] == 0.0f) continue;
            // The gain is a power of two, so dividing by it restores the exact frame number. A
            // value of 24103 * kRampGain at sample 3 is voice frame 103, which puts frame 100 at
            // the chunk's start.
            const int64_t frame = std::llround(double(chunk[2 * k] / kRampGain)) - 24000;
            p = {frame - int64_t(k), frameDue(dueAt, from), frameDue(dueAt, to), true};
            break;
        }
        return true;
    });
    // After a timeout heard is still false, so callers must check it before using the numbers.
    return p;
}

}  // namespace

TEST(AudioMixer, AVoiceOnTheWallClockPlaysTheFrameDueWhenTheOutputTakesIt) {
    struct Case {
        const char* name;
        double dueInSeconds;  // from when the voice starts
    };
    // A second past is more than the ring holds: the voice decodes again from the frame due.
    for (const Case c : {Case{"due a moment ago", -0.2}, Case{"due two seconds ago", -2.0},
                         Case{"due in a moment", 0.3}}) {
        SCOPED_TRACE(c.name);
        AudioMixer mixer;
        // The moment at which voice frame 0, half a second into the source, is due. The 10 s
        // source outlasts the longest delay and both stalls together.
        const Clock::time_point dueAt =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(c.dueInSeconds));
        auto voice =
            mixer.startVoice(std::make_shared<RampSource>(48000 * 10), 0.5, 1.0, kRampGain, dueAt);
        Placement p = mixUntilHeard(mixer, *voice, dueAt);
        ASSERT_TRUE(p.heard);
        // The one-frame margin allows for rounding the due time to whole frames.
        EXPECT_GE(p.frameAtChunkStart, p.dueFrom - 1);
        EXPECT_LE(p.frameAtChunkStart, p.dueTo + 1);

        // Heard, it goes on frame after frame while the output keeps up (a tenth of a second
        // late is still keeping up)...
        std::vector<float> next(2 * 480);
        mixer.mix(next.data(), 480);
        const int64_t expected = p.frameAtChunkStart + 480;
        // 4800 frames are a tenth of a second. If the test machine itself fell further behind, the
        // voice may rightly have jumped, so the exact check is skipped.
        if (frameDue(dueAt, Clock::now()) - expected < 4800) {
            EXPECT_EQ(next[0], float(24000 + expected) * kRampGain);
        }
        // ... and after the output stalls, within what the ring holds and beyond it, it plays
        // the frame due again.
        for (double stall : {0.3, 1.5}) {
            std::this_thread::sleep_for(std::chrono::duration<double>(stall));
            // Chunks mixed while the voice is decoding again are silent and passed over; the due
            // frame is measured in the chunk where sound returns.
            p = mixUntilHeard(mixer, *voice, dueAt);
            ASSERT_TRUE(p.heard) << "after a stall of " << stall << " s";
            EXPECT_GE(p.frameAtChunkStart, p.dueFrom - 1) << "after a stall of " << stall << " s";
            EXPECT_LE(p.frameAtChunkStart, p.dueTo + 1) << "after a stall of " << stall << " s";
        }
        voice->stop();
    }
}

TEST(AudioMixer, AVoiceWithoutAClockPlaysWholeHoweverLateTheOutputTakesIt) {
    AudioMixer mixer;
    auto voice = mixer.startVoice(std::make_shared<RampSource>(48000 * 10), 0.5, 1.0, kRampGain);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The time passed here only fills the due fields, which this test does not read.
    const Placement first = mixUntilHeard(mixer, *voice, Clock::now());
    ASSERT_TRUE(first.heard);
    EXPECT_EQ(first.frameAtChunkStart, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> next(2 * 480);
    mixer.mix(next.data(), 480);
    // The second pause loses nothing either: the next chunk follows straight on from voice frame
    // 479.
    EXPECT_EQ(next[0], float(24000 + 480) * kRampGain);
}

TEST(OfflineMix, LaysVoicesOutOnTheTimeline) {
    struct Case {
        const char* name;
        double hz, rate, sourceSeconds, atSeconds, lengthSeconds;
        float amplitude, volume;
        double expectedHz;
    };
    const Case cases[] = {
        {"plain", 440, 1, 0, 0, -1, 0.5f, 1, 440},
        {"half volume", 440, 1, 0, 0, -1, 0.8f, 0.5f, 440},
        {"double rate", 440, 2, 0, 0, -1, 0.5f, 1, 880},
        {"negative rate plays forward", 440, -2, 0, 0, -1, 0.5f, 1, 880},
        {"half rate", 1000, 0.5, 0, 0, -1, 0.5f, 1, 500},
        {"late and short", 600, 1, 0, 0.5, 0.25, 0.5f, 1, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineVoice v;
        v.source = std::make_shared<ToneSource>(c.hz, c.amplitude);
        v.rate = c.rate;
        v.volume = c.volume;
        v.atSeconds = c.atSeconds;
        v.lengthSeconds = c.lengthSeconds;
        const std::vector<float> mix = mixOffline({v}, 1.0);
        ASSERT_EQ(mix.size(), 2u * 48000);
        const size_t from = size_t(c.atSeconds * 48000);
        // A negative length means until the end of the mix. The late case covers 12000 frames from
        // frame 24000.
        const size_t count = c.lengthSeconds < 0 ? 48000 - from : size_t(c.lengthSeconds * 48000);
        const std::vector<float> heard = leftChannel(mix, from, count);
        // The RMS of a sine is its peak / sqrt(2): at half volume 0.8 * 0.5 / 1.414 = 0.283.
        EXPECT_NEAR(rms(heard), c.amplitude * c.volume / std::sqrt(2.0), 0.01);
        EXPECT_NEAR(zeroCrossingHz(heard), c.expectedHz, c.expectedHz * 0.01);
        // Outside its span a voice must leave exact zeros. Only the late case has samples there:
        // frames 0 to 23999 and 36000 to 47999.
        EXPECT_EQ(rms(leftChannel(mix, 0, from)), 0.0);
        EXPECT_EQ(rms(leftChannel(mix, from + count)), 0.0);
    }
}

TEST(OfflineMix, SumsVoicesAndHonoursSourcePositionAndEnd) {
    // 440 Hz for 1 s, then 880 Hz: starting the voice at 1.5 s of its media gives 880 Hz.
    OfflineVoice later{std::make_shared<ToneSource>(440, 0.3f, 3.0, 1.0, 880), 1.5, 1, 1, 0, -1};
    OfflineVoice other{std::make_shared<ToneSource>(330, 0.3f, 0.5), 0, 1, 1, 0, -1};
    // Volume 0 and, in the next voice, rate 0 must both add nothing. They share 550 Hz, a pitch no
    // other voice has, so either one leaking would show there.
    OfflineVoice silent{std::make_shared<ToneSource>(550, 0.3f), 0, 1, 0, 0, -1};
    OfflineVoice frozen{std::make_shared<ToneSource>(550, 0.3f), 0, 0, 1, 0, -1};
    const std::vector<float> mix = mixOffline({later, other, silent, frozen}, 2.0);
    ASSERT_EQ(mix.size(), 2u * 96000);
    // In half a second each of these pitches makes a whole number of cycles (330 Hz makes 165), so
    // one tone does not leak into the measurement of another.
    const auto first = leftChannel(mix, 0, 24000);
    EXPECT_NEAR(toneAmplitude(first, 880), 0.3, 0.02);
    EXPECT_NEAR(toneAmplitude(first, 330), 0.3, 0.02);
    EXPECT_LT(toneAmplitude(first, 440), 0.01);
    EXPECT_LT(toneAmplitude(first, 550), 0.01);
    // The short voice ended at 0.5 s; the other at 1.5 s, when its 3 s of media ran out.
    const auto middle = leftChannel(mix, 48000, 24000);
    EXPECT_LT(toneAmplitude(middle, 330), 0.01);
    EXPECT_NEAR(toneAmplitude(middle, 880), 0.3, 0.02);
    EXPECT_EQ(rms(leftChannel(mix, 72000)), 0.0);
    // A mix of zero or negative length is empty, with or without voices.
    EXPECT_TRUE(mixOffline({}, 0.0).empty());
    EXPECT_TRUE(mixOffline({later}, -1.0).empty());
}

TEST(OfflineMix, PulledInOddChunksItIsTheWholeMixAndEndedVoicesLetGoOfTheirSources) {
    // A tone over all; a ramp at 0.01 s for 0.05 s; a ramp from frame 24000 of its media at
    // rate 1.5, from 0.2 s to the end. Ramp frame i is i / 65536 at these gains.
    constexpr float kRampGain = 1.0f / 65536;
    // Each call builds new sources, so the two mixes share no reading state and nothing outside
    // the second mixer keeps its ramp alive.
    const auto makeVoices = [] {
        return std::vector<OfflineVoice>{
            {std::make_shared<ToneSource>(440, 0.25f), 0, 1, 1, 0, -1},
            {std::make_shared<RampSource>(100000), 0, 1, kRampGain, 0.01, 0.05},
            {std::make_shared<RampSource>(100000), 0.5, 1.5, kRampGain, 0.2, -1},
        };
    };
    const auto tone = [](size_t frame) {
        return 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * frame / 48000));
    };
    const std::vector<float> whole = mixOffline(makeVoices(), 0.5);
    ASSERT_EQ(whole.size(), 2u * 24000);
    // The short ramp starts at 0.01 s, frame 480, so mix frame 1000 carries its frame 520.
    EXPECT_NEAR(whole[2 * 1000], tone(1000) + 520 * kRampGain, 1e-6);
    EXPECT_NEAR(whole[2 * 3000], tone(3000), 1e-6);  // the short ramp ended at frame 2880
    // This ramp starts at mix frame 9600; 10 frames later, at rate 1.5, it has moved 15 frames on
    // from 24000.
    EXPECT_NEAR(whole[2 * 9610], tone(9610) + 24015 * kRampGain, 1e-6);

    std::vector<OfflineVoice> voices = makeVoices();
    // A weak pointer watches the source without owning it. The voices are then moved, not copied,
    // into the mixer, as a copy left here would keep the source alive.
    const std::weak_ptr<AudioSource> shortRamp = voices[1].source;
    OfflineMixer mixer(std::move(voices), 0.5);
    ASSERT_EQ(mixer.totalFrames(), 24000u);
    std::vector<float> pulled;
    // 997 does not divide 24000, so the last read is short (72 frames), and the short ramp ends
    // inside the third chunk rather than on a boundary.
    std::vector<float> chunk(2 * 997);
    for (size_t n; (n = mixer.read(chunk.data(), 997)) > 0;) {
        pulled.insert(pulled.end(), chunk.begin(), chunk.begin() + n * 2);
        // The source must be released by the time the read that passes the voice's end returns,
        // first checked at frame 2991, and not only when the mixer is destroyed.
        if (mixer.positionFrames() >= 2880) {
            EXPECT_TRUE(shortRamp.expired()) << mixer.positionFrames();
        }
    }
    EXPECT_EQ(mixer.positionFrames(), 24000u);
    // Exact equality: chunk boundaries may not change even the last bit, including for the ramp at
    // rate 1.5, whose position falls between source frames.
    EXPECT_EQ(pulled, whole);
}
