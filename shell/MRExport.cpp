#include "shell/MRExport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSpinBox>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "model/MRTimecode.h"
#include "model/MRTrack.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/media/SlicePool.h"
#include "render/MRCanvas.h"
#include "render/MRCanvasGeometry.h"
#include "render/MRSoundMixdown.h"
#include "shell/MRMonitor.h"
#include "shell/MRPrefs.h"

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
        {VideoCodec::ProRes4444, "ProRes 4444 (with alpha)", "prores4444"},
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
        case VideoCodec::H264:
            return kCrf[step];
        case VideoCodec::ProRes:
            return kProRes[step];
        case VideoCodec::MJPEG:
            return kQScale[step];
        default:
            return 0;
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

// The canvas blends "over" into a cleared target, so its colour comes premultiplied by its
// alpha; a movie with alpha carries it straight. Fully opaque and empty pixels stay as they are.
// The pixels are R, G, B, A bytes, as the export reads them back.
void straightenAlpha(uint8_t* rgba, size_t pixels) {
    static const auto reciprocal = [] {
        std::array<uint32_t, 256> r{};
        for (uint32_t a = 1; a < 256; ++a) r[a] = (255u * 65536u + a / 2) / a;
        return r;
    }();
    for (size_t i = 0; i < pixels; ++i, rgba += 4) {
        const uint32_t a = rgba[3];
        if (a == 255 || a == 0) continue;
        for (int c = 0; c < 3; ++c)
            rgba[c] = uint8_t(std::min<uint32_t>(255, (rgba[c] * reciprocal[a] + 32768) >> 16));
    }
}

// The same for a whole frame, in bands on the shared pool's threads: a full-HD frame of
// translucent pixels takes tens of milliseconds on one, while the next frame waits for the
// encoder.
void straightenAlphaInBands(uint8_t* rgba, size_t pixels) {
    constexpr size_t kBandPixels = 128 * 1024;
    mirelo::media::SlicePool& pool = mirelo::media::SlicePool::shared();
    const int bands = int(std::clamp<size_t>(pixels / kBandPixels, 1, size_t(pool.width())));
    pool.run(bands, [&](int b) {
        const size_t from = pixels * size_t(b) / size_t(bands),
                     end = pixels * size_t(b + 1) / size_t(bands);
        straightenAlpha(rgba + from * 4, end - from);
    });
}

// The exported frames wait here for the encoder, which takes them in order on a thread of its
// own, so the drawing goes on while the encoder takes its time over a frame: an encoder with
// frames in flight of its own holds the next one back at times (x264 for a tenth of a second
// and more, then takes several at once). A few frames' buffers take turns; one is filled again
// only after its frame has been encoded.
class EncodeQueue {
  public:
    struct Slot {
        std::vector<uint8_t> pixels;
        std::vector<float> samples;  // the sound up to the next frame's time
        size_t sampleFrames = 0;
        int64_t tick = 0;  // the frame's time
    };
    // Why a frame's encode failed; empty when it did not.
    using Encode = std::function<std::string(Slot&)>;

    // How many frames of `frameBytes` may wait: a few, to about an eighth of a gigabyte.
    static size_t slotsFor(size_t frameBytes) {
        constexpr size_t kQueueBytes = size_t(128) << 20;
        return std::clamp<size_t>(kQueueBytes / std::max<size_t>(frameBytes, 1), 2, 8);
    }

    EncodeQueue(size_t frames, Encode encode)
        : mMaxSlots(std::max<size_t>(frames, 1)),
          mEncode(std::move(encode)),
          mThread([this] { run(); }) {}
    ~EncodeQueue() { finish(); }

    // A slot for the next frame with room for `pixelBytes`, once one is free; null once a
    // frame could not be encoded (see failure()). Buffers are made only as frames wait.
    Slot* take(size_t pixelBytes) {
        std::unique_lock lock(mMutex);
        if (mFree.empty() && mSlots.size() < mMaxSlots) {
            mSlots.push_back(std::make_unique<Slot>());
            mFree.push_back(mSlots.back().get());
        }
        mChanged.wait(lock, [&] { return !mFailure.empty() || !mFree.empty(); });
        if (!mFailure.empty()) return nullptr;
        Slot* slot = mFree.back();
        mFree.pop_back();
        lock.unlock();
        slot->pixels.resize(pixelBytes);
        return slot;
    }
    // Hands a slot taken over to the encoder, frames in the order they come.
    void push(Slot* slot) {
        {
            std::lock_guard lock(mMutex);
            mWaiting.push_back(slot);
        }
        mChanged.notify_all();
    }
    // Gives back a slot taken without a frame.
    void putBack(Slot* slot) {
        {
            std::lock_guard lock(mMutex);
            mFree.push_back(slot);
        }
        mChanged.notify_all();
    }
    std::string failure() {
        std::lock_guard lock(mMutex);
        return mFailure;
    }
    // Waits until every frame handed over is encoded (none after a failure) and stops the
    // thread: why a frame failed, or empty.
    std::string finish() {
        {
            std::lock_guard lock(mMutex);
            mClosing = true;
        }
        mChanged.notify_all();
        if (mThread.joinable()) mThread.join();
        return failure();
    }

