// Sound capture for real, in the tests' private sound server: a "microphone" made of a second
// null output whose monitor is remapped into an input with a name of its own, fed by a tone
// the test plays into it; the system sound from the monitor of the default output. Every
// recording is decoded back and its level and pitch measured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "../support/BeepPlayer.h"
#include "TestSources.h"
#include "platform/audio/AudioDevices.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Movie.h"
#include "platform/media/SoundFileWriter.h"
#include "recorder/AudioRecord.h"
#include "recorder/XRAudioFileRecorder.h"

extern char** environ;

using namespace mirelo;
using namespace mirelo::test;
using namespace std::chrono_literals;

namespace {

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Plays a sine into one output of the server until destroyed, as a program playing sound would.
class TonePlayer {
  public:
    TonePlayer(std::string output, double hz, float amplitude)
        : mOutput(std::move(output)), mHz(hz), mAmplitude(amplitude) {
        mThread = std::thread([this] { play(); });
    }
    ~TonePlayer() {
        mStop = true;
        mThread.join();
    }
    bool failed() const { return mFailed; }

  private:
    void play() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMixerSampleRate, 2};
        // A short buffer, as a program playing sound has: the output then runs in small steps.
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "sound capture test", PA_STREAM_PLAYBACK,
                                     mOutput.c_str(), "tone", &spec, nullptr, &attr, &error);
        if (!s) {
            mFailed = true;
            return;
        }
        std::vector<float> block(kMixerSampleRate / 20 * 2);
        for (uint64_t frame = 0; !mStop;) {
            for (size_t i = 0; i < block.size() / 2; ++i, ++frame) {
                const float v =
                    mAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * mHz * frame /
                                                             kMixerSampleRate));
                block[2 * i] = block[2 * i + 1] = v;
            }
            if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &error) < 0) {
                mFailed = true;
                break;
            }
        }
        pa_simple_free(s);
    }

    std::string mOutput;
    double mHz;
    float mAmplitude;
    std::atomic<bool> mStop{false}, mFailed{false};
    std::thread mThread;
};

// Waits until the tone is heard on that input. An output of the test server that was idle
// renders in blocks of two seconds, and a new listener gets its first sound only after the
// block under way: once sound is heard here, the output runs in short steps.
bool untilHeard(const std::string& input) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kMixerSampleRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "sound capture test", PA_STREAM_RECORD, input.c_str(),
                                 "listen", &spec, nullptr, &attr, &error);
    if (!s) return false;
    std::vector<float> block(kMixerSampleRate / 50 * 2);
    bool heard = false;
    for (int i = 0; i < 500 && !heard; ++i) {
        if (pa_simple_read(s, block.data(), block.size() * sizeof(float), &error) < 0) break;
        heard = rms(block) > 0.05;
    }
    pa_simple_free(s);
    return heard;
}

struct Decoded {
    std::vector<float> left, right;
    double seconds = 0;
};

Decoded decode(const std::string& path) {
    Decoded d;
    media::Movie movie;
    if (media::Movie::open(path, movie) != media::MediaError::None) return d;
    media::AudioReader reader(movie, kMixerSampleRate, 2);
    std::vector<float> chunk(4096 * 2);
    while (int n = reader.read(chunk.data(), 4096)) {
        for (int i = 0; i < n; ++i) {
            d.left.push_back(chunk[2 * i]);
            d.right.push_back(chunk[2 * i + 1]);
        }
    }
    d.seconds = double(d.left.size()) / kMixerSampleRate;
    return d;
}

// The steady middle of a recording: its first moments hold the input's start-up.
std::vector<float> middle(const std::vector<float>& s) {
    const size_t skip = kMixerSampleRate * 3 / 10;
    if (s.size() < 2 * skip) return {};
    return std::vector<float>(s.begin() + skip, s.end() - skip / 2);
}

