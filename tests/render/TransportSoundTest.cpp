// The sound of playback through the transport against its clock, heard for real: a clip on an
// audio track plays a sweep whose pitch tells its media time, through a PulseAudio output into
// the private sound server's null sink, recorded back from its monitor. The pitch of every
// 100-ms block heard is compared with the media time the playback clock gave at that moment.
//
// The output may start late. On a busy machine the first play after a project opens finds the
// sound server's stream still coming up, and its sound used to begin seconds late, from the
// media time of the tick that asked for it, and stay late to the end. Here the output that the
// clips' voices go to is made only a while after the first voice starts, however fast the
// machine is.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MonitorRecorder.h"
#include "TestSources.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/PulseOutput.h"
#include "platform/foundation/NotificationCenter.h"
#include "render/MRTransport.h"
#include "tests/model/ClipFixtures.h"

using namespace mirelo;
using namespace mirelo::test;

namespace {

constexpr double kSweepSeconds = 9.0;
constexpr double kStartHz = 200, kHzPerSecond = 100;  // the pitch at media time m
constexpr float kAmplitude = 0.5f;
// A block holds the sweep all through when it is this loud (the sweep's own level is 0.35); a
// block with the start or the end of the sound in it, or a gap the server filled, is left out.
constexpr double kWholeBlockLevel = 0.3;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct SilentHost : MRTransportHost {
    void display() override {}
    void setNeedsDisplay() override {}
};

// The monitor, recorded on a thread of its own from construction to stop(): 100-ms blocks,
// each with the steady-clock moment its last sample was played into the sink.
class Recording {
  public:
    struct Block {
        std::vector<float> samples;
        double endSeconds;
    };

    Recording() {
        if (!mRecorder.ok()) return;
        mRecorder.untilSilent();
        mThread = std::thread([this] {
            while (!mStop) {
                Block b{mRecorder.block(), 0};
                b.endSeconds = steadySeconds() - mRecorder.latencySeconds();
                std::lock_guard lock(mMutex);
                mBlocks.push_back(std::move(b));
            }
        });
    }
    ~Recording() { stop(); }
    bool ok() const { return mRecorder.ok(); }
    const std::string& error() const { return mRecorder.error(); }

    std::vector<Block> stop() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        std::lock_guard lock(mMutex);
        return mBlocks;
    }

  private:
    MonitorRecorder mRecorder;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Block> mBlocks;
    std::thread mThread;
};

