// The clip's keyframe list and the values of its attributes at a timeline time.

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/MRClip.h"

namespace {

// Bounds of the bracketing search: a keyframe at or before kNoPrevious is never a previous
// keyframe, one at or after kNoNext never a next one.
constexpr double kNoPrevious = -1.0;
constexpr double kNoNext = 999999.0;

// Rounds half away from zero and holds the result within T's range (it lies between the two
// keyframes' values anyway; the hold only keeps a rounding wobble from being undefined).
template <class T>
T roundToInt(double v) {
    const double r = std::round(v);
    if (!(r >= double(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
    if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(r);
}

// Integers: the difference is taken in 64 bits, so extreme values cannot overflow.
int32_t lerpSigned(int32_t p, int32_t n, double span, double dt) {
    const double delta = double(int64_t(n) - int64_t(p));
    return roundToInt<int32_t>(double(p) + (delta / span) * dt);
}

uint32_t lerpUnsigned(uint32_t p, uint32_t n, double span, double dt) {
    const double delta = double(int64_t(n) - int64_t(p));
    return roundToInt<uint32_t>(double(p) + (delta / span) * dt);
}

// Subdivision counts go through single precision, then wrap modulo 2^32.
uint32_t lerpSubdivision(uint32_t p, uint32_t n, double span, double dt) {
    const float fp = float(p), fn = float(n);
    const double delta = double(fn - fp);
    const double v = std::round(double(fp) + (delta / span) * dt);
    return uint32_t(int64_t(v));
}

float lerpFloat(float p, float n, double span, double dt) {
    const double delta = double(n - p);
    return float(double(p) + (delta / span) * dt);
}

}  // namespace

// --- the list ---

void MRClip::setKeyframeAtTime(double t) {
    auto k = std::make_shared<MRKeyframe>();
    k->setTime(t);
    mKeyframes.push_back(std::move(k));
}

MRKeyframe* MRClip::keyframeAtTime(double t) const {
    for (const auto& k : mKeyframes)
        if (k->time() == t) return k.get();
    return nullptr;
}

MRKeyframe* MRClip::keyframeAtIndex(uint32_t index) const {
    return index < mKeyframes.size() ? mKeyframes[index].get() : nullptr;
}

void MRClip::removeKeyframeAtIndex(uint32_t index) {
    if (index < mKeyframes.size()) mKeyframes.erase(mKeyframes.begin() + index);
}

void MRClip::insertKeyframe(std::shared_ptr<MRKeyframe> keyframe, int32_t index) {
    if (!keyframe || index < 0 || size_t(index) > mKeyframes.size()) return;
    mKeyframes.insert(mKeyframes.begin() + index, std::move(keyframe));
}

void MRClip::sortKeyframes() {
    // Insertion sort that puts a keyframe in front of the first earlier one whose time is
    // greater or equal; so keyframes sharing a time swap their order on every sort.
    for (size_t i = 0; i < mKeyframes.size(); ++i) {
        const double t = mKeyframes[i]->time();
        for (size_t j = 0; j < i; ++j) {
            if (mKeyframes[j]->time() >= t) {
                std::rotate(mKeyframes.begin() + j, mKeyframes.begin() + i,
                            mKeyframes.begin() + i + 1);
                break;
            }
        }
    }
}

// --- evaluation ---

template <class T, class Get, class Lerp>
T MRClip::evaluated(double t, const T& motionOff, const T& fixed, Get get, Lerp lerp) const {
    if (!mIsMotionEnabled) return motionOff;
    if (mKeyframes.size() <= 1) return fixed;
    if (const MRKeyframe* exact = keyframeAtTime(t)) return get(*exact);

    double p = kNoPrevious, n = kNoNext;
    const MRKeyframe* P = nullptr;
    const MRKeyframe* N = nullptr;
    for (const auto& k : mKeyframes) {
        const double tk = k->time();
        if (tk > t && tk < n) {
            n = tk;
            N = k.get();
        }
        if (tk <= t && tk > p) {
            p = tk;
            P = k.get();
        }
    }
    // Beyond the keyframes the animation does not hold the end values.
    if (!P || !N) return fixed;
    return lerp(get(*P), get(*N), N->time() - P->time(), t - P->time());
}

_MRSize MRClip::size(double t) const {
    return evaluated(
        t, mSize, mSize, [](const MRKeyframe& k) { return k.size(); },
        [](_MRSize a, _MRSize b, double s, double d) {
            return _MRSize{lerpSigned(a.width, b.width, s, d),
                           lerpSigned(a.height, b.height, s, d)};
        });
}

_MRPosition MRClip::position(double t) const {
    return evaluated(
        t, mPosition, mPosition, [](const MRKeyframe& k) { return k.position(); },
        [](_MRPosition a, _MRPosition b, double s, double d) {
            return _MRPosition{lerpSigned(a.x, b.x, s, d), lerpSigned(a.y, b.y, s, d),
                               lerpSigned(a.z, b.z, s, d)};
        });
}

_MRRotation MRClip::rotation(double t) const {
    return evaluated(
        t, mRotation, mRotation, [](const MRKeyframe& k) { return k.rotation(); },
        [](_MRRotation a, _MRRotation b, double s, double d) {
            return _MRRotation{lerpFloat(a.phi, b.phi, s, d), lerpFloat(a.theta, b.theta, s, d),
                               lerpFloat(a.psi, b.psi, s, d)};
        });
}

float MRClip::opacity(double t) const {
    return evaluated(
        t, mOpacity, mOpacity, [](const MRKeyframe& k) { return k.opacity(); }, lerpFloat);
}

_MRFilters MRClip::filters(double t) const {
    return evaluated(
        t, mFilters, mFilters, [](const MRKeyframe& k) { return k.filters(); },
        [](_MRFilters a, _MRFilters b, double s, double d) {
            return _MRFilters{lerpSigned(a.hue, b.hue, s, d),
                              lerpSigned(a.saturation, b.saturation, s, d),
                              lerpSigned(a.brightness, b.brightness, s, d),
                              lerpSigned(a.contrast, b.contrast, s, d),
                              lerpSigned(a.sharpness, b.sharpness, s, d)};
        });
}

uint32_t MRClip::maskOffset(double t) const {
    return evaluated(
        t, mMaskOffset, mMaskOffset, [](const MRKeyframe& k) { return k.maskOffset(); },
        lerpUnsigned);
}

int32_t MRClip::volume(double t) const {
    // With motion off the clip's own volume answers (0 but for sound clips); with motion on,
    // the stored volume of any kind is the fallback.
    return evaluated(
        t, volume(), mVolume, [](const MRKeyframe& k) { return k.volume(); }, lerpSigned);
}

_MRCrop MRClip::crop(double t) const {
    return evaluated(
        t, mCrop, mCrop, [](const MRKeyframe& k) { return k.crop(); },
        [](_MRCrop a, _MRCrop b, double s, double d) {
            return _MRCrop{
                lerpFloat(a.cropLeft, b.cropLeft, s, d), lerpFloat(a.cropRight, b.cropRight, s, d),
                lerpFloat(a.cropBottom, b.cropBottom, s, d), lerpFloat(a.cropTop, b.cropTop, s, d)};
        });
}

_MRSubdivide MRClip::subdivide(double t) const {
    const uint8_t enabled = mSubdivide.enabled;
    // Held again: the counts wrap modulo 2^32 between keyframes.
    return MRBoundSubdivide(evaluated(
        t, mSubdivide, mSubdivide, [](const MRKeyframe& k) { return k.subdivide(); },
        [enabled](_MRSubdivide a, _MRSubdivide b, double s, double d) {
            return _MRSubdivide{enabled, lerpSubdivision(a.rows, b.rows, s, d),
                                lerpSubdivision(a.cols, b.cols, s, d),
                                lerpSubdivision(a.d, b.d, s, d)};
        }));
}

uint32_t MRClip::titleEffectState(double t) const {
    return evaluated(
        t, mTitleEffectState, mTitleEffectState,
        [](const MRKeyframe& k) { return k.titleEffectState(); }, lerpUnsigned);
}

int32_t MRClip::scale3DModel(double t) const {
    return evaluated(
        t, mScale3DModel, mScale3DModel, [](const MRKeyframe& k) { return k.scale3DModel(); },
        lerpSigned);
}