// A measure taken over 100 ms blocks and the median kept: on a loaded machine the sound server
// can drop a moment of input, which would pull a whole-recording average down.
template <typename Measure>
double blockMedian(const std::vector<float>& s, Measure measure) {
    const size_t block = kMixerSampleRate / 10;
    std::vector<double> values;
    for (size_t at = 0; at + block <= s.size(); at += block)
        values.push_back(measure(std::vector<float>(s.begin() + at, s.begin() + at + block)));
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void expectTone(const Decoded& d, double hz, double amplitude) {
    const auto left = middle(d.left), right = middle(d.right);
    ASSERT_FALSE(left.empty()) << "only " << d.seconds << " s were recorded";
    EXPECT_NEAR(blockMedian(left, zeroCrossingHz), hz, hz * 0.01);
    EXPECT_NEAR(blockMedian(left, [hz](const auto& b) { return toneAmplitude(b, hz); }), amplitude,
                amplitude * 0.1);
    EXPECT_NEAR(blockMedian(right, [hz](const auto& b) { return toneAmplitude(b, hz); }), amplitude,
                amplitude * 0.1);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Records the microphone into `file` in a process of its own, killed after `ran` of sound.
void recordUntilKilled(const std::string& file, std::chrono::milliseconds ran) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {SOUND_RECORD_TOOL, file.c_str(), "Built-in Microphone", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, SOUND_RECORD_TOOL, &actions, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char said[16] = {};
    const ssize_t n = read(out[0], said, sizeof said - 1);
    close(out[0]);
    ASSERT_GT(n, 0) << "the recording did not start";
    EXPECT_STREQ(said, "recording\n");
    std::this_thread::sleep_for(ran);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

class SoundCapture : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test-env";
        ASSERT_TRUE(dir.isValid());
        mDefaultSource = shell("pactl get-default-source");
        mDefaultSink = shell("pactl get-default-sink");
    }
    void TearDown() override {
        for (auto it = mModules.rbegin(); it != mModules.rend(); ++it)
            shell("pactl unload-module " + *it);
        shell("pactl set-default-source " + mDefaultSource);
        shell("pactl set-default-sink " + mDefaultSink);
    }

    void load(const std::string& arguments) {
        const std::string index = shell("pactl load-module " + arguments);
        ASSERT_FALSE(index.empty()) << arguments;
        mModules.push_back(index);
    }

    // A microphone called "Built-in Microphone" (server name mirelo_mic), fed through the
    // output mirelo_mic_feed. A mono one hears the feed's left channel.
    void makeMicrophone(bool mono) {
        load("module-null-sink sink_name=mirelo_mic_feed rate=44100");
        std::string args =
            "module-remap-source source_name=mirelo_mic master=mirelo_mic_feed.monitor "
            "\"source_properties='device.description=\\\"Built-in Microphone\\\"'\"";
        if (mono) args += " channels=1 channel_map=mono master_channel_map=front-left remix=no";
        load(args);
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // A recording of the microphone hearing a tone of 700 Hz, killed after `ran`.
    std::string killedRecordingOfATone(std::chrono::milliseconds ran) {
        makeMicrophone(false);
        TonePlayer tone("mirelo_mic_feed", 700, 0.5f);
        EXPECT_TRUE(untilHeard("mirelo_mic"));
        const std::string file = path("killed.m4a");
        recordUntilKilled(file, ran);
        return file;
    }

    // Records for about `seconds` and decodes what was written.
    Decoded record(AudioRecord& record, double seconds) {
        EXPECT_TRUE(record.start()) << record.failure();
        EXPECT_TRUE(record.isRecording());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        record.stop();
        EXPECT_FALSE(record.isRecording());
        return decode(record.path());
    }

    QTemporaryDir dir;
    std::vector<std::string> mModules;
    std::string mDefaultSource, mDefaultSink;
};

}  // namespace

TEST_F(SoundCapture, RecordsTheMicrophonesToneAtItsLevelAndPitch) {
    struct Case {
        const char* name;
        bool mono;
        double hz;
        float amplitude;
    };
    const Case cases[] = {
        {"stereo microphone", false, 440, 0.5f},
        {"mono microphone on both channels", true, 1000, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMicrophone(c.mono);
        TonePlayer tone("mirelo_mic_feed", c.hz, c.amplitude);
        ASSERT_TRUE(untilHeard("mirelo_mic"));
        // A file already there is replaced, not appended to.
        const std::string file = path(c.mono ? "mono.m4a" : "Audio.m4a");
        std::ofstream(file) << "an older recording";
        AudioRecord mic(file);
        mic.setAudioDevice("Built-in Microphone");
        testing::internal::CaptureStderr();
        const Decoded d = record(mic, 1.5);
        const std::string messages = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(tone.failed());
        EXPECT_NE(messages.find("Recording started...\n"), std::string::npos) << messages;
        EXPECT_NE(messages.find("Recording stopped.\n"), std::string::npos) << messages;
        EXPECT_GT(d.seconds, 1.0);
        expectTone(d, c.hz, c.amplitude);
        TearDown();
        mModules.clear();
    }
}

TEST_F(SoundCapture, RecordsTheSystemSoundFromTheDefaultOutputsMonitor) {
    ASSERT_TRUE(AudioRecord::systemSoundAvailable());
    // A microphone with a tone of its own: none of it may reach the system-sound file.
    makeMicrophone(false);
    shell("pactl set-default-source mirelo_mic");
    TonePlayer mic("mirelo_mic_feed", 300, 0.4f);
    AudioDevices devices;
    const auto output = devices.defaultOutputName();
    ASSERT_TRUE(output);
    TonePlayer system(*output, 660, 0.25f);
    ASSERT_TRUE(untilHeard("mirelo_mic"));
    ASSERT_TRUE(untilHeard(*output + ".monitor"));
    AudioRecord mac(path("MacAudio.m4a"), AudioRecord::Source::SystemSound);
    const Decoded d = record(mac, 1.5);
    expectTone(d, 660, 0.25);
    EXPECT_LT(toneAmplitude(middle(d.left), 300), 0.01);
    // Nothing was switched.
    EXPECT_EQ(devices.defaultOutputName(), output);
}

TEST_F(SoundCapture, FindsDevicesByNameAndFallsBackToTheDefaultInput) {
    makeMicrophone(false);
    AudioDevices devices;
    const auto inputs = devices.inputs();
    ASSERT_TRUE(inputs);
    const auto mic = AudioDevices::find(*inputs, "mirelo_mic");
    ASSERT_TRUE(mic);
    AudioRecord record(path("Audio.m4a"));
    EXPECT_EQ(record.audioDeviceIDFromName("Built-in Microphone"), int(mic->index));
    EXPECT_EQ(record.audioDeviceIDFromName("mirelo_mic"), int(mic->index));
    EXPECT_EQ(record.audioDeviceIDFromName("built-in microphone"), -1);  // exact names only
    EXPECT_EQ(record.audioDeviceIDFromName("Soundflower (2ch)"), -1);

    // A name no device has: reported, and the default input is recorded.
    shell("pactl set-default-source mirelo_mic");
    TonePlayer tone("mirelo_mic_feed", 550, 0.5f);
    ASSERT_TRUE(untilHeard("mirelo_mic"));
    record.setAudioDevice("Soundflower (2ch)");
    testing::internal::CaptureStderr();
    const Decoded d = this->record(record, 1.5);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        messages.find("No input device named \"Soundflower (2ch)\": recording the default input"),
        std::string::npos)
        << messages;
    expectTone(d, 550, 0.5);
}

TEST_F(SoundCapture, ReportsAFileThatCannotBeMadeAndLeavesNoRecording) {
    // The folder of the file is a plain file.
    const std::string notAFolder = path("plain");
    std::ofstream(notAFolder) << "x";
    AudioRecord record(notAFolder + "/Audio.m4a");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(record.start());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(record.isRecording());
    EXPECT_FALSE(record.failure().empty());
    EXPECT_NE(messages.find("ExtAudioFileCreateNew FAILED! " + std::to_string(-ENOTDIR) + " '"),
              std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("Recording started"), std::string::npos) << messages;
    record.stop();  // harmless
}

TEST_F(SoundCapture, ReportsAMissingLoopbackInsteadOfRecordingAnotherInput) {
    makeMicrophone(false);
    shell("pactl set-default-source mirelo_mic");
    const std::string file = path("MacAudio.m4a");
    AudioRecord mac(file, AudioRecord::Source::SystemSound);
    mac.setAudioDevice("Soundflower (2ch)");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mac.start());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(mac.isRecording());
    EXPECT_NE(messages.find("no loopback output named \"Soundflower (2ch)\""), std::string::npos)
        << messages;
    EXPECT_FALSE(exists(file));
}