  private:
    void run() {
        for (;;) {
            std::unique_lock lock(mMutex);
            mChanged.wait(lock, [&] { return mClosing || !mWaiting.empty(); });
            if (mWaiting.empty() || !mFailure.empty()) return;
            Slot* slot = mWaiting.front();
            mWaiting.pop_front();
            lock.unlock();
            std::string why = mEncode(*slot);
            lock.lock();
            // The slot is free again only now that the encoder is done reading its pixels.
            mFree.push_back(slot);
            if (!why.empty()) mFailure = std::move(why);
            lock.unlock();
            mChanged.notify_all();
        }
    }

    const size_t mMaxSlots;
    const Encode mEncode;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::unique_ptr<Slot>> mSlots;
    std::vector<Slot*> mFree;
    std::deque<Slot*> mWaiting;  // oldest first
    std::string mFailure;
    bool mClosing = false;
    std::thread mThread;  // last: it starts once the rest is made
};

}  // namespace

MRExportSettings MRExportSettings::remembered() {
    MRExportSettings s;
    auto file = mirelo::settings::open();
    const QString key = file->value("Export/codec").toString();
    for (const CodecEntry& e : codecEntries())
        if (key == e.key) s.codec = e.codec;
    s.quality = std::clamp(file->value("Export/quality", s.quality).toInt(), 0, 4);
    if (file->value("Export/sound").toString() == "pcm16") s.soundCodec = AudioCodec::PCM16;
    s.width = std::max(0, file->value("Export/width", 0).toInt());
    s.height = std::max(0, file->value("Export/height", 0).toInt());
    return s;
}

void MRExportSettings::remember() const {
    auto file = mirelo::settings::open();
    for (const CodecEntry& e : codecEntries())
        if (codec == e.codec) file->setValue("Export/codec", e.key);
    file->setValue("Export/quality", quality);
    file->setValue("Export/sound", soundCodec == AudioCodec::PCM16 ? "pcm16" : "aac");
    file->setValue("Export/width", width);
    file->setValue("Export/height", height);
}

namespace MRExport {

bool keepsAlpha(VideoCodec codec) {
    return codec == VideoCodec::Animation || codec == VideoCodec::ProRes4444;
}

std::string languageCode() {
    std::string first;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            first = value;
            break;
        }
    }
    // "de_DE.UTF-8@euro" and LANGUAGE's "de:en" name German first.
    first = first.substr(0, first.find_first_of(":_.@"));
    if (first.size() < 2 || first.size() > 3 ||
        !std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return "und";
    const QLocale::Language language =
        QLocale::codeToLanguage(QString::fromStdString(first), QLocale::ISO639);
    if (language == QLocale::AnyLanguage || language == QLocale::C) return "und";
    const QString code = QLocale::languageToCode(language, QLocale::ISO639Part2T);
    return code.size() == 3 ? code.toStdString() : "und";
}

QRect exportWindowFrame(QSize exportSize, bool retina, const QRect& screen, bool* hint) {
    constexpr int kBand = int(MRCanvasGeometry::kMonitorStripHeight), kMargin = 50;
    const double w = std::max(1, retina ? exportSize.width() / 2 : exportSize.width());
    const double h = std::max(1, retina ? exportSize.height() / 2 : exportSize.height());
    const bool tooTall = h + kBand > screen.height() - 70;
    if (hint) *hint = tooTall;
    // The largest size of the frame's aspect within the screen, below and beside the margins.
    const double room = std::max(16, screen.height() - 70 - kBand);
    const double across = std::max(16, screen.width() - 2 * kMargin);
    const double scale = std::min({1.0, room / h, across / w});
    return {screen.left() + kMargin, screen.top() + kMargin / 2, int(std::lround(w * scale)),
            int(std::lround(h * scale)) + kBand};
}

int64_t ticksPerFrame(float fps) {
    if (!(fps > 0) || !std::isfinite(fps)) return kTimeScale / 25;
    return std::max<int64_t>(1, std::llround(kTimeScale / double(fps)));
}

