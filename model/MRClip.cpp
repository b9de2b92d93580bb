#include "model/MRClip.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "model/MRKapRecord.h"
#include "model/MRNamedImages.h"
#include "model/MRServices.h"
#include "platform/audio/AudioMixer.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

std::atomic<uint64_t> gClipRefIDCounter{0};

// One switch per video track a composition clip can show.
constexpr const char* kLayerSwitchKeys[] = {"V1", "V2", "V3", "V4", "V5",
                                            "V6", "V7", "V8", "V9", "V10"};
MRClip::ModelFactory& modelFactory() {
    static MRClip::ModelFactory factory;
    return factory;
}

std::string lastPathComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

QImage missingThumbnail() {
    QImage image = MRNamedImage("MissingThn");
    return image;
}

void post(const char* name, const MRClip* clip) {
    mirelo::NotificationCenter::defaultCenter().post(name, clip);
}

}  // namespace

// --- construction ---

MRClip::MRClip() : mRefID(nextRefID()) {
    mThumbnail1 = missingThumbnail();
    mThumbnail2 = missingThumbnail();
    for (const char* key : kLayerSwitchKeys) mComposition[key] = false;
}

MRClip::~MRClip() {
    // Workers of older requests see the clip gone through their weak pointer; bumping the
    // generation also lets one that is still decoding stop at its next check.
    mThumbnailState->generation.fetch_add(1);
    // A voice outlives its handle: a clip that goes takes its sound with it.
    if (mVoice) mVoice->stop();
}

uint64_t MRClip::nextRefID() {
    return gClipRefIDCounter.fetch_add(1) + 1;
}

void MRClip::registerRefID(uint64_t id) {
    uint64_t current = gClipRefIDCounter.load();
    while (id > current && !gClipRefIDCounter.compare_exchange_weak(current, id)) {
    }
}

void MRClip::resetRefIDs() {
    gClipRefIDCounter.store(0);
}

// --- kind and names ---

std::string MRClip::displayName() const {
    const std::string moviePath = movieFilePath();
    switch (mType) {
        case MRClipTypeBigStill:
            if (mIsContainerClip) return "";
            if (mTextClipUseTitleEditor) return "Title";
            return lastPathComponent(moviePath);
        case MRClipTypeComposition:
            return "Composition";
        case MRClipTypeScreenMovie: {
            // Its movie is only the placeholder picture: the recording is the bundle.
            std::string bundle = mkapPtr ? mkapPtr->path : std::string();
            while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
            return lastPathComponent(bundle);
        }
        default:
            return lastPathComponent(moviePath);
    }
}

std::string MRClip::shortDisplayName() const {
    // Characters, not bytes: a name may hold any letters.
    const QString name = QString::fromStdString(displayName());
    if (name.size() < 15) return name.toStdString();
    return (name.left(14) + "...").toStdString();
}

// --- timing ---

bool MRClip::isValidRate(double rate) {
    return (rate >= 0.1 && rate <= 10.0) || (rate >= -10.0 && rate <= -0.1);
}

double MRClip::duration() const {
    if (mType == MRClipTypeStill || mType == MRClipTypeBigStill || mType == MRClipTypeComposition)
        return mStillImageDuration;
    // An invalid stored rate (from an old archive) plays at 1, and never divides by 0.
    const double r = std::fabs(isValidRate(mRate) ? mRate : 1.0);
    if (mInPt < 0 || mOutPt < 0) return mDuration / r;
    return (mOutPt - mInPt) / r;
}

void MRClip::recordEndAndPostDurationChange() {
    post("ClipDurationChangedNotif", this);
}

void MRClip::setInPt(double seconds) {
    mEndPtBeforeDurationChange = endPt();
    mInPt = seconds;
    recordEndAndPostDurationChange();
}

void MRClip::setOutPt(double seconds) {
    mEndPtBeforeDurationChange = endPt();
    mOutPt = seconds;
    recordEndAndPostDurationChange();
}

void MRClip::setStillImageDuration(double seconds) {
    mEndPtBeforeDurationChange = endPt();
    mStillImageDuration = seconds;
    recordEndAndPostDurationChange();
}

double MRClip::rate() {
    mRate = heldRate(mRate);
    return mRate;
}

void MRClip::setRate(double rate) {
    mEndPtBeforeDurationChange = endPt();
    mRate = heldRate(rate);
    recordEndAndPostDurationChange();
}

void MRClip::setStartPt(double seconds) {
    const double shift = seconds - mStartPt;
    for (auto& k : mKeyframes) k->setTime(k->time() + shift);
    // Children start with their container (not shifted by the move).
    if (mType == MRClipTypeBigStill && mIsContainerClip)
        for (auto& child : mChildClips) child->setStartPt(seconds);
    mStartPt = seconds;
}

// --- selection ---