TEST_F(SoundCapture, ASeparateLoopbackIsTheDefaultOutputOnlyWhileRecording) {
    load(
        "module-null-sink sink_name=mirelo_loop rate=48000 "
        "sink_properties=device.description=Loopback");
    AudioDevices devices;
    const auto before = devices.defaultOutputName();
    ASSERT_TRUE(before);
    ASSERT_NE(*before, "mirelo_loop");
    const auto volumeOf = [&](const std::string& name) {
        for (const auto& o : devices.outputs().value_or(std::vector<AudioOutputDevice>{}))
            if (o.name == name) return o.volume;
        return -1.0;
    };
    // The shared output gets its volume back whatever happens here: the other sound tests
    // measure levels through it.
    const double originalVolume = volumeOf(*before);
    std::unique_ptr<void, std::function<void(void*)>> restore(
        this, [&](void*) { devices.setOutputVolume(*before, originalVolume); });
    ASSERT_TRUE(devices.setOutputVolume(*before, 0.6));
    ASSERT_TRUE(devices.setOutputVolume("mirelo_loop", 0.3));
    const double volumeBefore = volumeOf(*before);

    AudioRecord mac(path("MacAudio.m4a"), AudioRecord::Source::SystemSound);
    mac.setAudioDevice("Loopback");
    ASSERT_TRUE(mac.start()) << mac.failure();
    EXPECT_EQ(devices.defaultOutputName(), "mirelo_loop");
    EXPECT_NEAR(volumeOf("mirelo_loop"), 1.0, 1e-3);
    {
        // What plays to the default output now is the system sound.
        TonePlayer tone(devices.defaultOutputName().value_or(""), 880, 0.4f);
        ASSERT_TRUE(untilHeard("mirelo_loop.monitor"));
        std::this_thread::sleep_for(1000ms);
    }
    mac.stop();
    EXPECT_EQ(devices.defaultOutputName(), before);
    EXPECT_NEAR(volumeOf(*before), volumeBefore, 1e-3);
    const Decoded d = decode(mac.path());
    const auto sound = middle(d.left);
    ASSERT_FALSE(sound.empty());
    // The tone starts a little after the recording: measure its loud part.
    std::vector<float> loud(sound.end() - std::min<size_t>(sound.size(), kMixerSampleRate / 2),
                            sound.end());
    EXPECT_NEAR(toneAmplitude(loud, 880), 0.4, 0.04);
}

