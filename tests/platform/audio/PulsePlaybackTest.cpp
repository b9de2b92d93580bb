// Sound for real: voices played through the private sound server's null sink and recorded
// back from its monitor. Waits are for conditions, with generous limits; nothing is timed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "MonitorRecorder.h"
#include "TestSources.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/foundation/Log.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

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

// Plays with PULSE_SERVER pointing at `server` and checks that playback goes on silently and
// says so in one log line.
static void playsSilentlyWithServer(const std::string& server) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string previous = saved ? saved : "";
    setenv("PULSE_SERVER", server.c_str(), 1);
    {
        LogCapture log;
        AudioPlayback playback;
        auto voice = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f, 0.3), 0, 1, 1);
        auto endless = playback.startVoice(std::make_shared<ToneSource>(440, 0.5f), 0, 1, 1);
        // The voices go on at the pace of a sound card nobody hears, and end or stop as asked.
        EXPECT_TRUE(eventually([&] { return voice->isFinished(); }, std::chrono::seconds(60)));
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

TEST(PulsePlaybackWithoutServer, PlaysSilentlyAndSaysSoOnce) {
    playsSilentlyWithServer("unix:/nonexistent/mirelo/no-such-socket");
}

TEST(PulsePlaybackWithoutServer, AServerThatNeverAnswersIsGivenUpOn) {
    // A socket that takes connections into its backlog and never says a word.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("mute").toStdString();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    playsSilentlyWithServer("unix:" + path);
    close(fd);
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
