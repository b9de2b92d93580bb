#pragma once
// Writes sound while it is being recorded: AAC low complexity, 44.1 kHz stereo, in an M4A file.
// The file is fragmented and written in place: every quarter second of sound goes to disk as a
// self-contained fragment, so a recording cut short by a crash or a kill still reads back up to
// its last whole fragment.
//
// Decoded, every frame of sound comes out at the time it was written at (the encoder's start-up
// frames take the place of the first 23 ms), and the file lasts as long as the sound written,
// to the nearest codec frame (1024 frames at 44.1 kHz).
//
// Thread rule: one writer is used by one thread at a time (the recorder's writer thread).

#include <memory>
#include <string>

namespace mirelo::media {

class SoundFileWriter {
  public:
    static constexpr int kFileSampleRate = 44100;
    static constexpr int kFileChannels = 2;

    // Creates the file at path, replacing one that is there, for sound that arrives as
    // interleaved stereo float at inputSampleRate (8000 ... 384000 Hz). On failure returns null
    // and sets *status to a negative FFmpeg error code (AVERROR, a negated errno or tag).
    static std::unique_ptr<SoundFileWriter> create(const std::string& path, int inputSampleRate,
                                                   int* status = nullptr);
    ~SoundFileWriter();  // finishes the file when finish() was not called
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Adds frameCount frames; 0 or a negative error code.
    int write(const float* interleavedStereo, int frameCount);
    // Encodes what is still held, writes the last fragment and closes the file; 0 or an error.
    int finish();

    // Brings a file of this class's, finished or cut short, to `seconds` (to the nearest codec
    // frame): silence is added at its end, or its sound after that length left out; the sound
    // before stays as it is, where it is. A recording cut short ends where its last whole
    // fragment ends, while its pictures may reach further or less far: this gives it their
    // length. The file is written anew beside itself and renamed over it, so a failure leaves
    // it as it was. 0, also when it has that length already, or a negative error code;
    // *hadSeconds gets the length it had (0 when it could not be read).
    static int fitToLength(const std::string& path, double seconds, double* hadSeconds = nullptr);

    // A short English text for a status from this class, for the log.
    static std::string describe(int status);

  private:
    SoundFileWriter();
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace mirelo::media