void MRClip::select() {
    mIsSelected = true;
    post("SelectionChangedNotif", this);
}

void MRClip::deselect() {
    mIsSelected = false;
    post("SelectionChangedNotif", this);
}

// --- static attributes ---

void MRClip::setOpacity(float v) {
    if (v >= 0.0f && v <= 1.0f) mOpacity = v;
}

void MRClip::setCrop(_MRCrop v) {
    mCrop = MRClampCrop(v);
}

int16_t MRClip::movieVolumeFor(int32_t volume) {
    // Single precision on purpose: 50 gives 127, 100 gives 255, as the movie toolbox had it.
    const float scaled = float(volume) * 2.55f;
    const float clamped = std::clamp(std::floor(scaled), -32768.0f, 32767.0f);
    return int16_t(clamped);
}

void MRClip::setVolume(int32_t v) {
    mVolume = v;
    applyMovieVolume();
}

QColor MRClip::keyingColor() const {
    auto unit = [](float x) { return x == x ? std::clamp(x, 0.0f, 1.0f) : 0.0f; };
    return QColor::fromRgbF(unit(mKeyingRGBA[0]), unit(mKeyingRGBA[1]), unit(mKeyingRGBA[2]),
                            unit(mKeyingRGBA[3]));
}

void MRClip::setKeyingColor(const QColor& c) {
    const QColor rgb = c.toRgb();
    mKeyingRGBA = {float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF())};
}

// --- pictures, title and container ---

_MRFloatSize MRClip::PBufferSize() const {
    if (mType != MRClipTypeBigStill || !mPBuffer) return {};
    return {float(mPBuffer->width()), float(mPBuffer->height())};
}

void MRClip::reloadForTitleEditor(const QImage& image) {
    if (image.isNull()) return;  // no picture: the clip keeps the one it has
    const int w = image.width(), h = image.height();
    mSize = {w, h};
    mStillImageBitmapRep = QImage();
    mPBuffer = MRFrameBuffer::create(MRFrameBuffer::Format::ARGB32, w, h);
    if (mPBuffer) copyBitmapToGWorld(image, *mPBuffer);
}

void MRClip::appendTitleLetterRect(_MRRect rect) {
    if (mTitleLetterRectArrayCount >= kMRMaxTitleLetterRects) return;
    mTitleLetterRectArray[size_t(mTitleLetterRectArrayCount++)] = rect;
}

_MRRect MRClip::titleLetterRectAtIndex(int32_t index) const {
    if (index < 0 || index >= mTitleLetterRectArrayCount) return {};
    return mTitleLetterRectArray[size_t(index)];
}

bool MRClip::containsClip(const MRClip& clip) const {
    if (this == &clip) return true;
    for (const ClipPtr& child : mChildClips)
        if (child && child->containsClip(clip)) return true;
    return false;
}

void MRClip::insertChildClip(ClipPtr clip, uint32_t index) {
    // The receiver or one of its ancestors would make the container hold itself.
    if (!clip || clip->containsClip(*this) || index > mChildClips.size()) return;
    clip->setInTrackOfType(mInTrackOfType);
    clip->setInScrubMode(mInScrubMode);
    mChildClips.insert(mChildClips.begin() + index, std::move(clip));
}

void MRClip::setInTrackOfType(int32_t type) {
    mInTrackOfType = type;
    for (const ClipPtr& child : mChildClips)
        if (child) child->setInTrackOfType(type);
}

void MRClip::setInScrubMode(bool on) {
    mInScrubMode = on;
    for (const ClipPtr& child : mChildClips)
        if (child) child->setInScrubMode(on);
}

MRClip::ClipPtr MRClip::childClipAtIndex(int32_t index) const {
    if (index < 0 || size_t(index) >= mChildClips.size()) return nullptr;
    return mChildClips[size_t(index)];
}

void MRClip::removeChildClipAtIndex(uint32_t index) {
    if (index >= mChildClips.size()) return;
    mChildClips.erase(mChildClips.begin() + index);
}

// --- 3D model ---

void MRClip::setModelFactory(ModelFactory factory) {
    modelFactory() = std::move(factory);
}

void MRClip::setModelWithPath(const std::string& path) {
    mModel.reset();
    // Kept even when no model opens (no reader registered yet, a file gone for now): the
    // project keeps naming it, and the next open tries again.
    mModelPath = path;
    if (path.empty() || !modelFactory()) return;
    mModel = modelFactory()(path);
}

_MRModelGroup MRClip::modelGroupAtIndex(uint32_t index) const {
    if (index >= mModelGroups.size()) return {};
    return mModelGroups[index];
}

void MRClip::setModelGroup(const _MRModelGroup& group, uint32_t index) {
    if (index >= mModelGroups.size()) return;
    mModelGroups[index] = group;
}

bool MRClip::thumbnailThreadRunning() const {
    return mThumbnailState->running.load() > 0;
}
