// Sound for real: voices played through the private sound server's null sink and recorded
// back from its monitor. Waits are for conditions, with generous limits; nothing is timed.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "TestSources.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/foundation/Log.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

constexpr size_t kBlockFrames = kMixerSampleRate / 10;  // 100 ms
constexpr int kPatienceBlocks = 200;                    // 20 s of sound
constexpr double kSilent = 1e-3;

// Records what the null sink plays, 100 ms at a time.
class MonitorRecorder {
  public:
    MonitorRecorder() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMixerSampleRate, kMixerChannels};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kBlockFrames * 2 * sizeof(float));
        int error = 0;
        mSimple = pa_simple_new(nullptr, "mirelo audio test", PA_STREAM_RECORD,
                                "mirelo_null.monitor", "monitor", &spec, nullptr, &attr, &error);
        if (!mSimple) mError = pa_strerror(error);
    }
    ~MonitorRecorder() {
        if (mSimple) pa_simple_free(mSimple);
    }
    bool ok() const { return mSimple != nullptr; }
    const std::string& error() const { return mError; }

    // The left channel of the next 100 ms.
    std::vector<float> block() {
        std::vector<float> stereo(kBlockFrames * 2);
        int error = 0;
        if (pa_simple_read(mSimple, stereo.data(), stereo.size() * sizeof(float), &error) < 0)
            ADD_FAILURE() << "recording failed: " << pa_strerror(error);
        return leftChannel(stereo);
    }

    // Reads until a block passes the test; returns it, or nothing after kPatienceBlocks.
    template <typename Predicate>
    std::optional<std::vector<float>> until(Predicate predicate) {
        for (int i = 0; i < kPatienceBlocks; ++i) {
            auto b = block();
            if (predicate(b)) return b;
        }
        return std::nullopt;
    }

    std::optional<std::vector<float>> untilAudible() {
        return until([](const auto& b) { return rms(b) > 0.05; });
    }
    std::optional<std::vector<float>> untilSilent() {
        return until([](const auto& b) { return rms(b) < kSilent; });
    }

    // `blocks` blocks of steady sound, taken after the first audible block (which may hold the
    // start of the sound part way through).
    std::vector<float> steadySound(int blocks) {
        std::vector<float> all;
        if (!untilAudible()) return all;
        for (int i = 0; i < blocks; ++i) {
            auto b = block();
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

  private:
    pa_simple* mSimple = nullptr;
    std::string mError;
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PulsePlayback : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test";
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        ASSERT_TRUE(eventually([&] { return playback.isAudible(); }));
        // Start from silence, whatever played before.
        ASSERT_TRUE(recorder.untilSilent());
    }

    MonitorRecorder recorder;
    AudioPlayback playback;
};

}  // namespace

