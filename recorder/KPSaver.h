#pragma once
// Save: turns the temporary files of the last recording into a screen-movie bundle (or places
// the movie of the movie-file mode), with the sound files beside it.
//
// The bundle is built in a hidden folder beside its target and renamed into place only when
// it is complete; the recording's files are linked (or, across file systems, copied and
// verified) rather than moved, and leave the cache only after the save succeeded. So a failed
// save reports why, changes nothing the user had and can be tried again. Nothing existing is
// replaced unless the user chose that path in the save panel.

#include "recorder/KPCaptureEngine.h"
#include "recorder/bundle/KapIndex.h"

#include <optional>
#include <string>

namespace mirelo::recorder {

// Names of the recording's temporary files in the cache folder.
inline constexpr char kMicFileName[] = "Audio.m4a";
inline constexpr char kSystemSoundFileName[] = "MacAudio.m4a";
inline constexpr char kMovieFileName[] = "h264.mov";

struct KPSavePaths {
    std::string bundlePath;  // "*.kap"
    std::string moviePath;   // "*.mov"
    // The user confirmed this name in the save panel: an existing file there is replaced.
    bool replaceExisting = false;
};

// "kapto Movie %i.kap" / ".mov" in `folder` for the first i in 1..99 for which neither exists
// (nor the sound files beside them). Nothing, with a message, when all 99 are taken.
std::optional<KPSavePaths> defaultSavePaths(const std::string& folder,
                                            std::string* error = nullptr);
// The path chosen in the save panel, with the extensions "kap" and "mov".
KPSavePaths chosenSavePaths(const std::string& chosen);

struct KPRecordingFiles {
    KPCaptureMode mode = KPCaptureMode::Updates;
    kap::KapIndex index;      // the bundle modes
    std::string cacheFolder;  // where "C_%06d", the sound files and the movie wait
};

// Saves the recording. False, with a message for the user, when anything failed; the
// recording's files are then all still in the cache.
bool saveRecording(const KPRecordingFiles& recording, const KPSavePaths& paths,
                   std::string* error = nullptr);

// Deletes "C_%06d" of `folder` from 0 on, until 301 numbers in a row are missing.
void removeGarbage(const std::string& folder);
// Deletes the sound files of a recording from `folder`.
void removeAudioFiles(const std::string& folder);

// The sound files of a recording cut short (its recorder killed) end elsewhere than its
// pictures: the sound still held back and the open part of each file are lost, while a movie's
// last pictures may be lost too. Each file in `folder` is brought to `seconds`, the recording's
// length (silence added, or sound past it left out, as a recording that was stopped ends), so
// sound and pictures end together. Failures are logged; a file that fails stays as it was.
void completeSoundFiles(const std::string& folder, double seconds);

// Copies `from` to a new file `to` (which must not exist), flushes it and compares the copy
// with its source. False, with a message, on any failure; no partial copy is left.
bool copyFileVerified(const std::string& from, const std::string& to, std::string* error);

}  // namespace mirelo::recorder
