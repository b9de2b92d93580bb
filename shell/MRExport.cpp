#include "shell/MRExport.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTrack.h"
#include "model/MRTimecode.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "render/MRCanvas.h"
#include "render/MRExportImage.h"
#include "render/MRSoundMixdown.h"
#include "shell/MRMonitor.h"

using mirelo::media::AudioCodec;
using mirelo::media::MediaError;
using mirelo::media::VideoCodec;

namespace {

struct CodecEntry {
    VideoCodec codec;
    const char* title;
    const char* key;  // in the settings file
};

const std::vector<CodecEntry>& codecEntries() {
    static const std::vector<CodecEntry> entries = {
        {VideoCodec::H264, "H.264", "h264"},
        {VideoCodec::ProRes, "ProRes 422", "prores422"},
        {VideoCodec::Animation, "Animation (lossless, with alpha)", "animation"},
        {VideoCodec::MJPEG, "Photo-JPEG", "photojpeg"},
    };
    return entries;
}

// The writer's quality for each of the five quality steps: H.264's constant rate factor,
// ProRes's profile + 1 (proxy, LT, standard, HQ) and Photo-JPEG's q-scale.
int writerQuality(VideoCodec codec, int step) {
    static constexpr int kCrf[5] = {35, 29, 23, 17, 12};
    static constexpr int kProRes[5] = {1, 2, 3, 4, 4};
    static constexpr int kQScale[5] = {20, 14, 8, 4, 2};
    step = std::clamp(step, 0, 4);
    switch (codec) {
        case VideoCodec::H264: return kCrf[step];
        case VideoCodec::ProRes: return kProRes[step];
        case VideoCodec::MJPEG: return kQScale[step];
        default: return 0;
    }
}

bool hasSoundClips(const MRTracksArray& tracks) {
    for (const auto& track : tracks) {
        if (!track) continue;
        for (int32_t c = 0; c < track->clipCount(); ++c) {
            const auto clip = track->clipAtIndex(c);
            if (clip && clip->type() == MRClipTypeAudio) return true;
        }
    }
    return false;
}

void fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
}

}  // namespace

MRExportSettings MRExportSettings::remembered() {
    MRExportSettings s;
    auto file = mirelo::settings::open();
    const QString key = file->value("Export/codec").toString();
    for (const CodecEntry& e : codecEntries())
        if (key == e.key) s.codec = e.codec;
    s.quality = std::clamp(file->value("Export/quality", s.quality).toInt(), 0, 4);
    s.width = std::max(0, file->value("Export/width", 0).toInt());
    s.height = std::max(0, file->value("Export/height", 0).toInt());
    return s;
}

void MRExportSettings::remember() const {
    auto file = mirelo::settings::open();
    for (const CodecEntry& e : codecEntries())
        if (codec == e.codec) file->setValue("Export/codec", e.key);
    file->setValue("Export/quality", quality);
    file->setValue("Export/width", width);
    file->setValue("Export/height", height);
}