// The file keeps the recording's time whatever the input does: sound heard before the
// recording's time 0 is left out, a pause of the input (suspended, handing nothing over) is kept
// as silence rather than dropped, and the file ends at the recording's end.
TEST_F(SoundCapture, KeepsTheRecordingsTimeThroughAPauseOfTheInput) {
    load("module-null-sink sink_name=mirelo_pause rate=48000");
    BeepPlayer beeps("mirelo_pause");
    std::this_thread::sleep_for(1s);  // the output leaves its idle pace once something plays
    ASSERT_FALSE(beeps.failed());
    AudioRecord record(path("Audio.m4a"));
    record.setAudioDevice("mirelo_pause.monitor");
    ASSERT_TRUE(record.start(AudioRecord::TimeZero::Later)) << record.failure();
    // The recording begins half a second after its sound.
    const std::int64_t zero = steadyNs() + 500'000'000;
    record.setTimeZero(zero);
    const auto at = [zero](double seconds) { return zero + std::int64_t(seconds * 1e9); };
    const auto until = [](std::int64_t ns) {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    };
    for (const double beep : {-0.3, 1.0, 3.0}) beeps.beepAt(at(beep));
    until(at(1.5));
    ASSERT_EQ(shell("pactl suspend-sink mirelo_pause 1 && echo ok"), "ok");
    until(at(2.5));
    ASSERT_EQ(shell("pactl suspend-sink mirelo_pause 0 && echo ok"), "ok");
    until(at(4.0));
    record.stop(at(4.0));

    const Decoded d = decode(record.path());
    EXPECT_NEAR(d.seconds, 4.0, 512.0 / 44100 + 1e-3);
    const auto onsetAfter = [&](double from) {
        for (auto i = size_t(from * kMixerSampleRate); i < d.left.size(); ++i)
            if (std::fabs(d.left[i]) > 0.2f) return double(i) / kMixerSampleRate;
        return -1.0;
    };
    EXPECT_NEAR(onsetAfter(0), 1.0, 0.02);
    EXPECT_NEAR(onsetAfter(1.5), 3.0, 0.02);
    const auto paused = std::vector<float>(d.left.begin() + kMixerSampleRate * 3 / 2,
                                           d.left.begin() + kMixerSampleRate * 5 / 2);
    EXPECT_LT(rms(paused), 1e-3);
}

