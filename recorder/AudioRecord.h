#pragma once
// One sound source of a screen recording, recorded into its own AAC M4A file: the microphone,
// or the system's sound. Progress and failures go to standard error.
//
// The microphone is a named input device; when no device has that name, the default input is
// recorded. The system sound is the loopback of this platform: the monitor of the default
// output, so nothing needs switching while it is recorded. Where a separate loopback output is
// configured (setAudioDevice() on a system-sound record), that output becomes the default
// output, at full volume, for the length of the recording, and the output that was the default
// before is restored afterwards, its volume untouched. The system sound never falls back to
// another input: without a loopback there is no system-sound file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mirelo {

class XRAudioFileRecorder;

class AudioRecord {
  public:
    enum class Source { Microphone, SystemSound };

    explicit AudioRecord(std::string path, Source source = Source::Microphone);
    ~AudioRecord();  // stops a running recording
    AudioRecord(const AudioRecord&) = delete;
    AudioRecord& operator=(const AudioRecord&) = delete;

    // The microphone's device name, or the system sound's separate loopback output (empty: the
    // default output's own monitor).
    void setAudioDevice(const std::string& name);
    const std::string& audioDevice() const { return _deviceName; }
    const std::string& path() const { return _path; }
    Source source() const { return mSource; }

    // Replaces the file at the path and starts recording into it. False when no sound is being
    // recorded (the reason is on standard error and in failure()); no file is left then.
    // The file's time 0 is the moment of the start, or, for a recording whose time 0 comes
    // later (its first picture), the time given to setTimeZero(); sound heard before it waits
    // until then (a file never told starts with the first sound heard).
    enum class TimeZero { AtStart, Later };
    bool start(TimeZero timeZero = TimeZero::AtStart);
    // The recording's time 0 as a steady-clock time (std::chrono::steady_clock, nanoseconds):
    // the sound at the file's time t is what was heard at steadyNs + t.
    void setTimeZero(std::int64_t steadyNs);
    // The recording's end (steady-clock nanoseconds), for a file that is stopped a moment
    // later: sound heard after it is not written meanwhile.
    void setEnd(std::int64_t steadyNs);
    // The recording ends at a moment told later (setEnd() or stop()), not before steadyNs
    // (told again as that moment moves on): sound heard after it waits until then.
    void holdAfter(std::int64_t steadyNs);
    // Stops; with an end (steady-clock nanoseconds), the file lasts exactly until then.
    void stop(std::optional<std::int64_t> endNs = std::nullopt);
    // True between a start() that succeeded and stop().
    bool isRecording() const { return _isRecording; }
    // Why the last start() failed; empty after a start that succeeded.
    const std::string& failure() const { return mFailure; }

    // The server identifier of the input whose name or description is `name`, or -1.
    int audioDeviceIDFromName(const std::string& name) const;

    // Makes the output of that name (or description) the default output, at full volume.
    // Answers the server name of the output that was the default before, for restoring it;
    // nothing when the output was not found or the server refused.
    static std::optional<std::string> setAudioOutputDevice(const std::string& name);
    // Whether the system's sound can be recorded: the default output offers a monitor.
    static bool systemSoundAvailable();

  private:
    // The input to record, or −1 for the default input; nothing when there is none to record.
    std::optional<int> inputToRecord();
    bool fail(const std::string& reason);
    void restoreOutput();

    std::string _path;
    bool _isRecording = false;
    std::string _deviceName;
    std::unique_ptr<XRAudioFileRecorder> gAudioFileRecorder;
    Source mSource;
    std::string mFailure;
    std::optional<std::string> mOutputBefore;  // the default output replaced by the loopback
};

}  // namespace mirelo
