#include "recorder/XRAudioFileRecorder.h"

#include <pulse/def.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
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
// What the ring holds: the sound heard between the input's start and the recording's time 0
// (the first picture), and whatever gathers while the writer is busy.
constexpr int kRingSeconds = 8;
// A piece that lands this close to where the previous one ended follows on from it: the
// server's timing figures wander by a few milliseconds, and the sound must not click at each.
// Beyond it, a gap becomes silence and an overlap is left out, so the file keeps time.
constexpr double kToleranceSeconds = 0.06;
// How long sound waits before it is written: longer than stop() takes to say where the
// recording ended.
constexpr auto kHoldBack = std::chrono::milliseconds(500);
// How long stop() waits for the sound heard until the recording's end to come in.
constexpr auto kEndPatience = std::chrono::milliseconds(1500);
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
            [this](const float* interleaved, size_t frames, std::int64_t heardNs) {
                deliver(interleaved, frames, heardNs);
            },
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

void XRAudioFileRecorder::setTimeZero(std::int64_t steadyNs) {
    mTimeZeroNs = steadyNs;
}

void XRAudioFileRecorder::setEnd(std::int64_t steadyNs) {
    mEndNs = steadyNs;
}

void XRAudioFileRecorder::holdAfter(std::int64_t steadyNs) {
    mHoldAfterNs = steadyNs;
}