int64_t lastTick(double durationSeconds) {
    if (!(durationSeconds > 0) || !std::isfinite(durationSeconds)) return 0;
    return int64_t(std::floor(kTimeScale * durationSeconds));
}

std::string withExtension(const std::string& path) {
    return mirelo::withRequiredExtension(path, "mov");
}

std::string checkSize(VideoCodec codec, int width, int height) {
    if (width < 16 || height < 16 || width > 8192 || height > 8192)
        return "The frame size must be 16 to 8192 pixels on each side.";
    if (codec == VideoCodec::H264 && (width % 2 || height % 2))
        return "H.264 needs an even width and height.";
    return {};
}

std::string unwritableReason(const std::string& path) {
    const QFileInfo target(QString::fromStdString(path));
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return "The folder " + folder.absoluteFilePath().toStdString() + " does not exist.";
    if (access(folder.absoluteFilePath().toLocal8Bit().constData(), W_OK | X_OK) != 0)
        return "The folder " + folder.absoluteFilePath().toStdString() + " cannot be written.";
    if (target.isDir()) return "A folder of that name is in the way.";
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
    video.threads = 0;
    mirelo::media::AudioSettings audio;
    audio.sampleRate = MRSoundMixdown::kSampleRate;
    audio.channels = MRSoundMixdown::kChannels;
    audio.codec = settings.soundCodec;
    const mirelo::media::MovieComment comment{settings.comment, settings.commentLanguage};

    MediaError e = MediaError::None;
    std::string reason;
    auto writer = mirelo::media::MovieFileWriter::create(path, &video, sound ? &audio : nullptr, &e,
                                                         kTimeScale, &comment, &reason);
    if (!writer) {
        fail(error,
             "The movie could not be started: " +
                 (e == MediaError::Write ? reason : std::string(mirelo::media::describe(e))) + ".");
        return false;
    }

    // Each frame is encoded on a thread of its own while the next ones draw (see EncodeQueue).
    const bool straight = keepsAlpha(settings.codec);
    EncodeQueue encoder(
        EncodeQueue::slotsFor(size_t(width) * size_t(height) * 4),
        [&writer, width, height, d, straight](EncodeQueue::Slot& slot) -> std::string {
            const mirelo::media::FrameBuffer frame{slot.pixels.data(), width, height, width * 4,
                                                   mirelo::media::PixelFormat::RGBA};
            if (straight) straightenAlphaInBands(slot.pixels.data(), slot.pixels.size() / 4);
            if (MediaError w = writer->writeFrame(frame, slot.tick, d); w != MediaError::None)
                return std::string("A frame could not be written: ") +
                       (w == MediaError::Write ? writer->failureReason()
                                               : std::string(mirelo::media::describe(w))) +
                       ".";
            if (slot.sampleFrames > 0 &&
                writer->writeAudio(slot.samples.data(), int(slot.sampleFrames)) != MediaError::None)
                return "The sound could not be written: " + writer->failureReason() + ".";
            return std::string();
        });
    int64_t samplesRead = 0;
    const auto readSound = [&](std::vector<float>& samples, int64_t sampleEnd) -> size_t {
        const int64_t n = sampleEnd - samplesRead;
        if (!sound || n <= 0) return 0;
        samples.resize(size_t(n) * MRSoundMixdown::kChannels);
        const size_t got = sound->read(samples.data(), size_t(n));
        samplesRead += int64_t(got);
        return got;
    };

    canvas.p_setExportSize(float(width), float(height));
    // Every clip bound to its buffers before the first frame's tick (a stop of playback lets
    // screen movies' go): a draw would bind them only after the tick, on empty buffers.
    if (tracks)
        for (const auto& track : *tracks)
            if (track) track->preparePlayback();
    bool ok = true;
    size_t index = 0;
    // The stages run side by side: while the rasteriser draws a frame, the clips' pictures of
    // the next one are decoded here and the frame before is converted and encoded.
    canvas.setTime(0);
    for (int64_t t = 0; t <= last; t += d, ++index) {
        const double seconds = double(t) / kTimeScale;
        const bool drawing = canvas.p_startExportImage();
        if (drawing && t + d <= last) canvas.setTime(double(t + d) / kTimeScale);
        // A slot for the frame, as the encoder frees one, while the rasteriser draws.
        EncodeQueue::Slot* slot = encoder.take(size_t(width) * size_t(height) * 4);
        if (!slot) {
            fail(error, encoder.failure());
            ok = false;
            break;
        }
        const mirelo::media::FrameBuffer frame{slot->pixels.data(), width, height, width * 4,
                                               mirelo::media::PixelFormat::RGBA};
        if (!drawing || !canvas.p_finishExportInto(frame)) {
            encoder.putBack(slot);
            fail(error, "A frame at " + timecodeString(seconds, fps) + " could not be drawn.");
            ok = false;
            break;
        }
        slot->tick = t;
        slot->sampleFrames =
            readSound(slot->samples, std::llround(double(t + d) * audio.sampleRate / kTimeScale));
        encoder.push(slot);
        if (progress && !progress(seconds, duration)) {
            // Stopped: the movie ends with this frame and the sound under it.
            sound.reset();
            break;
        }
    }
    // The writer is used by one thread at a time: the frames handed over are encoded before
    // anything else.
    if (std::string why = encoder.finish(); !why.empty() && ok) {
        fail(error, why);
        ok = false;
    }
    canvas.p_currentImage(true);
    canvas.p_setExportSize(0, 0);
    if (ok && sound) {
        std::vector<float> rest;
        const size_t n = readSound(rest, int64_t(sound->totalFrames()));
        if (n > 0 && writer->writeAudio(rest.data(), int(n)) != MediaError::None) {
            fail(error, "The sound could not be written: " + writer->failureReason() + ".");
            ok = false;
        }
    }
    if (ok && sound && !sound->ok()) {
        fail(error, "The sound could not be mixed down: " + sound->error());
        ok = false;
    }
    if (!ok) return false;  // the writer removes its temporary file
    if (MediaError f = writer->finish(); f != MediaError::None) {
        fail(error, "The movie could not be completed: " +
                        (f == MediaError::Write ? writer->failureReason()
                                                : std::string(mirelo::media::describe(f))) +
                        ".");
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
    auto* sound = new QComboBox(&dialog);
    sound->addItems({"AAC, 48 kHz stereo", "16-bit PCM, 48 kHz stereo"});
    sound->setCurrentIndex(s.soundCodec == AudioCodec::PCM16 ? 1 : 0);
    form->addRow("Sound:", sound);
    const auto enableSize = [=] {
        w->setEnabled(size->currentIndex() == 1);
        h->setEnabled(size->currentIndex() == 1);
    };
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
    s.soundCodec = sound->currentIndex() == 1 ? AudioCodec::PCM16 : AudioCodec::AAC;
    s.remember();
    return true;
}

// The state of the editor while an export runs, undone when it goes: the other windows hidden,
// the monitor at the export size, the user's input dropped (a stop gesture aside).
class ExportSession : public QObject {
  public:
    ExportSession(MRMonitor& monitor, QSize exportSize, double duration)
        : mMonitor(monitor), mCanvas(*monitor.canvas()) {
        gStopRequested = false;
        // The export state: the canvas page, no wireframe, no loop, from the start.
        monitor.stopIfPlaying();
        mWireframe = mCanvas.wireframeMode();
        mLoop = mCanvas.loopMode();
        mCanvas.setWireframeMode(false);
        mCanvas.setLoopMode(false);
        monitor.setCanvasTime(0);
        monitor.prepareExport(duration);
        // Every other window hidden, after the page turned: turning it to the canvas shows the
        // inspector when the preferences ask for it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &monitor && w->isVisible() && !w->isModal() && w->windowType() != Qt::Popup) {
                mHidden.emplace_back(w);
                w->hide();
            }

        mFrame = monitor.geometry();
        QScreen* screen = monitor.screen() ? monitor.screen() : QGuiApplication::primaryScreen();
        if (screen) {
            bool hint = false;
            const QRect frame = exportWindowFrame(exportSize, MRServices::prefs().retina(),
                                                  screen->availableGeometry(), &hint);
            if (hint) {
                auto& ui = mirelo::UserInteraction::current();
                ui.playSystemSound("Tink");
                ui.runAlert(
                    {"Press the mouse button while holding down the Ctrl key to stop "
                     "export procedure.",
                     "",
                     {"OK"}});
            }
            // The menu bar, when the window has one, on top of the frame and the strip.
            monitor.setGeometry(frame.adjusted(0, 0, 0, monitor.contentsRect().top()));
        }
        monitor.show();
        monitor.raise();
        monitor.activateWindow();

        qApp->installEventFilter(this);
        // Logging out stops the export, so the movie is finished before the session ends.
        mLogout = QObject::connect(qApp, &QGuiApplication::commitDataRequest, this,
                                   [](QSessionManager&) { gStopRequested = true; });
        // The end of a session without a session manager: SIGTERM, held until the movie is
        // finished, then handed on (see passOnTermination).
        gTerminated = 0;
        struct sigaction stop = {};
        stop.sa_handler = [](int) {
            gTerminated = 1;
            gStopRequested = true;
        };
        sigemptyset(&stop.sa_mask);
        sigaction(SIGTERM, &stop, &mOldTermination);
        QCoreApplication::processEvents();
    }

    ~ExportSession() override {
        qApp->removeEventFilter(this);
        QObject::disconnect(mLogout);
        sigaction(SIGTERM, &mOldTermination, nullptr);
        // Back to the earlier frame while still exporting, so the resize draws nothing; the
        // composition is drawn again from the event loop.
        mMonitor.setGeometry(mFrame);
        mMonitor.finishExport();
        for (const QPointer<QWidget>& w : mHidden)
            if (w) w->show();
        mCanvas.setWireframeMode(mWireframe);
        mCanvas.setLoopMode(mLoop);
        // Back to the start as the user's own command goes there: the timeline's playhead mark
        // and the inspector follow.
        mMonitor.gotoBeginning();
        mCanvas.update();
    }

    // After each frame: shows it and the progress, lets the window system run (the user's
    // input is dropped), and tells whether to go on.
    bool frameDone(double t, double duration, float fps) {
        mMonitor.refreshExportStatus(
            t, QString::fromStdString("Exporting " + timecodeString(t, fps) + " of " +
                                      timecodeString(duration, fps)));
        mCanvas.update();
        QCoreApplication::processEvents();
        // A button held down since before this frame, with Ctrl held now.
        if (QGuiApplication::mouseButtons() != Qt::NoButton &&
            (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier))
            gStopRequested = true;
        return !gStopRequested;
    }

    // A SIGTERM that came during the export goes to the handler before it (by default the
    // process ends), once the movie is complete.
    static void passOnTermination() {
        if (gTerminated) raise(SIGTERM);
    }

    static inline std::atomic<bool> gStopRequested = false;
    static inline volatile sig_atomic_t gTerminated = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ControlModifier)
                    gStopRequested = true;
                return true;
            case QEvent::ShortcutOverride:
                // Taken, so no shortcut fires; the key itself is dropped below.
                event->accept();
                return true;
            case QEvent::Close:
                event->ignore();
                return true;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::TabletPress:
            case QEvent::TouchBegin:
            case QEvent::DragEnter:
            case QEvent::Drop:
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    MRMonitor& mMonitor;
    MRCanvas& mCanvas;
    QRect mFrame;
    bool mWireframe = false, mLoop = false;
    std::vector<QPointer<QWidget>> mHidden;
    QMetaObject::Connection mLogout;
    struct sigaction mOldTermination = {};
};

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
    const std::optional<std::string> chosen =
        mirelo::UserInteraction::current().runSavePanel(panel);
    if (!chosen) return;
    const std::string path = withExtension(*chosen);
    // Said before anything changes: the movie goes to a temporary file beside the target,
    // which then takes its name, so the folder must take new files.
    if (std::string why = unwritableReason(path); !why.empty()) {
        mirelo::UserInteraction::current().runAlert({"Could not export movie.", why, {"OK"}});
        return;
    }

    MRExportSettings settings = given ? *given : MRExportSettings::remembered();
    if (!given && !askSettings(&monitor, settings)) return;
    if (!given) {
        settings.comment = MRPrefs::sharedPrefs()->exportMetadata();
        settings.commentLanguage = languageCode();
    }

    // A composition whose sound cannot be mixed down may still be wanted as pictures.
    const auto& tracks = canvas->p_tracksArray();
    if (settings.sound && tracks && hasSoundClips(*tracks)) {
        const auto sound = canvas->soundMixdown();
        if (!sound || !sound->ok()) {
            const int answer =
                mirelo::UserInteraction::current().runAlert({"The sound could not be mixed down.",
                                                             sound ? sound->error() : "",
                                                             {"Export Without Sound", "Cancel"}});
            if (answer != 0) return;
            settings.sound = false;
        }
    }

    const float fps = MRServices::prefs().fps();
    const QSize size(settings.width > 0 ? settings.width : MRServices::prefs().width(),
                     settings.height > 0 ? settings.height : MRServices::prefs().height());
    std::string error;
    bool ok = false;
    {
        ExportSession session(monitor, size, canvas->duration(true));
        ok = exportMovie(
            *canvas, path, settings, fps,
            [&](double t, double duration) { return session.frameDone(t, duration, fps); }, &error);
    }
    if (ok)
        mirelo::UserInteraction::current().playSystemSound("Glass");
    else
        mirelo::UserInteraction::current().runAlert({"Could not export movie.", error, {"OK"}});
    ExportSession::passOnTermination();
}

}  // namespace MRExport