namespace MRExport {

int64_t ticksPerFrame(float fps) {
    if (!(fps > 0) || !std::isfinite(fps)) return kTimeScale / 25;
    return std::max<int64_t>(1, std::llround(kTimeScale / double(fps)));
}

int64_t lastTick(double durationSeconds) {
    if (!(durationSeconds > 0) || !std::isfinite(durationSeconds)) return 0;
    return int64_t(std::floor(kTimeScale * durationSeconds));
}

std::string withExtension(const std::string& path) {
    const std::string ext = ".mov";
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path;
    return path + ext;
}

std::string checkSize(VideoCodec codec, int width, int height) {
    if (width < 16 || height < 16 || width > 8192 || height > 8192)
        return "The frame size must be 16 to 8192 pixels on each side.";
    if (codec == VideoCodec::H264 && (width % 2 || height % 2))
        return "H.264 needs an even width and height.";
    return {};
}

bool exportMovie(MRCanvas& canvas, const std::string& path, const MRExportSettings& settings,
                 float fps, const Progress& progress, std::string* error) {
    const int width = settings.width > 0 ? settings.width : MRServices::prefs().width();
    const int height = settings.height > 0 ? settings.height : MRServices::prefs().height();
    if (std::string why = checkSize(settings.codec, width, height); !why.empty()) {
        fail(error, why);
        return false;
    }
    const double duration = canvas.duration(true);
    const int64_t d = ticksPerFrame(fps), last = lastTick(duration);

    std::unique_ptr<MRSoundMixdown> sound;
    const auto& tracks = canvas.p_tracksArray();
    if (settings.sound && tracks && hasSoundClips(*tracks)) {
        sound = canvas.soundMixdown();
        if (!sound || !sound->ok()) {
            fail(error, "The sound could not be mixed down: " + (sound ? sound->error() : ""));
            return false;
        }
    }

    mirelo::media::VideoSettings video;
    video.width = width;
    video.height = height;
    video.codec = settings.codec;
    video.frameRateNum = kTimeScale;  // frames per second: 600 / d
    video.frameRateDen = int(d);
    video.timeScale = kTimeScale;
    video.bt709 = true;
    video.quality = writerQuality(settings.codec, settings.quality);
    mirelo::media::AudioSettings audio;
    audio.sampleRate = MRSoundMixdown::kSampleRate;
    audio.channels = MRSoundMixdown::kChannels;
    audio.codec = AudioCodec::AAC;

    MediaError e = MediaError::None;
    auto writer = mirelo::media::MovieFileWriter::create(path, &video, sound ? &audio : nullptr,
                                                         &e, kTimeScale);
    if (!writer) {
        fail(error, std::string("The movie could not be started: ") + mirelo::media::describe(e));
        return false;
    }

    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    const mirelo::media::FrameBuffer frame{pixels.data(), width, height, width * 4,
                                           mirelo::media::PixelFormat::ARGB};
    std::vector<float> samples;
    int64_t samplesWritten = 0;
    const auto writeSoundUntil = [&](int64_t sampleEnd) -> bool {
        const int64_t n = sampleEnd - samplesWritten;
        if (!sound || n <= 0) return true;
        samples.resize(size_t(n) * MRSoundMixdown::kChannels);
        const size_t got = sound->read(samples.data(), size_t(n));
        samplesWritten += int64_t(got);
        return got == 0 || writer->writeAudio(samples.data(), int(got)) == MediaError::None;
    };

    canvas.p_setExportSize(float(width), float(height));
    bool ok = true;
    for (int64_t t = 0; t <= last; t += d) {
        const double seconds = double(t) / kTimeScale;
        canvas.setTime(seconds);
        const MRExportImage* image = canvas.p_currentImage(false);
        if (!image || !image->copyTopDown(frame)) {
            fail(error, "A frame at " + timecodeString(seconds, fps) + " could not be drawn.");
            ok = false;
            break;
        }
        if (MediaError w = writer->writeFrame(frame, t, d); w != MediaError::None) {
            fail(error, std::string("A frame could not be written: ") + mirelo::media::describe(w));
            ok = false;
            break;
        }
        // The sound up to the next frame's time, so both stay interleaved.
        if (!writeSoundUntil(std::llround(double(t + d) * audio.sampleRate / kTimeScale))) {
            fail(error, "The sound could not be written.");
            ok = false;
            break;
        }
        if (progress) progress(seconds, duration);
    }
    canvas.p_currentImage(true);
    if (ok && sound && !writeSoundUntil(int64_t(sound->totalFrames()))) {
        fail(error, "The sound could not be written.");
        ok = false;
    }
    if (ok && sound && !sound->ok()) {
        fail(error, "The sound could not be mixed down: " + sound->error());
        ok = false;
    }
    if (!ok) return false;  // the writer removes its temporary file
    if (MediaError f = writer->finish(); f != MediaError::None) {
        fail(error, std::string("The movie could not be completed: ") + mirelo::media::describe(f));
        return false;
    }
    return true;
}

namespace {

// The "Export Settings" dialog; false when cancelled.
bool askSettings(QWidget* parent, MRExportSettings& s) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Export Settings");
    auto* form = new QFormLayout(&dialog);
    auto* codec = new QComboBox(&dialog);
    for (const CodecEntry& e : codecEntries()) {
        codec->addItem(e.title);
        if (e.codec == s.codec) codec->setCurrentIndex(codec->count() - 1);
    }
    form->addRow("Codec:", codec);
    auto* quality = new QComboBox(&dialog);
    quality->addItems({"Lowest", "Low", "Medium", "High", "Best"});
    quality->setCurrentIndex(std::clamp(s.quality, 0, 4));
    form->addRow("Quality:", quality);
    auto* size = new QComboBox(&dialog);
    size->addItems({"Current size", "Custom"});
    size->setCurrentIndex(s.width > 0 ? 1 : 0);
    form->addRow("Frame size:", size);
    auto* w = new QSpinBox(&dialog);
    auto* h = new QSpinBox(&dialog);
    for (QSpinBox* b : {w, h}) b->setRange(16, 8192);
    w->setValue(s.width > 0 ? s.width : MRServices::prefs().width());
    h->setValue(s.height > 0 ? s.height : MRServices::prefs().height());
    form->addRow("Width:", w);
    form->addRow("Height:", h);
    const auto enableSize = [=] { w->setEnabled(size->currentIndex() == 1); h->setEnabled(size->currentIndex() == 1); };
    QObject::connect(size, &QComboBox::currentIndexChanged, &dialog, enableSize);
    enableSize();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Export");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    s.codec = codecEntries()[size_t(std::max(0, codec->currentIndex()))].codec;
    s.quality = quality->currentIndex();
    s.width = size->currentIndex() == 1 ? w->value() : 0;
    s.height = size->currentIndex() == 1 ? h->value() : 0;
    s.remember();
    return true;
}

}  // namespace

