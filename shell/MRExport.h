#pragma once
// Movie export: every frame of the composition drawn offscreen at the export size and encoded
// with the composition's sound into a QuickTime movie, which appears under the chosen name
// only once it is complete.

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
    bool sound = true;  // the mix-down, AAC, when the composition has sound clips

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
// The path with ".mov" added unless it ends so already.
std::string withExtension(const std::string& path);
// Empty when the size suits the codec, else why not.
std::string checkSize(mirelo::media::VideoCodec codec, int width, int height);

// Called after every frame with its time and the composition's duration, in seconds.
using Progress = std::function<void(double seconds, double durationSeconds)>;

// Writes the canvas's composition at fps to path (replaced only on success). False, with the
// reason and nothing left at a new path, when any step fails.
bool exportMovie(MRCanvas& canvas, const std::string& path, const MRExportSettings& settings,
                 float fps, const Progress& progress, std::string* error);

// The Export… command: the save panel, the settings dialog, the export in the monitor's
// export state, and "Glass" or the alert at the end. With settings given, the dialog is skipped.
void run(MRMonitor& monitor, const MRExportSettings* settings = nullptr);

}  // namespace MRExport
