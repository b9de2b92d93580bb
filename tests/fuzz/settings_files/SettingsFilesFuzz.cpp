// The suite's settings file and the windows' frames file, as the editor reads them at launch.
// The input is the settings text, then 0xff 0xfe and the frames text. Whatever they hold, the
// preferences answer a movie size and rate the editor can use, the recorder's retina reading
// never fails badly, and every kept frame lands on the screen.
#include "platform/foundation/Settings.h"
#include "shell/MRPrefs.h"
#include "shell/MRWindowFrames.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "fuzz_settings_files";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *instance;
}

const QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

void put(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// The application, and one preferences window made and thrown away: Qt's font and style caches
// fill once here, not while the leak checker watches an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLog();
    app();
    const std::string path = folder().path().toStdString() + "/Warm.conf";
    MRPrefs warm(path);
    (void)warm.width();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\xff\xfe");
    const std::string settingsPath = folder().path().toStdString() + "/Mirelo.conf";
    const std::string framesPath = folder().path().toStdString() + "/WindowFrames.conf";
    put(settingsPath, input.substr(0, cut));
    put(framesPath, cut == std::string_view::npos ? std::string_view() : input.substr(cut + 2));

    (void)mirelo::settings::storedRetina(settingsPath);
    {
        MRPrefs prefs(settingsPath);
        if (prefs.width() < MRPrefs::kMinSize || prefs.width() > MRPrefs::kMaxSize) std::abort();
        if (prefs.height() < MRPrefs::kMinSize || prefs.height() > MRPrefs::kMaxSize) std::abort();
        const float fps = prefs.fps();
        if (!std::isfinite(fps) || fps <= 0.0f || fps > 60.0f) std::abort();
        if (prefs.quality() < 1 || prefs.quality() > 3) std::abort();
        if (!std::isfinite(prefs.motionBlur()) || !std::isfinite(prefs.motionBlurStep()))
            std::abort();
    }

    const QRect screen(0, 0, 1920, 1200);
    QSettings frames(QString::fromStdString(framesPath), QSettings::IniFormat);
    for (const QString& name : frames.allKeys()) {
        const QRect frame = MRWindowFrames::keptOnScreen(frames.value(name), screen);
        if (frame.isValid() && !screen.contains(frame)) std::abort();
    }
    return 0;
}