// A recording whose end is known only a while after it stopped (a movie's end is known once
// FFmpeg has finished it): the sound heard after the moment it cannot precede waits, and the
// file ends where the recording did, however long the end took to be told.
TEST_F(SoundCapture, AnEndToldLateStillEndsTheFileThere) {
    load("module-null-sink sink_name=mirelo_late rate=48000");
    BeepPlayer beeps("mirelo_late");
    std::this_thread::sleep_for(1s);  // the output leaves its idle pace once something plays
    ASSERT_FALSE(beeps.failed());
    AudioRecord record(path("Audio.m4a"));
    record.setAudioDevice("mirelo_late.monitor");
    ASSERT_TRUE(record.start(AudioRecord::TimeZero::Later)) << record.failure();
    const std::int64_t zero = steadyNs() + 200'000'000;
    record.setTimeZero(zero);
    const auto at = [zero](double seconds) { return zero + std::int64_t(seconds * 1e9); };
    const auto until = [](std::int64_t ns) {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
    };
    // The second beep sounds after the end.
    for (const double beep : {1.2, 1.9}) beeps.beepAt(at(beep));
    until(at(1.6));
    record.holdAfter(at(1.6));
    // Long enough for what was heard until a second after the hold to be written, were it
    // not held.
    until(at(3.4));
    record.stop(at(1.8));

    const Decoded d = decode(record.path());
    EXPECT_NEAR(d.seconds, 1.8, 512.0 / 44100 + 1e-3);
    const auto onsetAfter = [&](double from) {
        for (auto i = size_t(from * kMixerSampleRate); i < d.left.size(); ++i)
            if (std::fabs(d.left[i]) > 0.2f) return double(i) / kMixerSampleRate;
        return -1.0;
    };
    EXPECT_NEAR(onsetAfter(0), 1.2, 0.02);
    EXPECT_EQ(onsetAfter(1.2 + BeepPlayer::kBeepSeconds + 0.05), -1.0);
}

TEST_F(SoundCapture, AKilledRecordingIsStillReadable) {
    const std::string file = killedRecordingOfATone(4000ms);

    // Every whole fragment before the kill reads back, not only the first.
    const Decoded d = decode(file);
    EXPECT_GT(d.seconds, 1.5);
    expectTone(d, 700, 0.5);
}

// A killed recording's sound ends before its pictures (what was held back and the open
// fragment are lost); silence brings it to the recording's length, the sound it has untouched.
// Sound past the pictures' end is left out, as a recording that was stopped ends with them.
TEST_F(SoundCapture, AKilledRecordingIsBroughtToTheRecordingsLength) {
    const std::string file = killedRecordingOfATone(3000ms);
    const Decoded cut = decode(file);
    ASSERT_GT(cut.seconds, 1.0);
    // The pictures of a recording that ran 3 s would last that long.
    const double length = 3.0;
    const double frame = 1024.0 / media::SoundFileWriter::kFileSampleRate;
    ASSERT_LT(cut.seconds, length - frame);

    double had = 0;
    ASSERT_EQ(media::SoundFileWriter::fitToLength(file, length, &had), 0);
    EXPECT_NEAR(had, cut.seconds, 1e-3);
    const Decoded whole = decode(file);
    EXPECT_NEAR(whole.seconds, length, frame / 2 + 1e-3);
    // The sound it had, as it was (the resampler's last moment aside)...
    const size_t kept = cut.left.size() - kMixerSampleRate / 100;
    float differs = 0;
    for (size_t i = 0; i < kept; ++i)
        differs = std::max(differs, std::fabs(whole.left[i] - cut.left[i]));
    EXPECT_LT(differs, 1e-5f);
    expectTone(Decoded{{whole.left.begin(), whole.left.begin() + long(kept)},
                       {whole.right.begin(), whole.right.begin() + long(kept)},
                       double(kept) / kMixerSampleRate},
               700, 0.5);
    // ... then silence, past the fade of its last codec frame.
    float after = 0;
    for (size_t i = cut.left.size() + size_t(2 * frame * kMixerSampleRate); i < whole.left.size();
         ++i)
        after = std::max({after, std::fabs(whole.left[i]), std::fabs(whole.right[i])});
    EXPECT_LT(after, 1e-3f);
    EXPECT_EQ(shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'"),
              "aac");

    // That long already: nothing changes.
    const auto size = std::filesystem::file_size(file);
    EXPECT_EQ(media::SoundFileWriter::fitToLength(file, length + 0.005, &had), 0);
    EXPECT_NEAR(had, length, frame / 2 + 1e-3);
    EXPECT_EQ(std::filesystem::file_size(file), size);
    // Longer than the pictures: the sound past their end is left out, the rest kept as it was.
    for (const double shorter : {length - 1.2, 0.0}) {
        SCOPED_TRACE(shorter);
        EXPECT_EQ(media::SoundFileWriter::fitToLength(file, shorter, &had), 0);
        const Decoded cutTo = decode(file);
        EXPECT_NEAR(cutTo.seconds, shorter, frame / 2 + 1e-3);
        float changed = 0;
        for (size_t i = 0; i + kMixerSampleRate / 100 < cutTo.left.size(); ++i)
            changed = std::max(changed, std::fabs(whole.left[i] - cutTo.left[i]));
        EXPECT_LT(changed, 1e-5f);
    }
}

