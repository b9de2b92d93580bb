// Clip sound for real: tone clips played through the shared sound output into the private
// sound server's null sink, recorded back from its monitor. Waits are for conditions.
//
// On a busy machine the output can fall behind for a moment and the server fills in silence.
// So the server keeps a generous buffer here, and what is heard is judged block by block over
// more than a second of steady sound: the median of the blocks' levels and pitches, each pitch the
// peak of the block's spectrum. A few blocks marred by a hiccup change neither.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ClipFixtures.h"
#include "MonitorRecorder.h"
#include "TestSources.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/AudioPlayback.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

// Set before the shared output connects: half a second queued at the server.
const bool kGenerousServerBuffer = [] { return setenv("PULSE_LATENCY_MSEC", "500", 0) == 0; }();

constexpr int kSteadyBlocks = 12;  // 1.2 s

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A measure taken on each block, as the median over the blocks.
template <typename Measure>
double perBlock(const std::vector<std::vector<float>>& blocks, Measure measure) {
    std::vector<double> values;
    for (const auto& b : blocks) values.push_back(measure(b));
    return median(values);
}

class ClipSound : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kGenerousServerBuffer);
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        ASSERT_TRUE(eventually([] { return AudioPlayback::shared().isAudible(); }));
        ASSERT_TRUE(recorder.untilSilent());
    }

    // A clip of an audio track on 20 s of a tone of amplitude 0.5, from 0.
    std::shared_ptr<MRClip> toneClip(double hz, int32_t volume, double rate = 1.0) {
        const std::string p =
            (dir.path() + "/tone" + QString::number(++count) + ".wav").toStdString();
        EXPECT_TRUE(fixtures::writeToneFile(p, hz, 0.5f, 20.0));
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(p));
        clip->setType(MRClipTypeAudio);
        clip->setInTrackOfType(2);
        clip->setStartPt(0);
        clip->setVolume(volume);
        clip->setRate(rate);
        clip->preparePlaybackWithGWorld(nullptr, nullptr, 2);
        return clip;
    }

    // kSteadyBlocks blocks of 100 ms after the first audible one (which may hold the start).
    std::vector<std::vector<float>> steadyBlocks() {
        std::vector<std::vector<float>> blocks;
        if (!recorder.untilAudible()) return blocks;
        for (int i = 0; i < kSteadyBlocks; ++i) blocks.push_back(recorder.block());
        return blocks;
    }

    QTemporaryDir dir;
    int count = 0;
    MonitorRecorder recorder;
};

}  // namespace

TEST_F(ClipSound, AToneClipIsHeardAtItsVolumeAndPitch) {
    struct Case {
        const char* name;
        double hz;
        int32_t volume;
        double rate, expectedHz;
    };
    const Case cases[] = {
        {"full volume", 440, 100, 1, 440},
        {"half volume", 440, 50, 1, 440},
        {"rate -2 plays forward at twice the pitch", 300, 100, -2, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = toneClip(c.hz, c.volume, c.rate);
        clip->clipTask(0.0);  // the first visible tick of running playback starts the sound
        ASSERT_TRUE(clip->isPlaying());
        const auto heard = steadyBlocks();
        ASSERT_FALSE(heard.empty()) << "never heard";
        const double gain = MRClip::movieVolumeFor(c.volume) / 256.0;
        EXPECT_NEAR(perBlock(heard, [](const auto& b) { return rms(b); }),
                    0.5 * gain / std::sqrt(2.0), 0.05 * 0.5 * gain);
        EXPECT_NEAR(perBlock(heard, spectralPeakHz), c.expectedHz, 0.02 * c.expectedHz);
        clip->stopPlayback();
        EXPECT_FALSE(clip->isPlaying());
        EXPECT_TRUE(recorder.untilSilent());
    }
}

TEST_F(ClipSound, TwoClipsAtOnceMixAndFinishingOneLeavesTheOther) {
    auto low = toneClip(400, 100), high = toneClip(1000, 100);
    low->clipTask(0.0);
    high->clipTask(0.0);
    const auto heard = steadyBlocks();
    ASSERT_FALSE(heard.empty());
    const double amplitude = 0.5 * 255 / 256.0;
    auto at = [](double hz) { return [hz](const auto& b) { return toneAmplitude(b, hz); }; };
    EXPECT_NEAR(perBlock(heard, at(400)), amplitude, 0.05);
    EXPECT_NEAR(perBlock(heard, at(1000)), amplitude, 0.05);
    EXPECT_LT(perBlock(heard, at(700)), 0.03);

    high->finishPlayback();
    ASSERT_TRUE(recorder.until([](const auto& b) { return toneAmplitude(b, 1000) < 0.01; }));
    EXPECT_NEAR(toneAmplitude(recorder.block(), 400), amplitude, 0.05);
    low->finishPlayback();
    EXPECT_TRUE(recorder.untilSilent());
}

TEST_F(ClipSound, VolumeZeroIsSilent) {
    auto quiet = toneClip(440, 0);
    quiet->clipTask(0.0);
    EXPECT_TRUE(quiet->isPlaying());
    for (int i = 0; i < 10; ++i) EXPECT_LT(rms(recorder.block()), kSilent);
    quiet->stopPlayback();
}

TEST_F(ClipSound, TheEndOfTheClipStopsItsSound) {
    auto clip = toneClip(440, 100);
    clip->setOutPt(1.0);
    clip->setInPt(0.0);  // ends at 1.0
    clip->clipTask(0.0);
    ASSERT_TRUE(recorder.untilAudible());
    clip->clipTask(1.0);
    EXPECT_FALSE(clip->isPlaying());
    EXPECT_TRUE(recorder.untilSilent());
}
