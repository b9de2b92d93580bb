#pragma once
// Records one sound input into an AAC file in the M4A container (44.1 kHz stereo), reporting
// every failure on standard error. The server's thread only copies the sound into a ring
// allocated beforehand; a writer thread of the recorder's own encodes it and writes the file.
//
// A mono input is put on both channels of the file; of an input with more than two channels,
// the first two are recorded.
//
// The file keeps time with the recording it belongs to: the sound at the file's time t is what
// the input heard at the recording's time t. Each piece of sound is placed by the time the
// server says it was heard (not by when it arrives), sound heard before the recording's time 0
// is left out, silence takes the place of sound before the first piece and of any sound the
// server lost, and a recording stopped at a given end lasts exactly until then.

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioRing.h"
#include "platform/audio/PulseInput.h"
#include "platform/media/SoundFileWriter.h"

namespace mirelo {

// Status codes: 0 for success, otherwise the error of the sound server or FFmpeg (negative).
using AudioStatus = int;

class XRAudioFileRecorder {
  public:
    XRAudioFileRecorder();
    // Stops the input when it runs, then completes and closes the file.
    virtual ~XRAudioFileRecorder();
    XRAudioFileRecorder(const XRAudioFileRecorder&) = delete;
    XRAudioFileRecorder& operator=(const XRAudioFileRecorder&) = delete;

    // Prepares the input with that server identifier, or the default input when negative.
    AudioStatus configureInput(int deviceID);
    // Creates the file `fileName` in `folder` (made when missing) and readies its writer.
    AudioStatus createFile(const std::string& folder, const std::string& fileName);
    // Both in turn, stopping at the first failure.
    AudioStatus configure(int deviceID, const std::string& folder, const std::string& fileName);
    AudioStatus start();
    // The steady-clock time (std::chrono::steady_clock, in nanoseconds) that is the file's time
    // 0. Sound waits until it is known; without it, the first sound heard starts the file.
    void setTimeZero(std::int64_t steadyNs);
    // The recording's end (steady-clock nanoseconds): the file lasts exactly until then. Told
    // to every file of a recording before any is stopped, as stopping one waits for its sound.
    void setEnd(std::int64_t steadyNs);
    // The recording ends at a moment known only later, but not before `steadyNs` (told again
    // as that moment moves on): sound heard after it waits until setEnd() or stop(), so none
    // heard after the end is written.
    void holdAfter(std::int64_t steadyNs);
    // Stops the input. With an end (steady-clock nanoseconds), the sound heard until then is
    // waited for (a moment at most) and the file lasts exactly until the end.
    AudioStatus stop(std::optional<std::int64_t> endNs = std::nullopt);

    bool isRunning() const { return mRunning; }

    // The status as the four characters of its code (FFmpeg error tags read as text).
    static std::string fourChars(AudioStatus status);

  private:
    // A piece of sound in the ring: how many frames, heard when.
    struct Piece {
        std::uint64_t frames = 0;
        std::int64_t heardNs = 0;
    };
    static constexpr std::int64_t kUnknown = INT64_MIN;

    void deliver(const float* interleaved, size_t frames, std::int64_t heardNs);
    void writeLoop();
    // Places the next piece of the ring in the file, unless it was heard after `heardBeforeNs`
    // (or there is none): false then.
    bool placePiece(std::int64_t timeZero, std::int64_t heardBeforeNs, std::vector<float>& chunk);
    // Writes `frames` frames of silence, or of the ring (null `from`: silence), up to the end.
    void writeFrames(const float* from, std::uint64_t frames);
    void writeSilence(std::uint64_t frames);
    std::int64_t framesAfter(std::int64_t fromNs, std::int64_t toNs) const;
    std::int64_t framesToNs(std::uint64_t frames) const;
    AudioStatus closeFile();

    std::unique_ptr<PulseInput> mInput;             // the input unit
    std::unique_ptr<AudioRing> mBuffers;            // stereo frames on their way to the file
    std::unique_ptr<media::SoundFileWriter> mFile;  // the writer thread's while it runs
    uint32_t mBufferFrameSize = 0;
    int mDeviceChannels = 0;  // of the device format
    int mDeviceSampleRate = 0;
    std::string mInputName;
    bool mRunning = false;

    std::thread mWriter;
    std::atomic<bool> mFinishWriting{false};
    std::atomic<uint64_t> mDropped{0};  // lost because the writer fell behind
    AudioStatus mWriteStatus = 0;       // the writer thread's until joined

    // The pieces whose frames are in the ring, in order: the server's thread adds, the writer
    // takes.
    static constexpr size_t kPieces = 8192;
    std::array<Piece, kPieces> mPieces;
    alignas(64) std::atomic<uint64_t> mPiecesAdded{0};
    alignas(64) std::atomic<uint64_t> mPiecesTaken{0};
    std::atomic<std::int64_t> mHeardUntilNs{kUnknown};  // the end of the last piece heard
    std::atomic<std::int64_t> mTimeZeroNs{kUnknown};
    std::atomic<std::int64_t> mEndNs{kUnknown};
    std::atomic<std::int64_t> mHoldAfterNs{kUnknown};
    // The writer thread's: frames of the file so far (at the input's rate), sound placed yet.
    std::uint64_t mFileFrames = 0;
    std::uint64_t mSilenceFrames = 0;  // of them, silence put in the place of missing sound
    std::uint64_t mSkippedFrames = 0;  // sound left out: heard before time 0 or after the end
};

}  // namespace mirelo