// What a kill leaves of a file being written: all but its last fragment, a quarter of a second
// (with what the encoder holds, a few codec frames).
TEST(SoundFileWriter, AFileCutShortHoldsAllButItsLastQuarterSecond) {
    for (const double seconds : {3.0, 4.37}) {
        SCOPED_TRACE(seconds);
        QTemporaryDir dir;
        const std::string file = dir.filePath("w.m4a").toStdString();
        auto writer = media::SoundFileWriter::create(file, 48000);
        ASSERT_TRUE(writer);
        const int piece = 48000 / 50;
        std::vector<float> block(size_t(piece) * 2);
        uint64_t frame = 0;
        for (; frame < uint64_t(seconds * 48000);) {
            for (int i = 0; i < piece; ++i, ++frame)
                block[2 * i] = block[2 * i + 1] =
                    0.5f * float(std::sin(2 * std::numbers::pi * 700 * double(frame) / 48000));
            ASSERT_EQ(writer->write(block.data(), piece), 0);
        }
        // The file as it is on disk now, as a kill would leave it.
        const std::string cut = dir.filePath("cut.m4a").toStdString();
        std::filesystem::copy_file(file, cut);
        const Decoded d = decode(cut);
        EXPECT_GT(d.seconds, double(frame) / 48000 - 0.25 - 4 * 1024.0 / 44100);
        expectTone(d, 700, 0.5);
    }
}

TEST(SoundFileWriter, FitsOnlyItsOwnFiles) {
    QTemporaryDir dir;
    const std::string text = dir.filePath("text.m4a").toStdString();
    std::ofstream(text) << "no sound here";
    double had = 1;
    EXPECT_LT(media::SoundFileWriter::fitToLength(text, 2.0, &had), 0);
    EXPECT_EQ(had, 0);
    EXPECT_EQ(std::filesystem::file_size(text), 13u);  // left as it was
    EXPECT_LT(media::SoundFileWriter::fitToLength(dir.filePath("none.m4a").toStdString(), 2.0), 0);
    // A file with its header only (killed before its first fragment) becomes all silence.
    const std::string empty = dir.filePath("empty.m4a").toStdString();
    {
        auto writer = media::SoundFileWriter::create(empty, 48000);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->finish(), 0);
    }
    EXPECT_EQ(media::SoundFileWriter::fitToLength(empty, 1.5, &had), 0);
    EXPECT_EQ(had, 0);
    const Decoded d = decode(empty);
    EXPECT_NEAR(d.seconds, 1.5, 512.0 / 44100 + 1e-3);
    EXPECT_LT(*std::max_element(d.left.begin(), d.left.end()), 1e-3f);
    EXPECT_LT(media::SoundFileWriter::fitToLength(empty, NAN), 0);
}