TEST_F(PulsePlayback, PlaysAToneAtItsLevelAndPitch) {
    struct Case {
        const char* name;
        double hz;
        float amplitude, volume;
        double rate, startSeconds, expectedHz;
    };
    const Case cases[] = {
        {"plain", 440, 0.5f, 1.0f, 1.0, 0.0, 440},
        {"half volume", 440, 0.8f, 0.5f, 1.0, 0.0, 440},
        {"rate 2 doubles the pitch", 440, 0.5f, 1.0f, 2.0, 0.0, 880},
        {"rate -2 plays forward at twice the pitch", 440, 0.5f, 1.0f, -2.0, 0.0, 880},
        {"half rate", 1000, 0.5f, 1.0f, 0.5, 0.0, 500},
        {"starts at its position", 300, 0.5f, 1.0f, 1.0, 60.0, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 300 Hz for the first minute, then 700 Hz (the others never switch).
        auto source =
            std::make_shared<ToneSource>(c.hz, c.amplitude, std::numeric_limits<double>::infinity(),
                                         60.0, c.hz == 300 ? 700 : 0);
        auto voice = playback.startVoice(source, c.startSeconds, c.rate, c.volume);
        const std::vector<float> heard = recorder.steadySound(5);
        ASSERT_FALSE(heard.empty()) << "never heard";
        EXPECT_NEAR(rms(heard), c.amplitude * c.volume / std::sqrt(2.0),
                    0.05 * c.amplitude * c.volume);
        EXPECT_NEAR(zeroCrossingHz(heard), c.expectedHz, 0.02 * c.expectedHz);
        voice->stop();
        EXPECT_TRUE(eventually([&] { return voice->isFinished(); }));
        EXPECT_TRUE(recorder.untilSilent());
    }
}

TEST_F(PulsePlayback, TwoVoicesAtOnceMix) {
    auto low = playback.startVoice(std::make_shared<ToneSource>(400, 0.3f), 0, 1, 1);
    auto high = playback.startVoice(std::make_shared<ToneSource>(1000, 0.3f), 0, 1, 1);
    ASSERT_TRUE(eventually([&] { return low->framesPlayed() > 0 && high->framesPlayed() > 0; }));
    const std::vector<float> heard = recorder.steadySound(5);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(toneAmplitude(heard, 400), 0.3, 0.03);
    EXPECT_NEAR(toneAmplitude(heard, 1000), 0.3, 0.03);
    EXPECT_LT(toneAmplitude(heard, 700), 0.03);
    EXPECT_NEAR(rms(heard), 0.3, 0.03);  // two uncorrelated sines of 0.3: sqrt(2 x 0.045)

    // Stopping one leaves the other alone.
    high->stop();
    auto onlyLow = recorder.until([](const auto& b) { return toneAmplitude(b, 1000) < 0.01; });
    ASSERT_TRUE(onlyLow);
    const std::vector<float> after = recorder.block();
    EXPECT_NEAR(toneAmplitude(after, 400), 0.3, 0.03);
    EXPECT_TRUE(high->isFinished());
    EXPECT_FALSE(low->isFinished());
    low->stop();
    EXPECT_TRUE(recorder.untilSilent());
}

TEST_F(PulsePlayback, VolumeZeroIsSilent) {
    auto voice = playback.startVoice(std::make_shared<ToneSource>(440, 0.8f), 0, 1, 0.0f);
    // It plays (its frames reach the server), yet nothing is heard.
    ASSERT_TRUE(eventually([&] { return voice->framesPlayed() > kBlockFrames; }));
    for (int i = 0; i < 5; ++i) EXPECT_LT(rms(recorder.block()), kSilent);
    const uint64_t played = voice->framesPlayed();
    EXPECT_TRUE(eventually([&] { return voice->framesPlayed() > played + kBlockFrames; }));

    // Turned up it is heard; turned down again it falls silent.
    voice->setVolume(0.5f);
    ASSERT_TRUE(recorder.untilAudible());
    voice->setVolume(0.0f);
    ASSERT_TRUE(recorder.untilSilent());
    for (int i = 0; i < 3; ++i) EXPECT_LT(rms(recorder.block()), kSilent);
    EXPECT_FALSE(voice->isFinished());
    voice->stop();
}

TEST_F(PulsePlayback, StopStopsAndTheEndOfTheSourceEndsTheVoice) {
    auto endless = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f), 0, 1, 1);
    ASSERT_TRUE(recorder.untilAudible());
    endless->stop();
    ASSERT_TRUE(recorder.untilSilent());
    for (int i = 0; i < 3; ++i) EXPECT_LT(rms(recorder.block()), kSilent);
    EXPECT_TRUE(endless->isFinished());

    // Half a second of sound at rate 2 lasts a quarter of a second, to the frame.
    auto brief = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f, 0.5), 0, 2, 1);
    ASSERT_TRUE(recorder.untilAudible());
    ASSERT_TRUE(recorder.untilSilent());
    EXPECT_TRUE(eventually([&] { return brief->isFinished(); }));
    EXPECT_EQ(brief->framesPlayed(), kMixerSampleRate / 4u);
    EXPECT_TRUE(eventually([&] { return playback.mixer().voiceCount() == 0; }));
}

TEST(PulsePlaybackWithoutServer, PlaysSilentlyAndSaysSoOnce) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string previous = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/mirelo/no-such-socket", 1);
    {
        LogCapture log;
        AudioPlayback playback;
        auto voice = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f, 0.3), 0, 1, 1);
        auto endless = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f), 0, 1, 1);
        // The voices go on at the pace of a sound card nobody hears, and end or stop as asked.
        EXPECT_TRUE(eventually([&] { return voice->isFinished(); }));
        EXPECT_EQ(voice->framesPlayed(), kMixerSampleRate * 3u / 10u);
        EXPECT_TRUE(playback.isSilent());
        EXPECT_FALSE(playback.isAudible());
        endless->stop();
        EXPECT_TRUE(eventually([&] { return endless->isFinished(); }));
        auto lines = log.lines();
        std::erase_if(lines, [](const auto& l) { return l.find("sound") == std::string::npos; });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("no sound server"), std::string::npos) << lines[0];
    }
    if (saved)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST_F(PulsePlayback, RestsWhileIdleAndWakesForANewVoice) {
    ASSERT_TRUE(eventually([&] { return playback.isResting(); }));
    EXPECT_TRUE(playback.isAudible());
    auto voice = playback.startVoice(std::make_shared<ToneSource>(500, 0.5f), 0, 1, 1);
    EXPECT_FALSE(playback.isResting());
    const std::vector<float> heard = recorder.steadySound(3);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(zeroCrossingHz(heard), 500, 10);
    voice->stop();
    EXPECT_TRUE(recorder.untilSilent());
    EXPECT_TRUE(eventually([&] { return playback.isResting(); }));
}
