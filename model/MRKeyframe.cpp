/*
 * Sets a keyframe's starting values, copies it and limits what is stored. Copies pass through the
 * setters, so they obey the same limits.
 */
#include "model/MRKeyframe.h"

#include <algorithm>

MRKeyframe::MRKeyframe() {
    mFilters = {0, 100, 0, 100, 0};
    mSubdivide = {0, 2, 3, 50};
}

std::shared_ptr<MRKeyframe> MRKeyframe::copyMe() const {
    auto k = std::make_shared<MRKeyframe>();
    k->setPosition(mPosition);
    k->setSize(mSize);
    k->setRotation(mRotation);
    k->setOpacity(mOpacity);
    k->setVolume(mVolume);
    k->setFilters(mFilters);
    k->setSubdivide(mSubdivide);
    k->setTitleEffectState(mTitleEffectState);
    k->setMaskOffset(mMaskOffset);
    k->setCrop(mCrop);
    k->setScale3DModel(mScale3DModel);
    k->setTime(mTime);
    return k;
}

void MRKeyframe::setOpacity(float v) {
    // Out-of-range values and NaN leave the old opacity in place.
    if (v >= 0.0f && v <= 1.0f) mOpacity = v;
}

void MRKeyframe::setCrop(_MRCrop v) {
    mCrop = MRClampCrop(v);
}

// Each side is limited on its own: -5 becomes 0 and 130 becomes 100, but opposite sides may
// together exceed 100.
_MRCrop MRClampCrop(_MRCrop c) {
    // NaN fails both comparisons of std::clamp's contract; treat it as 0.
    auto side = [](float v) { return v == v ? std::clamp(v, 0.0f, 100.0f) : 0.0f; };
    return {side(c.cropLeft), side(c.cropRight), side(c.cropBottom), side(c.cropTop)};
}