TEST(SoundFileStatus, ShowsTheCodeAsFourCharacters) {
    constexpr auto tag = [](char a, char b, char c, char d) {
        return -int(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
                    uint32_t(uint8_t(d)) << 24);
    };
    EXPECT_EQ(XRAudioFileRecorder::fourChars(tag('I', 'N', 'D', 'A')), "INDA");  // bad data
    EXPECT_EQ(XRAudioFileRecorder::fourChars(tag('E', 'O', 'F', ' ')), "EOF ");
    EXPECT_EQ(XRAudioFileRecorder::fourChars(-ENOTDIR), "????");  // no tag: unprintable
}

TEST(SoundFileWriter, WritesEverySampleAndResamples) {
    struct Case {
        int rate;
        double hz;
    };
    for (const Case c : {Case{48000, 440}, Case{22050, 1000}, Case{44100, 2000}}) {
        SCOPED_TRACE(c.rate);
        QTemporaryDir dir;
        const std::string file = dir.filePath("w.m4a").toStdString();
        auto writer = media::SoundFileWriter::create(file, c.rate);
        ASSERT_TRUE(writer);
        // In pieces of 20 ms, as a device hands them over: 3 s of a tone of amplitude 0.5.
        const int piece = c.rate / 50;
        std::vector<float> block(size_t(piece) * 2);
        uint64_t frame = 0;
        for (int b = 0; b < 150; ++b) {
            for (int i = 0; i < piece; ++i, ++frame)
                block[2 * i] = block[2 * i + 1] =
                    0.5f * float(std::sin(2 * std::numbers::pi * c.hz * frame / c.rate));
            ASSERT_EQ(writer->write(block.data(), piece), 0);
        }
        ASSERT_EQ(writer->finish(), 0);
        const Decoded d = decode(file);
        EXPECT_NEAR(d.seconds, 3.0, 0.05);
        expectTone(d, c.hz, 0.5);
    }
}

TEST(SoundFileWriter, RefusesWhatItCannotWrite) {
    int status = 0;
    EXPECT_FALSE(media::SoundFileWriter::create("/proc/no/such/folder/a.m4a", 48000, &status));
    EXPECT_LT(status, 0);
    EXPECT_FALSE(media::SoundFileWriter::create("/tmp/a.m4a", 1000, &status));  // no such rate
    EXPECT_LT(status, 0);
}

// Every sound decodes at the time it was written at, and the file lasts as long as what was
// written: the encoder's start-up frames (played by every decoder, as a fragmented file has no
// edit list to skip them) must not push the sound late, nor its last frame make it long.
TEST(SoundFileWriter, KeepsTheTimeOfEverySound) {
    struct Case {
        int rate;
        double seconds, beepAt;
    };
    for (const Case c : {Case{48000, 3.0, 1.0}, Case{44100, 2.51, 0.25}, Case{22050, 1.003, 0.5}}) {
        SCOPED_TRACE(c.rate);
        QTemporaryDir dir;
        const std::string file = dir.filePath("w.m4a").toStdString();
        auto writer = media::SoundFileWriter::create(file, c.rate);
        ASSERT_TRUE(writer);
        // Silence but for 0.1 s of a tone at `beepAt`, in pieces of 20 ms.
        const auto frames = size_t(std::llround(c.seconds * c.rate));
        const auto beep = size_t(std::llround(c.beepAt * c.rate));
        std::vector<float> all(frames * 2, 0.0f);
        for (size_t i = beep; i < beep + size_t(c.rate / 10); ++i)
            all[2 * i] = all[2 * i + 1] =
                0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(i - beep) / c.rate));
        for (size_t done = 0; done < frames; done += size_t(c.rate / 50))
            ASSERT_EQ(writer->write(all.data() + 2 * done,
                                    int(std::min(frames - done, size_t(c.rate / 50)))),
                      0);
        ASSERT_EQ(writer->finish(), 0);
        // Our reader and FFmpeg's own decoder agree.
        const Decoded d = decode(file);
        const std::string bytes =
            shell("ffmpeg -v error -i '" + file + "' -f f32le -ac 1 -ar 48000 - | wc -c");
        for (const double seconds : {d.seconds, std::atof(bytes.c_str()) / 4 / kMixerSampleRate})
            EXPECT_NEAR(seconds, c.seconds, 512.0 / 44100 + 1e-3);
        size_t onset = 0;
        while (onset < d.left.size() && std::fabs(d.left[onset]) < 0.2f) ++onset;
        EXPECT_NEAR(double(onset) / kMixerSampleRate, c.beepAt, 0.002);
    }
}
