#pragma once
// Records one sound input into an AAC file in the M4A container (44.1 kHz stereo), reporting
// every failure on standard error. The server's thread only copies the sound into a ring
// allocated beforehand; a writer thread of the recorder's own encodes it and writes the file.
//
// A mono input is put on both channels of the file; of an input with more than two channels,
// the first two are recorded.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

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
    AudioStatus stop();

    bool isRunning() const { return mRunning; }

    // The status as the four characters of its code (FFmpeg error tags read as text).
    static std::string fourChars(AudioStatus status);

  private:
    void deliver(const float* interleaved, size_t frames);
    void writeLoop();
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
};

}  // namespace mirelo
