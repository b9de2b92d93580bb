#pragma once
// One keyframe of a clip: a complete set of animatable values at one absolute timeline time.
// A clip keeps its keyframes in a list (MRClip) and interpolates between them.

#include <cstdint>
#include <memory>

#include "model/MRTypes.h"

class MRKeyframe {
  public:
    // The defaults of a new keyframe: everything 0 but opacity 1, volume 100, neutral filters,
    // subdivision off with 2 rows, 3 columns and d 50, title effect state 50, 3D scale 100.
    MRKeyframe();

    // An equal, independent keyframe.
    std::shared_ptr<MRKeyframe> copyMe() const;

    _MRPosition position() const { return mPosition; }
    void setPosition(_MRPosition v) { mPosition = v; }
    _MRSize size() const { return mSize; }
    void setSize(_MRSize v) { mSize = v; }
    _MRRotation rotation() const { return mRotation; }
    void setRotation(_MRRotation v) { mRotation = v; }
    float opacity() const { return mOpacity; }
    void setOpacity(float v);  // ignored outside 0 .. 1
    int32_t volume() const { return mVolume; }
    void setVolume(int32_t v) { mVolume = v; }
    _MRFilters filters() const { return mFilters; }
    void setFilters(_MRFilters v) { mFilters = v; }
    _MRSubdivide subdivide() const { return mSubdivide; }
    // The enabled flag included; rows and columns held to kMRMaxSubdivision.
    void setSubdivide(_MRSubdivide v) { mSubdivide = MRBoundSubdivide(v); }
    uint32_t titleEffectState() const { return mTitleEffectState; }
    void setTitleEffectState(uint32_t v) { mTitleEffectState = v; }
    uint32_t maskOffset() const { return mMaskOffset; }
    void setMaskOffset(uint32_t v) { mMaskOffset = v; }
    _MRCrop crop() const { return mCrop; }
    void setCrop(_MRCrop v);  // each side held within 0 .. 100
    int32_t scale3DModel() const { return mScale3DModel; }
    void setScale3DModel(int32_t v) { mScale3DModel = v; }
    double time() const { return mTime; }
    void setTime(double seconds) { mTime = seconds; }

  private:
    friend struct MRArchiveAccess;  // the archive reads and writes every field as stored
    _MRPosition mPosition;
    _MRSize mSize;
    _MRRotation mRotation;
    float mOpacity = 1.0f;
    int32_t mVolume = 100;
    _MRFilters mFilters;
    _MRSubdivide mSubdivide;
    uint32_t mTitleEffectState = 50;
    uint32_t mMaskOffset = 0;
    _MRCrop mCrop;
    int32_t mScale3DModel = 100;
    double mTime = 0.0;
};

// Holds each side of a crop within 0 .. 100 (clips and keyframes share the rule).
_MRCrop MRClampCrop(_MRCrop crop);