void run(MRMonitor& monitor, const MRExportSettings* given) {
    MRCanvas* canvas = monitor.canvas();
    if (!canvas || monitor.inExport()) return;
    mirelo::FilePanel panel;
    panel.title = "Export";
    panel.confirmTitle = "Export";
    panel.directory = mirelo::paths::desktop();
    panel.extensions = {"mov"};
    panel.suggestedName = "My Great Movie.mov";
    const std::optional<std::string> chosen = mirelo::UserInteraction::current().runSavePanel(panel);
    if (!chosen) return;
    const std::string path = withExtension(*chosen);

    MRExportSettings settings = given ? *given : MRExportSettings::remembered();
    if (!given && !askSettings(&monitor, settings)) return;

    // A composition whose sound cannot be mixed down may still be wanted as pictures.
    const auto& tracks = canvas->p_tracksArray();
    if (settings.sound && tracks && hasSoundClips(*tracks)) {
        const auto sound = canvas->soundMixdown();
        if (!sound || !sound->ok()) {
            const int answer = mirelo::UserInteraction::current().runAlert(
                {"The sound could not be mixed down.", sound ? sound->error() : "",
                 {"Export Without Sound", "Cancel"}});
            if (answer != 0) return;
            settings.sound = false;
        }
    }

    // The export state: the canvas page, no wireframe, no loop, from the start.
    monitor.stopIfPlaying();
    monitor.switchToPreviewMode();
    const bool wireframe = canvas->wireframeMode(), loop = canvas->loopMode();
    canvas->setWireframeMode(false);
    canvas->setLoopMode(false);
    monitor.setCanvasTime(0);
    monitor.setInExport(true);
    const QString title = monitor.windowTitle();
    const float fps = MRServices::prefs().fps();

    std::string error;
    const bool ok = exportMovie(
        *canvas, path, settings, fps,
        [&](double t, double duration) {
            monitor.setWindowTitle(QString::fromStdString("Exporting " + timecodeString(t, fps) +
                                                          " of " + timecodeString(duration, fps)));
            canvas->update();
        },
        &error);

    monitor.setInExport(false);
    monitor.setWindowTitle(title);
    canvas->setWireframeMode(wireframe);
    canvas->setLoopMode(loop);
    monitor.setCanvasTime(0);
    if (ok)
        mirelo::UserInteraction::current().playSystemSound("Glass");
    else
        mirelo::UserInteraction::current().runAlert({"Could not export movie.", error, {"OK"}});
}

}  // namespace MRExport