AudioStatus XRAudioFileRecorder::stop(std::optional<std::int64_t> endNs) {
    if (endNs && mRunning) {
        mEndNs = *endNs;
        // The server hands sound over a little after it was heard: the last of it is waited for.
        const auto giveUp = std::chrono::steady_clock::now() + kEndPatience;
        while (mHeardUntilNs.load() < *endNs && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (mHeardUntilNs.load() < *endNs)
            logLine("the last sound of the recording did not come in");
    }
    mRunning = false;
    if (!mInput || !mInput->stop()) {
        report("failed to stop AU\n");
        return PA_ERR_BADSTATE;
    }
    report("Recording stopped.\n");
    return 0;
}

// On the server's thread: puts the sound into the ring as stereo, and the piece with the time it
// was heard into the list, without waiting.
void XRAudioFileRecorder::deliver(const float* interleaved, size_t frames, std::int64_t heardNs) {
    mHeardUntilNs = heardNs + framesToNs(frames);
    const uint64_t added = mPiecesAdded.load(std::memory_order_relaxed);
    if (added - mPiecesTaken.load(std::memory_order_acquire) >= kPieces) {
        mDropped.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    float stereo[2 * 256];
    const size_t step = static_cast<size_t>(mDeviceChannels);
    // A mono input goes to both channels (channel map {0, 0}), any other takes its first two.
    const size_t right = mDeviceChannels == 1 ? 0 : 1;
    size_t stored = 0;
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(256, frames - done);
        for (size_t i = 0; i < n; ++i) {
            const float* frame = interleaved ? interleaved + (done + i) * step : nullptr;
            stereo[2 * i] = frame ? frame[0] : 0.0f;
            stereo[2 * i + 1] = frame ? frame[right] : 0.0f;
        }
        const size_t written = mBuffers->write(stereo, n);
        stored += written;
        if (written < n) {
            // The rest is lost; the next piece's time shows the gap, which becomes silence.
            mDropped.fetch_add(frames - stored, std::memory_order_relaxed);
            break;
        }
        done += n;
    }
    if (stored == 0) return;
    mPieces[added % kPieces] = Piece{stored, heardNs};
    mPiecesAdded.store(added + 1, std::memory_order_release);
}

std::int64_t XRAudioFileRecorder::framesToNs(std::uint64_t frames) const {
    return static_cast<std::int64_t>(frames) * 1000000000 / mDeviceSampleRate;
}

std::int64_t XRAudioFileRecorder::framesAfter(std::int64_t fromNs, std::int64_t toNs) const {
    return std::llround(static_cast<double>(toNs - fromNs) * mDeviceSampleRate / 1e9);
}

void XRAudioFileRecorder::writeFrames(const float* from, std::uint64_t frames) {
    static const std::vector<float> silence(kWriteChunkFrames * 2, 0.0f);
    const std::int64_t endNs = mEndNs.load();
    const std::int64_t timeZero = mTimeZeroNs.load();
    if (endNs != kUnknown && timeZero != kUnknown) {
        const std::int64_t end = std::max<std::int64_t>(0, framesAfter(timeZero, endNs));
        const std::uint64_t room =
            mFileFrames < static_cast<std::uint64_t>(end) ? end - mFileFrames : 0;
        if (frames > room) {
            if (from) mSkippedFrames += frames - room;
            frames = room;
        }
    }
    for (std::uint64_t done = 0; done < frames;) {
        const auto n = static_cast<int>(std::min<std::uint64_t>(kWriteChunkFrames, frames - done));
        if (mWriteStatus == 0) {
            mWriteStatus = mFile->write(from ? from + 2 * done : silence.data(), n);
            // Reported once: a full disk would otherwise fill the terminal too.
            if (mWriteStatus != 0)
                std::fprintf(stderr, "ExtAudioFileWrite FAILED! %d '%-4.4s'\n", mWriteStatus,
                             fourChars(mWriteStatus).c_str());
        }
        done += static_cast<std::uint64_t>(n);
    }
    mFileFrames += frames;
}

void XRAudioFileRecorder::writeSilence(std::uint64_t frames) {
    const std::uint64_t before = mFileFrames;
    writeFrames(nullptr, frames);
    mSilenceFrames += mFileFrames - before;
}

bool XRAudioFileRecorder::placePiece(std::int64_t timeZero, std::int64_t heardBeforeNs,
                                     std::vector<float>& chunk) {
    const uint64_t taken = mPiecesTaken.load(std::memory_order_relaxed);
    if (taken == mPiecesAdded.load(std::memory_order_acquire)) return false;
    const Piece piece = mPieces[taken % kPieces];
    if (piece.heardNs + framesToNs(piece.frames) > heardBeforeNs) return false;
    mPiecesTaken.store(taken + 1, std::memory_order_release);

    // Where the piece belongs in the file, and how far that is from where the file has got to.
    const std::int64_t at = framesAfter(timeZero, piece.heardNs);
    const std::int64_t tolerance = std::llround(kToleranceSeconds * mDeviceSampleRate);
    std::uint64_t skip = 0;
    if (mFileFrames == 0) {
        // The first sound of the file: silence before it, or only what was heard from time 0.
        if (at > 0)
            writeSilence(static_cast<std::uint64_t>(at));
        else
            skip = static_cast<std::uint64_t>(-at);
    } else if (const std::int64_t gap = at - static_cast<std::int64_t>(mFileFrames);
               gap > tolerance) {
        writeSilence(static_cast<std::uint64_t>(gap));  // sound that never came
    } else if (gap < -tolerance) {
        skip = static_cast<std::uint64_t>(-gap);  // heard again: the file has it already
    }
    for (std::uint64_t done = 0; done < piece.frames;) {
        const size_t n = mBuffers->read(
            chunk.data(), std::min<std::uint64_t>(kWriteChunkFrames, piece.frames - done));
        if (n == 0) break;  // cannot happen: the frames are in the ring before their piece
        const std::uint64_t from = std::max(done, std::min<std::uint64_t>(skip, done + n));
        mSkippedFrames += from - done;
        writeFrames(chunk.data() + 2 * (from - done), done + n - from);
        done += n;
    }
    return true;
}

void XRAudioFileRecorder::writeLoop() {
    std::vector<float> chunk(kWriteChunkFrames * 2);
    for (;;) {
        // Read the flag first: sound that came before it was set is still written.
        const bool finishing = mFinishWriting.load();
        std::int64_t timeZero = mTimeZeroNs.load();
        if (timeZero == kUnknown && finishing) {
            // Never told when the recording began: the first sound heard begins the file.
            const uint64_t taken = mPiecesTaken.load();
            if (taken != mPiecesAdded.load())
                mTimeZeroNs = timeZero = mPieces[taken % kPieces].heardNs;
        }
        // Sound waits in the ring until the recording's time 0 is known, and until it is a
        // moment old: a monitor hands its output's sound on before it is heard, and sound
        // heard after the recording's end, once written, could not be taken back.
        std::int64_t heardBefore =
            finishing ? INT64_MAX
                      : std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch() - kHoldBack)
                            .count();
        // An end to come: what was heard after the moment it cannot precede waits for it.
        if (const std::int64_t hold = mHoldAfterNs.load();
            !finishing && hold != kUnknown && mEndNs.load() == kUnknown)
            heardBefore = std::min(heardBefore, hold);
        if (timeZero != kUnknown)
            while (placePiece(timeZero, heardBefore, chunk)) {
            }
        if (finishing) {
            const std::int64_t endNs = mEndNs.load();
            if (timeZero != kUnknown && endNs != kUnknown) {
                const std::int64_t end = framesAfter(timeZero, endNs);
                if (end > static_cast<std::int64_t>(mFileFrames))
                    writeSilence(static_cast<std::uint64_t>(end) - mFileFrames);
            }
            return;
        }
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
    if (mDeviceSampleRate > 0)
        logf(
            "sound file: %.3f s, of which %.3f s silence in the place of sound not heard; %.3f s "
            "heard outside the recording left out",
            double(mFileFrames) / mDeviceSampleRate, double(mSilenceFrames) / mDeviceSampleRate,
            double(mSkippedFrames) / mDeviceSampleRate);
    if (!mFile) return mWriteStatus;
    const AudioStatus closed = mFile->finish();
    mFile.reset();
    if (closed != 0)
        std::fprintf(stderr, "Closing the sound file failed: %d '%-4.4s'\n", closed,
                     fourChars(closed).c_str());
    return mWriteStatus != 0 ? mWriteStatus : closed;
}

}  // namespace mirelo
