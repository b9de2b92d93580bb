/*
 * Records one sound source into a file by driving an XRAudioFileRecorder that exists from start()
 * until stop() or a failure. start() clears the path, has inputToRecord() pick the input, then
 * configures and starts the recorder; the timing setters pass their values on to it. For a
 * separate loopback, picking the input also switches the default output and keeps the old one's
 * name in mOutputBefore. Both stop() and fail() end in restoreOutput(), which undoes that switch.
 */
#include "recorder/AudioRecord.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Log.h"
#include "recorder/XRAudioFileRecorder.h"

namespace mirelo {

namespace {

// The first output whose server name or description equals the name wins; an unavailable list
// counts as no match.
std::optional<AudioOutputDevice> findOutput(AudioDevices& devices, const std::string& name) {
    const auto outputs = devices.outputs();
    if (!outputs) return std::nullopt;
    for (const AudioOutputDevice& d : *outputs)
        if (d.name == name || d.description == name) return d;
    return std::nullopt;
}

}  // namespace

AudioRecord::AudioRecord(std::string path, Source source)
    : _path(std::move(path)), mSource(source) {}

// Without this, a default output switched to the loopback would stay switched after the record is
// gone.
AudioRecord::~AudioRecord() {
    if (_isRecording) stop();
}

void AudioRecord::setAudioDevice(const std::string& name) {
    _deviceName = name;
}

bool AudioRecord::start(TimeZero timeZero) {
    // A running recording is completed here, but its file is then removed below, since both use
    // the same path.
    if (_isRecording) stop();
    mFailure.clear();
    // "/tmp/rec/mic.m4a" splits into "/tmp/rec" and "mic.m4a"; a bare "mic.m4a" gets the folder
    // ".".
    const size_t slash = _path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : _path.substr(0, slash);
    const std::string fileName = slash == std::string::npos ? _path : _path.substr(slash + 1);
    unlink(_path.c_str());

    const std::optional<int> deviceID = inputToRecord();
    // inputToRecord() has already gone through fail() when it gives nothing, so the reason is set.
    if (!deviceID) return false;
    logf("audioDeviceID = %i", *deviceID);
    gAudioFileRecorder = std::make_unique<XRAudioFileRecorder>();
    if (gAudioFileRecorder->configure(*deviceID, folder, fileName) != 0)
        return fail("the input or the file could not be prepared");
    // Told before the recorder starts, so time 0 is known when the first sound arrives.
    if (timeZero == TimeZero::AtStart)
        gAudioFileRecorder->setTimeZero(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    if (gAudioFileRecorder->start() != 0) return fail("the input did not start");
    _isRecording = true;
    return true;
}

// Like setEnd() and holdAfter(), this is dropped when no recorder exists, so a time told before
// start() has no effect.
void AudioRecord::setTimeZero(std::int64_t steadyNs) {
    if (gAudioFileRecorder) gAudioFileRecorder->setTimeZero(steadyNs);
}

void AudioRecord::setEnd(std::int64_t steadyNs) {
    if (gAudioFileRecorder) gAudioFileRecorder->setEnd(steadyNs);
}

void AudioRecord::holdAfter(std::int64_t steadyNs) {
    if (gAudioFileRecorder) gAudioFileRecorder->holdAfter(steadyNs);
}

void AudioRecord::stop(std::optional<std::int64_t> endNs) {
    if (gAudioFileRecorder) {
        gAudioFileRecorder->stop(endNs);
        gAudioFileRecorder.reset();  // completes the file
    }
    _isRecording = false;
    restoreOutput();
}

bool AudioRecord::fail(const std::string& reason) {
    mFailure = reason;
    std::fprintf(stderr, "No sound recorded into %s: %s\n", _path.c_str(), reason.c_str());
    // The recorder goes before the file is removed, because its destruction completes the file.
    gAudioFileRecorder.reset();
    // No file claims a recording that did not happen.
    unlink(_path.c_str());
    _isRecording = false;
    restoreOutput();
    return false;
}

std::optional<int> AudioRecord::inputToRecord() {
    if (mSource == Source::Microphone) {
        const int id = audioDeviceIDFromName(_deviceName);
        // A negative id with an empty name is the plain choice of the default input and gets no
        // message.
        if (id < 0 && !_deviceName.empty())
            std::fprintf(stderr, "No input device named \"%s\": recording the default input\n",
                         _deviceName.c_str());
        return id;
    }

    // The system sound: a loopback or nothing, never the microphone in its place.
    AudioDevices devices;
    std::optional<AudioInputDevice> monitor;
    if (_deviceName.empty()) {
        monitor = devices.systemSoundInput();
        if (!monitor) {
            fail("there is no loopback: the default output offers no monitor");
            return std::nullopt;
        }
        return static_cast<int>(monitor->index);
    }
    const auto loopback = findOutput(devices, _deviceName);
    const auto inputs = devices.inputs();
    // The monitor is an input, so the loopback output's monitorName is looked up among the inputs.
    if (loopback && inputs) monitor = AudioDevices::find(*inputs, loopback->monitorName);
    if (!monitor) {
        fail("there is no loopback output named \"" + _deviceName + "\"");
        return std::nullopt;
    }
    // Switched once the monitor is known to exist, so a failed lookup leaves the user's default
    // output alone.
    mOutputBefore = setAudioOutputDevice(loopback->name);
    if (!mOutputBefore) {
        fail("the loopback output \"" + _deviceName + "\" could not become the default output");
        return std::nullopt;
    }
    return static_cast<int>(monitor->index);
}

void AudioRecord::restoreOutput() {
    if (!mOutputBefore) return;
    AudioDevices devices;
    if (!devices.setDefaultOutput(*mOutputBefore))
        std::fprintf(stderr, "The default output \"%s\" could not be restored\n",
                     mOutputBefore->c_str());
    // Forgotten even when restoring failed, so a later stop() does not try again.
    mOutputBefore.reset();
}

// An unavailable list, an empty one and an unmatched name all give -1, which inputToRecord()
// passes on as the default input.
int AudioRecord::audioDeviceIDFromName(const std::string& name) const {
    AudioDevices devices;
    const auto inputs = devices.inputs();
    if (!inputs) return -1;
    if (inputs->empty()) {
        std::fputs("No devices\n", stderr);
        return -1;
    }
    const auto device = AudioDevices::find(*inputs, name);
    return device ? static_cast<int>(device->index) : -1;
}

std::optional<std::string> AudioRecord::setAudioOutputDevice(const std::string& name) {
    AudioDevices devices;
    const auto output = findOutput(devices, name);
    if (!output) return std::nullopt;
    // Unknown when the server has no default yet: then the loopback itself is kept afterwards.
    const std::string before = devices.defaultOutputName().value_or(output->name);
    if (!devices.setDefaultOutput(output->name)) return std::nullopt;
    // Switched already: the caller restores `before` even when the volume stays as it was.
    if (!devices.setOutputVolume(output->name, 1.0))
        std::fprintf(stderr, "The volume of \"%s\" could not be set\n", output->name.c_str());
    return before;
}

bool AudioRecord::systemSoundAvailable() {
    return AudioDevices().systemSoundInput().has_value();
}

}  // namespace mirelo
