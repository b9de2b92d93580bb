// A movie's sound through the mixer: a sound file made here, read by the media layer,
// resampled to the mixer's rate, mixed offline and played for real.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "MonitorRecorder.h"
#include "TestSources.h"
#include "platform/audio/AudioPlayback.h"
#include "platform/audio/MovieAudioSource.h"
#include "platform/audio/OfflineMix.h"
#include "platform/media/Movie.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

// A 16-bit stereo WAV file at 44.1 kHz (not the mixer's rate, so the reader has to convert):
// `firstHz` for `switchSeconds`, then `laterHz`, `seconds` long, peak `amplitude`.
bool writeTone(const std::string& path, double seconds, double firstHz, double laterHz,
               double switchSeconds, double amplitude) {
    constexpr int kRate = 44100;
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xff, file);
    };
    auto u16 = [&](uint16_t v) {
        std::fputc(v & 0xff, file);
        std::fputc(v >> 8, file);
    };
    std::fputs("RIFF", file);
    u32(36 + frames * 4);
    std::fputs("WAVEfmt ", file);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fputs("data", file);
    u32(frames * 4);
    double phase = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double hz = i < switchSeconds * kRate ? firstHz : laterHz;
        const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(phase)));
        phase += 2 * std::numbers::pi * hz / kRate;
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v));
    }
    return std::fclose(file) == 0;
}

class MovieSound : public testing::Test {
  protected:
    std::shared_ptr<MovieAudioSource> openTone(double seconds, double firstHz, double laterHz,
                                               double switchSeconds, double amplitude) {
        const std::string path = dir.filePath("tone.wav").toStdString();
        EXPECT_TRUE(writeTone(path, seconds, firstHz, laterHz, switchSeconds, amplitude));
        media::Movie movie;
        EXPECT_EQ(media::Movie::open(path, movie), media::MediaError::None);
        return MovieAudioSource::make(movie);
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(MovieSound, MixesOfflineFromItsPositionAtItsRate) {
    struct Case {
        const char* name;
        double sourceSeconds, rate;
        double expectedHz, expectedSeconds;
    };
    // 440 Hz for the first second, 660 Hz for the second.
    const Case cases[] = {
        {"from the start", 0.0, 1.0, 440, 2.0},
        {"from the middle", 1.25, 1.0, 660, 0.75},
        {"twice as fast", 0.0, 2.0, 880, 1.0},
        {"backwards plays forward, twice as fast", 1.0, -2.0, 1320, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = openTone(2.0, 440, 660, 1.0, 0.6);
        ASSERT_TRUE(source);
        OfflineVoice voice{source, c.sourceSeconds, c.rate, 0.5f, 0.0, -1};
        const std::vector<float> mix = mixOffline({voice}, 3.0);
        // The first tenth of a second, clear of any edge.
        const auto start = leftChannel(mix, 0, 4800);
        EXPECT_NEAR(zeroCrossingHz(start), c.expectedHz, 0.01 * c.expectedHz);
        EXPECT_NEAR(rms(start), 0.3 / std::sqrt(2.0), 0.01);
        // Sound until the movie's end, silence after it (within a few milliseconds).
        const size_t end = static_cast<size_t>(c.expectedSeconds * kMixerSampleRate);
        EXPECT_GT(rms(leftChannel(mix, end - 2400, 2000)), 0.1);
        EXPECT_EQ(rms(leftChannel(mix, end + 480)), 0.0);
    }
}

TEST_F(MovieSound, AMovieWithoutSoundGivesNoSource) {
    EXPECT_FALSE(MovieAudioSource::make(media::Movie()));
}

TEST_F(MovieSound, PlaysThroughTheSoundServer) {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test";
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    AudioPlayback playback;
    ASSERT_TRUE(eventually([&] { return playback.isAudible(); }));
    ASSERT_TRUE(recorder.untilSilent());

    auto source = openTone(6.0, 500, 500, 6.0, 0.8);
    ASSERT_TRUE(source);
    auto voice = playback.startVoice(source, 0.0, 1.0, 0.5f);
    const std::vector<float> heard = recorder.steadySound(5);
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(zeroCrossingHz(heard), 500, 10);
    EXPECT_NEAR(rms(heard), 0.4 / std::sqrt(2.0), 0.02);
    voice->stop();
    EXPECT_TRUE(recorder.untilSilent());
    EXPECT_TRUE(eventually([&] { return voice->isFinished(); }));
}
