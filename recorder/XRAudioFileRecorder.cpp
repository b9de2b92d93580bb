#include "recorder/XRAudioFileRecorder.h"

#include <pulse/def.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"

namespace mirelo {

namespace {

// The server hands sound over in pieces of about this length.
constexpr int kBufferMilliseconds = 20;
// What the ring holds while the writer is busy: far more than a file write ever takes.
constexpr int kRingSeconds = 2;
// The writer looks for sound this often.
constexpr auto kWriterPause = std::chrono::milliseconds(10);
constexpr size_t kWriteChunkFrames = 4096;

void report(const char* text) {
    std::fputs(text, stderr);
}

}  // namespace

XRAudioFileRecorder::XRAudioFileRecorder() = default;

XRAudioFileRecorder::~XRAudioFileRecorder() {
    if (mRunning) stop();
    closeFile();
}

std::string XRAudioFileRecorder::fourChars(AudioStatus status) {
    // FFmpeg's own errors are negated four-character tags, first character in the low byte.
    const auto code = static_cast<uint32_t>(status < 0 ? -static_cast<int64_t>(status) : status);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (8 * i));
        text.push_back(std::isprint(c) ? static_cast<char>(c) : '?');
    }
    return text;
}

AudioStatus XRAudioFileRecorder::configureInput(int deviceID) {
    // The input unit: a connection of its own to the sound server.
    auto input = std::make_unique<PulseInput>();
    if (!input->connected()) return PA_ERR_CONNECTIONREFUSED;
    mInput = std::move(input);

    AudioDevices devices;
    std::optional<AudioInputDevice> device;
    if (deviceID < 0) {
        const auto name = devices.defaultInputName();
        const auto all = devices.inputs();
        if (name && all) device = AudioDevices::find(*all, *name);
        if (!device) {
            report("failed to get default input device\n");
            return PA_ERR_NOENTITY;
        }
    } else {
        device = devices.input(static_cast<uint32_t>(deviceID));
        if (!device) {
            report("failed to set AU input device\n");
            return PA_ERR_NOENTITY;
        }
    }
    mInputName = device->name;

    // The device format: its own rate and channels.
    if (device->sampleRate <= 0 || device->channels <= 0) {
        report("failed to get input device ASBD\n");
        return PA_ERR_INVALID;
    }
    mDeviceSampleRate = device->sampleRate;
    mDeviceChannels = device->channels;
    if (!mInput->create(mDeviceSampleRate, mDeviceChannels)) {
        report("failed to set input device ASBD\n");
        return PA_ERR_NOTSUPPORTED;
    }
    mBufferFrameSize = static_cast<uint32_t>(mDeviceSampleRate * kBufferMilliseconds / 1000);
    // The ring is there before any sound can arrive.
    try {
        mBuffers =
            std::make_unique<AudioRing>(static_cast<size_t>(mDeviceSampleRate) * kRingSeconds);
    } catch (const std::bad_alloc&) {
        report("failed to allocate buffers\n");
        return PA_ERR_INTERNAL;
    }
    if (!mInput->attach(
            mInputName, mBufferFrameSize,
            [this](const float* interleaved, size_t frames) { deliver(interleaved, frames); },
            [](int error) {
                std::fprintf(stderr, "AudioUnitRender() failed with error %i\n", error);
            })) {
        report("failed to initialize AU\n");
        return PA_ERR_NOENTITY;
    }
    return 0;
}