// Runs the main loop until `done` holds or `seconds` pass.
template <typename Predicate>
bool runLoopUntil(Predicate done, double seconds) {
    const double end = steadySeconds() + seconds;
    while (!done()) {
        if (steadySeconds() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runLoopFor(double seconds) {
    runLoopUntil([] { return false; }, seconds);
}

// What was heard of one block, against the playback clock.
struct Heard {
    double clock;      // the playback clock at the middle of the block's measured samples
    double mediaTime;  // the sweep's time its pitch tells
};

class TransportSound : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test";
        ASSERT_TRUE(dir.isValid());
        MRServices::setPrefs(&prefs);
        sweepPath = dir.filePath("sweep.wav").toStdString();
        ASSERT_TRUE(
            fixtures::writeSweepFile(sweepPath, kStartHz, kHzPerSecond, kAmplitude, kSweepSeconds));
        // The clips' voices go to a mixer whose output comes up only when makeOutput() is
        // called.
        MRClip::setVoiceStarter([this](std::shared_ptr<AudioSource> source, double start,
                                       double rate, float gain,
                                       std::chrono::steady_clock::time_point dueAt) {
            auto voice = mixer.startVoice(std::move(source), start, rate, gain, dueAt);
            if (output) {
                output->wake();
            } else if (holdSeconds >= 0 && !holdArmed) {
                holdArmed = true;
                QTimer::singleShot(std::chrono::milliseconds(std::lround(holdSeconds * 1000)),
                                   [this] { makeOutput(); });
            }
            return voice;
        });
    }
    void TearDown() override {
        MRClip::setVoiceStarter(nullptr);
        output.reset();
        MRServices::setPrefs(nullptr);
    }

    void makeOutput() {
        output = std::make_unique<PulseOutput>(mixer,
                                               [this](const std::string&) { outputFailed = true; });
    }
    bool outputUp() const {
        return output && (output->state() == PulseOutput::State::Playing ||
                          output->state() == PulseOutput::State::Resting);
    }

    // Plays the sweep at `rate` on an audio track from 0, as Home and Space do, and returns
    // the blocks heard whole, placed on the playback clock.
    std::vector<Heard> playFromTheStart(double rate) {
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(sweepPath));
        clip->setType(MRClipTypeAudio);
        clip->setStartPt(0);
        clip->setRate(rate);
        auto track = MRTrack::initWithType(MRTrackTypeAudio);
        EXPECT_TRUE(track->addClip(clip));
        auto tracks = std::make_shared<MRTracksArray>();
        tracks->push_back(track);

        SilentHost host;
        MRTransport transport(host, this);  // the steady clock and the main loop's timer
        transport.p_setTracksArray(tracks);
        transport.setInScrubMode(true);
        transport.setTime(0);
        // The clock's origin: the steady time of every tick less the playhead it shows. The
        // notification comes after the tick's work, so the smallest difference is the truest.
        double origin = 1e300;
        auto tick = NotificationCenter::defaultCenter().observe(
            "RefreshMCViewNotif", this, [&](const Notification&) {
                origin = std::min(origin, steadySeconds() - transport.time());
            });

        Recording recording;
        EXPECT_TRUE(recording.ok()) << recording.error();
        transport.start();
        EXPECT_TRUE(runLoopUntil([&] { return !transport.isPlaying(); }, 60));
        // The end of what was heard reaches the monitor.
        runLoopFor(0.5);
        const std::vector<Recording::Block> blocks = recording.stop();

        // The recording runs on without a gap, so each block ends a whole number of samples
        // after the first began. The moment it began is the median of what the blocks' own
        // stamps say: a block read late, or stamped while the stream's latency was still
        // settling, moves its own stamp but not the median.
        std::vector<double> begins;
        double samplesSoFar = 0;
        for (const Recording::Block& b : blocks) {
            samplesSoFar += double(b.samples.size());
            begins.push_back(b.endSeconds - samplesSoFar / kMixerSampleRate);
        }
        std::vector<double> sortedBegins = begins;
        std::sort(sortedBegins.begin(), sortedBegins.end());
        const double began = sortedBegins.empty() ? 0 : sortedBegins[sortedBegins.size() / 2];
        std::vector<Heard> heard;
        samplesSoFar = 0;
        for (const Recording::Block& b : blocks) {
            samplesSoFar += double(b.samples.size());
            if (rms(b.samples) < kWholeBlockLevel) continue;
            // spectralPeakHz measures the block's first 4096 samples.
            const double end = began + samplesSoFar / kMixerSampleRate;
            const double middle = end - double(b.samples.size() - 2048) / kMixerSampleRate;
            const double hz = spectralPeakHz(b.samples) / rate;  // the rate raises the pitch
            heard.push_back({middle - origin, (hz - kStartHz) / kHzPerSecond});
        }
        return heard;
    }

    QTemporaryDir dir;
    MRPlainPrefs prefs;
    std::string sweepPath;
    AudioMixer mixer;
    std::unique_ptr<PulseOutput> output;  // after the mixer: it goes first
    // When the output comes up after the first voice started; negative: it is up before.
    double holdSeconds = -1;
    bool holdArmed = false;
    std::atomic<bool> outputFailed{false};
};

}  // namespace

TEST_F(TransportSound, TheSoundPlaysWhatTheClockSaysHoweverLateTheOutputStarts) {
    struct Case {
        const char* name;
        double rate;
        double holdSeconds;  // after the first voice starts; negative: the output is up before
    };
    const Case cases[] = {
        {"output up before the play", 1.0, -1},
        {"output up 1.5 s late", 1.0, 1.5},
        {"output up 1.5 s late, rate 2", 2.0, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output.reset();
        holdSeconds = c.holdSeconds;
        holdArmed = false;
        if (c.holdSeconds < 0) {
            makeOutput();
            ASSERT_TRUE(runLoopUntil([&] { return outputUp() || outputFailed; }, 20));
        }
        const std::vector<Heard> heard = playFromTheStart(c.rate);
        ASSERT_FALSE(outputFailed) << "the sound server could not be reached";

        // The clip lasts the sweep at its rate; the sound is heard from when the output is up
        // to the clip's end, every 100 ms block of it at the media time of its clock.
        const double end = kSweepSeconds / c.rate;
        const double heardFrom = std::max(c.holdSeconds, 0.0);
        ASSERT_GE(heard.size(), size_t((end - heardFrom) * 10 * 0.6))
            << "too little was heard whole";
        // How far behind or ahead of its clock each block was heard, in seconds of the clock. The
        // output's own latency counts, and a voice that fell behind by less than a tenth of a
        // second after a hiccup of a busy machine plays on.
        std::vector<double> errors;
        for (const Heard& h : heard) {
            errors.push_back(std::fabs(h.mediaTime / c.rate - h.clock));
            EXPECT_GE(h.clock, heardFrom - 0.1) << "heard before the output was up";
        }
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.2) << "median distance from the clock (s)";
        // A busy machine may mar a few blocks.
        EXPECT_LT(errors[errors.size() * 8 / 10], 0.3) << "8th decile of the distance (s)";
        // Nothing at the end is lost: the last whole block is of the clip's last half second.
        EXPECT_GT(heard.back().mediaTime, kSweepSeconds - 0.5 * c.rate)
            << "the sound stopped at media " << heard.back().mediaTime;
        EXPECT_GT(heard.back().clock, end - 0.5);
    }
}
