// Screen-movie clips (kind 6): made from a recorder bundle, following the player's edits, and
// drawing the recording's time slots into the 16-bit buffers playback prepared for them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include "model/MRClip.h"
#include "model/MRKapRecord.h"
#include "model/MRMovie.h"
#include "model/MRNamedImages.h"
#include "model/MRServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"

namespace kap = mirelo::kap;
using mirelo::logf;

namespace {

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs `fn` from the main thread's event loop, outside whatever draw or tick is under way.
void later(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Hands `fn` to the main thread's event loop; without one it is dropped. For results made on a
// worker: running them there would touch the clip from the worker, whose last reference to it
// could then destroy the worker from itself.
void toMainLoop(std::function<void()> fn, const char* what) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        logf("kap: no event loop, %s dropped", what);
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

std::string parentFolder(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// Asks the clip's worker to rebuild slot `slot` of the buffer (main or auxiliary) from the
// last whole frame before it, and to install the picture from the event loop if the buffer
// still shows that slot.
void requestCompletion(MRClip& clip, _MRkapRecord& record, int64_t slot, bool currentFormat,
                       bool useAux) {
    const std::shared_ptr<MRFrameBuffer> target = useAux ? record.auxGWorld : record.gWorld;
    if (!target || target->format() != MRFrameBuffer::Format::RGB555 || !record.index) return;
    // Everything the worker needs, by value: it never touches the clip or the record.
    struct Request {
        std::weak_ptr<MRClip> clip;
        std::shared_ptr<const kap::KapIndex> index;
        std::string path;
        bool currentFormat;
        int64_t slot;
        int width, height;
        std::weak_ptr<MRFrameBuffer> target;
        bool useAux;
    };
    Request request{clip.weak_from_this(), record.index,   record.path,
                    currentFormat,         slot,           target->width(),
                    target->height(),      target,         useAux};

    if (!record.worker) record.worker = std::make_shared<MRKapCompletionWorker>();
    record.worker->submit([request](uint64_t) -> MRKapCompletionWorker::Job {
        return [request](uint64_t generation, const std::atomic<uint64_t>& newest) {
            const kap::KapBundle bundle(request.path);
            const auto from = MRKapWholeFrameSlotBefore(*request.index, bundle, request.slot);
            if (!from || *from == request.slot) return;  // nothing better to show
            logf("kapCompleteThread: k0:%lld k:%lld", static_cast<long long>(*from),
                 static_cast<long long>(request.slot));
            std::shared_ptr<MRFrameBuffer> frame =
                MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, request.width, request.height);
            if (!frame) return;
            auto state = std::make_shared<MRKapTargetState>();
            for (int64_t s = *from; s <= request.slot; ++s) {
                if (newest.load() != generation) return;  // a newer jump or new buffers
                if (MRKapDrawSlot(*request.index, bundle, request.currentFormat, s, *frame,
                                  *state) == MRKapPassResult::MissingFile)
                    return;
            }
            state->lastSlot = request.slot;
            state->exact = true;
            toMainLoop([request, generation, frame, state] {
                const MRClip::ClipPtr clip = request.clip.lock();
                if (!clip || !clip->kapRecord()) return;
                _MRkapRecord& record = *clip->kapRecord();
                if (!record.worker || record.worker->newest() != generation) return;
                const std::shared_ptr<MRFrameBuffer> shown =
                    request.useAux ? record.auxGWorld : record.gWorld;
                // Only into the buffer the request was made for, if the clip still shows it.
                MRKapTargetState& shownState =
                    request.useAux ? record.auxGWorldState : record.gWorldState;
                // Playback that moved on since the jump has the fresher picture.
                if (shownState.lastSlot != request.slot) return;
                if (!shown || shown != request.target.lock() || shown->width() != frame->width() ||
                    shown->height() != frame->height() || shown->rowBytes() != frame->rowBytes())
                    return;
                {
                    std::lock_guard lock(shown->mutex());
                    std::copy(frame->data(), frame->data() + frame->byteCount(), shown->data());
                }
                shownState = *state;
                if (MRMonitorService* monitor = MRServices::monitor())
                    monitor->canvasNeedsDisplay();
            }, "the completed frame");
        };
    });
}

}  // namespace

// --- making a clip ---

MRClip::ClipPtr MRClip::initWithkapPath(const std::string& bundlePath) {
    ClipPtr clip(new MRClip());
    // The clip's movie is the placeholder picture; the frames come from the bundle.
    const std::string placeholder = mirelo::paths::resource("Nubivent.tiff");
    std::error_code ec;
    if (std::filesystem::exists(placeholder, ec)) clip->mMovie = MRMovie::initWithPath(placeholder);
    clip->mStartPt = 2.0;

    auto record = std::make_shared<_MRkapRecord>();
    record->path = bundlePath;
    clip->mkapPtr = record;
    const kap::KapBundle bundle(bundlePath);
    clip->readCC(bundle.filePath("CC"));

    record->segment = uint32_t(bundle.selectedPair());
    clip->mTitleEffectState = record->segment;
    clip->mInPt = -1.0;
    clip->mOutPt = -1.0;
    if (const auto pair = bundle.readPair(int(record->segment))) {
        clip->mInPt = pair->inPoint;
        clip->mOutPt = pair->outPoint;
    }
    clip->mDuration = record->duration;

    clip->mSize = {int32_t(int16_t(record->width)), int32_t(int16_t(record->height))};
    if (clip->mMovie) {
        clip->mMovie->QTMovie().box = {0, 0, int(record->width), int(record->height)};
    }
    clip->mThumbnail1 = MRNamedImage("kap");
    clip->mThumbnail2 = MRNamedImage("kap");
    clip->mType = MRClipTypeScreenMovie;
    return clip;
}

std::string MRClip::kapOffline() {
    mirelo::FilePanel panel;
    panel.title = "Locate the screen movie";
    panel.directory = QDir::homePath().toStdString();
    panel.extensions = {"kap"};
    panel.chooseDirectories = true;  // a bundle is a folder
    panel.allowMultiple = false;
    const auto chosen = mirelo::UserInteraction::current().runOpenPanel(panel);
    return chosen.empty() ? std::string() : chosen.front();
}

// --- the index and the pair ---

bool MRClip::readCC(const std::string& ccPath) {
    if (!mkapPtr) mkapPtr = std::make_shared<_MRkapRecord>();
    _MRkapRecord& record = *mkapPtr;
    // Nothing of an earlier reading survives: a shorter index must not leave old entries.
    record.index.reset();
    record.width = record.height = 0;
    record.duration = 0;

    std::string error;
    auto index = kap::KapBundle(parentFolder(ccPath)).readIndex(&error);
    if (!index) {
        logf("kap: %s not read: %s", ccPath.c_str(), error.c_str());
        return false;
    }
    logf("-");
    record.width = index->frameWidth();
    record.height = index->frameHeight();
    record.duration = float(index->elapsedSeconds());
    record.index = std::make_shared<const kap::KapIndex>(std::move(*index));
    return true;
}

void MRClip::reloadkap(const std::string& bundlePath) {
    if (!mkapPtr) return;
    const kap::KapBundle bundle(bundlePath);
    readCC(bundle.filePath("CC"));
    mDuration = mkapPtr->duration;

    const std::string pairPath =
        bundle.filePath(kap::KapBundle::pairFileName(int(mkapPtr->segment)));
    logf("%s", pairPath.c_str());
    if (const auto pair = bundle.readPair(int(mkapPtr->segment))) {
        setInPt(pair->inPoint);
        setOutPt(pair->outPoint);
        return;
    }

    // The pair is gone: the user sets one in the player and continues. Asked from the event
    // loop, once, however many draws come before it.
    if (mkapPtr->unlinkAlertPending) return;
    mkapPtr->unlinkAlertPending = true;
    std::weak_ptr<MRClip> weak = weak_from_this();
    later([weak, bundlePath] {
        const ClipPtr clip = weak.lock();
        if (!clip || !clip->mkapPtr) return;
        mirelo::Alert alert;
        alert.title = "Unlink problem: in out pt pair missing";
        alert.message =
            "Take active segment in out point pair to resolve the missing in out pt problem. "
            "Please make sure that actice in out is set. Then click continue.\n\nAssociated kap "
            "file:\n" +
            bundlePath;
        alert.buttons = {"Continue"};
        mirelo::UserInteraction::current().runAlert(alert);
        clip->mkapPtr->unlinkAlertPending = false;

        const kap::KapBundle bundle(bundlePath);
        const int segment = bundle.selectedPair();
        clip->mkapPtr->segment = uint32_t(segment);
        clip->mTitleEffectState = uint32_t(segment);
        if (const auto pair = bundle.readPair(segment)) {
            clip->setInPt(pair->inPoint);
            clip->setOutPt(pair->outPoint);
        } else {
            mirelo::UserInteraction::current().beep();
        }
    });
}

// --- drawing ---

uint32_t MRClip::kapSlotOfTime(double t) const {
    return mkapPtr ? screenMovieSlot(t, mkapPtr->slotCount()) : 0;
}

void MRClip::loadkapForK(uint32_t k, _MRkapRecord& record, bool useAux) {
    // The buffers exist only while playback is prepared.
    if (!record.gWorld && !record.auxGWorld) return;
    if (!onMainThread()) {
        logf("kap: a slot can only be drawn on the main thread");
        return;
    }
    const kap::KapBundle bundle(record.path);
    if (bundle.isEdited()) {
        reloadkap(record.path);
        bundle.removeEditedFlag();
    }

    const std::shared_ptr<MRFrameBuffer> target = useAux ? record.auxGWorld : record.gWorld;
    MRKapTargetState& state = useAux ? record.auxGWorldState : record.gWorldState;
    if (!target || target->format() != MRFrameBuffer::Format::RGB555) {
        mirelo::UserInteraction::current().beep();
        return;
    }
    const std::shared_ptr<const kap::KapIndex> index = record.index;
    if (!index) return;

    // Bundles with "v15" count their slots from one higher.
    const bool currentFormat = bundle.isCurrentFormat();
    int64_t slot = int64_t(k) + (currentFormat ? 1 : 0);
    if (slot == 0) slot = 1;

    // Slots drawn in order from a whole frame give the recording's picture; one skipped slot (a
    // late tick) is drawn on the way. A slot drawn alone after a jump, or into new buffers, is
    // only its own changes: an export, which draws each frame at once, rebuilds the picture
    // here from the last whole frame; elsewhere the worker does, and the monitor shows it when
    // it is done. A slot shown again while its picture is under way is not asked for twice.
    const bool near = state.lastSlot != -1 && state.lastSlot <= slot && slot - state.lastSlot <= 2;
    const bool underWay = state.lastSlot == slot && !state.exact;
    int64_t from = near ? std::min(slot, state.lastSlot + 1) : slot;
    bool exact = (near && state.exact) || MRKapSlotStartsWholeFrame(*index, bundle, slot);
    const MRMonitorService* monitor = MRServices::monitor();
    if (!exact && monitor && monitor->inExport()) {
        if (const auto whole = MRKapWholeFrameSlotBefore(*index, bundle, slot)) {
            if (state.exact && state.lastSlot >= *whole && state.lastSlot < slot) {
                from = state.lastSlot + 1;  // nearer than the whole frame
            } else {
                from = *whole;
                state = {};
            }
            exact = true;
        }
    }

    {
        std::lock_guard lock(target->mutex());
        for (int64_t s = from; s <= slot; ++s) {
            if (MRKapDrawSlot(*index, bundle, currentFormat, s, *target, state) ==
                MRKapPassResult::MissingFile) {
                state.exact = false;
                return;
            }
        }
        state.lastSlot = slot;
        state.exact = exact;
    }
    if (!exact && !underWay) requestCompletion(*this, record, slot, currentFormat, useAux);
}

void MRClip::kapCompleteFrame(double t, bool useAux) {
    if (!mkapPtr || !mkapPtr->index) return;
    _MRkapRecord& record = *mkapPtr;
    mkapctime = t;
    const kap::KapBundle bundle(record.path);
    const bool currentFormat = bundle.isCurrentFormat();
    int64_t slot = int64_t(kapSlotOfTime(t)) + (currentFormat ? 1 : 0);
    if (slot == 0) slot = 1;
    requestCompletion(*this, record, slot, currentFormat, useAux);
}

void MRClip::waitForKapCompletion() const {
    if (mkapPtr && mkapPtr->worker) mkapPtr->worker->waitUntilIdle();
}

// --- playback ---

MRClip::ScreenMovieHooks MRKapPlaybackHooks() {
    MRClip::ScreenMovieHooks hooks;
    hooks.prepare = [](MRClip& clip, const std::shared_ptr<MRFrameBuffer>&,
                       const std::shared_ptr<MRFrameBuffer>&, int32_t quality) {
        const auto& record = clip.kapRecord();
        if (!record) return;
        // The recording fitted into the project's frame; its own 16-bit buffers, which the
        // renderer reads through the record.
        const mirelo::media::Box box =
            MRClip::fittedScreenMovieBox(float(record->width), float(record->height), quality);
        record->setFrameBuffers(
            MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, box.width, box.height),
            MRFrameBuffer::create(MRFrameBuffer::Format::RGB555, box.width, box.height));
    };
    hooks.finish = [](MRClip& clip) {
        if (const auto& record = clip.kapRecord()) record->setFrameBuffers(nullptr, nullptr);
    };
    hooks.slotCount = [](const MRClip& clip) {
        return clip.kapRecord() ? clip.kapRecord()->slotCount() : 0u;
    };
    hooks.loadSlot = [](MRClip& clip, uint32_t slot, bool aux) {
        if (const auto& record = clip.kapRecord()) clip.loadkapForK(slot, *record, aux);
    };
    hooks.completeAfterScrub = [](MRClip& clip) {
        const double t = clip.kapctime();
        clip.kapCompleteFrame(t, clip.transition().type != 0 && clip.scrubOver_TZone(t));
    };
    hooks.boxSize = [](const MRClip& clip) -> _MRFloatSize {
        const auto& record = clip.kapRecord();
        if (!record || !record->gWorld) return {};
        return {float(record->gWorld->width()), float(record->gWorld->height())};
    };
    return hooks;
}