AudioStatus XRAudioFileRecorder::createFile(const std::string& folder,
                                            const std::string& fileName) {
    if (!mBuffers) return PA_ERR_BADSTATE;
    int status = 0;
    if (paths::ensureDirectory(folder))
        mFile = media::SoundFileWriter::create(folder + "/" + fileName, mDeviceSampleRate, &status);
    else
        status = -ENOTDIR;
    if (!mFile) {
        std::fprintf(stderr, "ExtAudioFileCreateNew FAILED! %d '%-4.4s'\n", status,
                     fourChars(status).c_str());
        return status;
    }
    // The writer starts now, so the first sound never waits for it.
    mFinishWriting = false;
    try {
        mWriter = std::thread([this] { writeLoop(); });
    } catch (const std::system_error& e) {
        const int code = -e.code().value();
        std::fprintf(stderr, "ExtAudioFileWriteAsync FAILED! '%-4.4s'\n", fourChars(code).c_str());
        mFile.reset();
        return code;
    }
    return 0;
}

AudioStatus XRAudioFileRecorder::configure(int deviceID, const std::string& folder,
                                           const std::string& fileName) {
    if (AudioStatus s = configureInput(deviceID); s != 0) return s;
    return createFile(folder, fileName);
}

AudioStatus XRAudioFileRecorder::start() {
    if (!mInput || !mWriter.joinable() || !mInput->start()) {
        report("failed to start AU\n");
        return PA_ERR_BADSTATE;
    }
    mRunning = true;
    report("Recording started...\n");
    return 0;
}

AudioStatus XRAudioFileRecorder::stop() {
    mRunning = false;
    if (!mInput || !mInput->stop()) {
        report("failed to stop AU\n");
        return PA_ERR_BADSTATE;
    }
    report("Recording stopped.\n");
    return 0;
}

// On the server's thread: puts the sound into the ring as stereo, without waiting.
void XRAudioFileRecorder::deliver(const float* interleaved, size_t frames) {
    float stereo[2 * 256];
    const size_t step = static_cast<size_t>(mDeviceChannels);
    // A mono input goes to both channels (channel map {0, 0}), any other takes its first two.
    const size_t right = mDeviceChannels == 1 ? 0 : 1;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(256, frames - done);
        for (size_t i = 0; i < n; ++i) {
            const float* frame = interleaved + (done + i) * step;
            stereo[2 * i] = frame[0];
            stereo[2 * i + 1] = frame[right];
        }
        const size_t written = mBuffers->write(stereo, n);
        if (written < n) mDropped.fetch_add(n - written, std::memory_order_relaxed);
        done += n;
    }
}

void XRAudioFileRecorder::writeLoop() {
    std::vector<float> chunk(kWriteChunkFrames * 2);
    for (;;) {
        // Read the flag first: sound that came before it was set is still written.
        const bool finishing = mFinishWriting.load();
        const size_t n = mBuffers->read(chunk.data(), kWriteChunkFrames);
        if (n > 0 && mWriteStatus == 0) {
            mWriteStatus = mFile->write(chunk.data(), static_cast<int>(n));
            // Reported once: a full disk would otherwise fill the terminal too.
            if (mWriteStatus != 0)
                std::fprintf(stderr, "ExtAudioFileWrite FAILED! %d '%-4.4s'\n", mWriteStatus,
                             fourChars(mWriteStatus).c_str());
        }
        if (n == kWriteChunkFrames) continue;
        if (finishing) return;
        std::this_thread::sleep_for(kWriterPause);
    }
}

AudioStatus XRAudioFileRecorder::closeFile() {
    // The input is stopped first: no sound arrives once the writer has drained the ring.
    if (mInput) mInput->stop();
    if (mWriter.joinable()) {
        mFinishWriting = true;
        mWriter.join();
    }
    if (mDropped > 0)
        logf("%llu frames of sound were lost: the file was written too slowly",
             static_cast<unsigned long long>(mDropped.load()));
    if (!mFile) return mWriteStatus;
    const AudioStatus closed = mFile->finish();
    mFile.reset();
    if (closed != 0)
        std::fprintf(stderr, "Closing the sound file failed: %d '%-4.4s'\n", closed,
                     fourChars(closed).c_str());
    return mWriteStatus != 0 ? mWriteStatus : closed;
}

}  // namespace mirelo
