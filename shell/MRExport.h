#pragma once
// Movie export: every frame of the composition drawn offscreen at the export size and encoded
// with the composition's sound into a QuickTime movie, which appears under the chosen name
// only once it is complete.

#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/media/MovieFileWriter.h"

class MRCanvas;
class MRMonitor;

struct MRExportSettings {
    mirelo::media::VideoCodec codec = mirelo::media::VideoCodec::H264;
    int quality = 2;  // 0 (smallest) .. 4 (best); Animation is lossless
    int width = 0;    // 0: the preferences' movie size
    int height = 0;
    bool sound = true;  // the mix-down, when the composition has sound clips
    mirelo::media::AudioCodec soundCodec = mirelo::media::AudioCodec::AAC;
    // The movie's comment (none when empty) and its ISO 639-2 language; not remembered.
    std::string comment;
    std::string commentLanguage = "und";

    // The settings last chosen, from the settings file, and storing them there.
    static MRExportSettings remembered();
    void remember() const;
};

namespace MRExport {

constexpr int kTimeScale = 600;  // ticks per second of the exported video track

// Ticks per frame at fps: round(600 / fps).
int64_t ticksPerFrame(float fps);
// The last frame's time may be at most this: floor(600 x duration).
int64_t lastTick(double durationSeconds);
// The path with ".mov" added unless it ends so already (in any case), as the save panel does.
std::string withExtension(const std::string& path);
// Empty when a movie can be written at path (its folder takes new files), else why not.
std::string unwritableReason(const std::string& path);
// Empty when the size suits the codec, else why not.
std::string checkSize(mirelo::media::VideoCodec codec, int width, int height);

// True for the codecs that keep the frames' alpha (written straight, not premultiplied).
bool keepsAlpha(mirelo::media::VideoCodec codec);
// The user's first language from the locale's variables (LANGUAGE's first entry, else
// LC_ALL, LC_MESSAGES, LANG) as ISO 639-2 (terminology) code; "und" when they name none.
std::string languageCode();

// Where the monitor window goes during an export of `exportSize` frames: the export size
// (halved with retina) above the 66-pixel status band, at the top left of `screen`, or the
// largest frame of that aspect that fits. `hint` tells whether the export size is taller than
// the screen allows, so the user is told how to stop.
QRect exportWindowFrame(QSize exportSize, bool retina, const QRect& screen, bool* hint);

// Called after every frame with its time and the composition's duration, in seconds; false
// stops the export after that frame, finishing the movie as a complete one.
using Progress = std::function<bool(double seconds, double durationSeconds)>;

// Writes the canvas's composition at fps to path (replaced only on success, a stopped export
// included). False, with the reason and nothing left at a new path, when any step fails.
bool exportMovie(MRCanvas& canvas, const std::string& path, const MRExportSettings& settings,
                 float fps, const Progress& progress, std::string* error);

// The Export… command: the save panel, the settings dialog, the export in the monitor's
// export state, and "Glass" or the alert at the end. With settings given, the dialog is skipped.
// The user's input is dropped while it runs, except Ctrl held with a mouse button pressed,
// which stops it, as logging out does.
void run(MRMonitor& monitor, const MRExportSettings* settings = nullptr);

}  // namespace MRExport
