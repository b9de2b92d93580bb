#pragma once
// One of a recording's sound files as the player plays it beside the picture: a position in
// the file's time scale that can be read and set, started and stopped. Sound goes through the
// program's mixer; while it plays, its position is what the mixer has played of it.

#include "platform/audio/AudioMixer.h"
#include "platform/media/Movie.h"

#include <cstdint>
#include <memory>
#include <string>

class PlayerSound {
  public:
    // Nothing when the file does not open or has no sound.
    static std::unique_ptr<PlayerSound> open(const std::string& path);
    ~PlayerSound();

    std::int32_t timeScale() const { return mMovie.timeScale(); }
    // The position, in the time scale.
    std::int64_t currentTime() const;
    // The position and the length, in seconds.
    double currentSeconds() const { return seconds(); }
    double durationSeconds() const { return mMovie.durationSeconds(); }
    void setCurrentTime(std::int64_t value);
    void start();
    void stop();
    bool isPlaying() const { return mVoice != nullptr; }

  private:
    explicit PlayerSound(mirelo::media::Movie movie) : mMovie(std::move(movie)) {}
    double seconds() const;

    mirelo::media::Movie mMovie;
    double mStartSeconds = 0;  // where the playing voice started, or the stopped position
    std::shared_ptr<mirelo::AudioVoice> mVoice;
};
