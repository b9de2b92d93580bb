/*
 * Puts each recorder of the window's sound interface on top of one AudioRecord, which does the
 * capturing and writes the file. The source is fixed at construction; starting goes through
 * begin(), which passes on whether time 0 is now or comes later and words the error. The calls for
 * time 0, holding and ending pass straight through with their steady-clock times unchanged.
 */
#include "recorder/app/KPSound.h"

#include "recorder/AudioRecord.h"

namespace mirelo::recorder {

namespace {

// The microphone asked for by name; without such a device the default input is taken.
constexpr char kMicrophoneName[] = "Built-in Microphone";

class AudioRecordSound final : public KPSoundRecorder {
  public:
    AudioRecordSound(KPSoundSource source, const std::string& path)
        : mRecord(path, source == KPSoundSource::Microphone ? AudioRecord::Source::Microphone
                                                            : AudioRecord::Source::SystemSound) {
        // The system sound is the default output's own monitor: no device to name.
        if (source == KPSoundSource::Microphone) mRecord.setAudioDevice(kMicrophoneName);
    }
    bool start(std::string* error) override { return begin(AudioRecord::TimeZero::AtStart, error); }
    bool startBeforeTimeZero(std::string* error) override {
        return begin(AudioRecord::TimeZero::Later, error);
    }
    void setTimeZero(std::int64_t steadyNs) override { mRecord.setTimeZero(steadyNs); }
    void stop() override { mRecord.stop(); }
    void setEnd(std::int64_t endSteadyNs) override { mRecord.setEnd(endSteadyNs); }
    void holdAfter(std::int64_t steadyNs) override { mRecord.holdAfter(steadyNs); }
    void stopAt(std::int64_t endSteadyNs) override { mRecord.stop(endSteadyNs); }

  private:
    // Touches `error` only on failure, and a null `error` is allowed; a sentence for the source,
    // the recorder's own reason and a full stop make up the text.
    bool begin(AudioRecord::TimeZero timeZero, std::string* error) {
        if (mRecord.start(timeZero)) return true;
        if (error)
            *error = (mRecord.source() == AudioRecord::Source::Microphone
                          ? "The microphone could not be recorded: "
                          : "The system sound could not be recorded: ") +
                     mRecord.failure() + ".";
        return false;
    }

    AudioRecord mRecord;
};

}  // namespace

// The reason parameter stays unnamed because no path here returns null: a source that cannot be
// recorded makes itself known through start() giving false.
std::unique_ptr<KPSoundRecorder> makeSoundRecorder(KPSoundSource source, const std::string& path,
                                                   std::string*) {
    return std::make_unique<AudioRecordSound>(source, path);
}

bool systemSoundAvailable() {
    return AudioRecord::systemSoundAvailable();
}

}  // namespace mirelo::recorder
