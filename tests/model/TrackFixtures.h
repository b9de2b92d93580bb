#pragma once
// Clips without media placed at a span, and preferences the tests can change, for the track
// and undo tests.

#include <memory>

#include "model/MRClip.h"
#include "model/MRServices.h"
#include "platform/foundation/UserInteraction.h"

namespace fixtures {

// A clip of `kind` on the timeline from `start` to `end`: in and out points for the timed
// kinds, the still duration for still, big-still and composition clips.
inline std::shared_ptr<MRClip> spanClip(double start, double end, int16_t kind = MRClipTypeVideo) {
    mirelo::ScriptedInteraction ui;  // no movie: the open panel is cancelled
    mirelo::ScopedInteraction scope(&ui);
    auto clip = MRClip::init();
    clip->setType(kind);
    clip->setStartPt(start);
    if (kind == MRClipTypeStill || kind == MRClipTypeBigStill || kind == MRClipTypeComposition) {
        clip->setStillImageDurationF(end - start);
    } else {
        clip->setInPt(0.0);
        clip->setOutPt(end - start);
    }
    return clip;
}

// Installs plain preferences for the life of the object.
struct ScopedPrefs : MRPlainPrefs {
    ScopedPrefs(int32_t width = 640, int32_t height = 480, int32_t quality = 3) {
        mWidth = width;
        mHeight = height;
        mQuality = quality;
        MRServices::setPrefs(this);
    }
    ~ScopedPrefs() override { MRServices::setPrefs(nullptr); }
    ScopedPrefs(const ScopedPrefs&) = delete;
    ScopedPrefs& operator=(const ScopedPrefs&) = delete;
};

}  // namespace fixtures
