#include "model/MRArchiveRecords.h"

#include "platform/archive/Archiver.h"
#include "platform/foundation/Log.h"

namespace archive = mirelo::archive;
using archive::Archiver;
using archive::Unarchiver;

namespace {

// An item gated on v is stored only when the governing version is strictly above v. The
// constants are doubles: a file stamped with exactly v (widened from single precision, so a
// little below v) lacks the item.
bool above(double version, double threshold) {
    return version > threshold;
}

const uint64_t kVersionItem = archive::packFloat(kMRArchiveFormatVersion, 0);

uint32_t lowBits(uint64_t pattern) {
    return uint32_t(pattern);
}
uint64_t pack(uint32_t lowFloatBits, uint32_t upper) {
    return uint64_t(lowFloatBits) | (uint64_t(upper) << 32);
}

// The crop's integer form: an unsigned 32-bit number converted to a float.
uint32_t cropFromInt(Unarchiver& c) {
    return archive::floatBits(float(uint32_t(c.decodeInt())));
}

// An array item whose elements must all be records of type T; nil gives an empty list.
template <class T>
std::vector<std::shared_ptr<T>> decodeRecordArray(Unarchiver& c, const char* what) {
    std::vector<std::shared_ptr<T>> out;
    auto array = c.decodeObjectOf<archive::Array>();
    if (!array || c.failed()) return out;
    out.reserve(array->items.size());
    for (const auto& item : array->items) {
        auto record = std::dynamic_pointer_cast<T>(item);
        if (!record) {
            c.fail(what);
            return {};
        }
        out.push_back(std::move(record));
    }
    return out;
}

// Position, size and the three angles, as keyframes and clips store them. Each angle carries
// the one after it as its upper half; the last one's upper half is the record's own.
template <class R>
void encodePlacement(Archiver& c, const R& r, uint32_t psiUpper) {
    c.encodeInt(r.posX);
    c.encodeInt(r.posY);
    c.encodeInt(r.posZ);
    c.encodeInt(r.width);
    c.encodeInt(r.height);
    c.encodeDoubleBits(pack(r.phi, r.theta));
    c.encodeDoubleBits(pack(r.theta, r.psi));
    c.encodeDoubleBits(pack(r.psi, psiUpper));
}

// The angles' upper halves are all set again by a later item.
template <class R>
void decodePlacement(Unarchiver& c, R& r) {
    r.posX = c.decodeInt();
    r.posY = c.decodeInt();
    r.posZ = c.decodeInt();
    r.width = c.decodeInt();
    r.height = c.decodeInt();
    r.phi = lowBits(c.decodeDoubleBits());
    r.theta = lowBits(c.decodeDoubleBits());
    r.psi = lowBits(c.decodeDoubleBits());
}

// The crop as four reals, each carrying a neighbouring field as its upper half; the top crop's
// upper half is the record's own.
template <class R>
void encodeCrop(Archiver& c, const R& r, uint32_t topUpper) {
    c.encodeDoubleBits(pack(r.cropLeft, r.cropRight));
    c.encodeDoubleBits(pack(r.cropTop, topUpper));
    c.encodeDoubleBits(pack(r.cropRight, r.cropBottom));
    c.encodeDoubleBits(pack(r.cropBottom, r.cropTop));
}

// The crop as four integers (old files) or as four reals, with the top crop taken from the
// last one's upper half.
template <class R>
void decodeCrop(Unarchiver& c, R& r, bool integers) {
    if (integers) {
        r.cropLeft = cropFromInt(c);
        r.cropTop = cropFromInt(c);
        r.cropRight = cropFromInt(c);
        r.cropBottom = cropFromInt(c);
        return;
    }
    r.cropLeft = lowBits(c.decodeDoubleBits());
    c.decodeDoubleBits();  // the top crop, superseded by the last item's upper half
    r.cropRight = lowBits(c.decodeDoubleBits());
    const uint64_t bottom = c.decodeDoubleBits();
    r.cropBottom = lowBits(bottom);
    r.cropTop = archive::upperWord(bottom);
}

std::vector<archive::ClassVersion> chain(const char* name) {
    return {{name, 0}, {"NSObject", 0}};
}

}  // namespace

// --- keyframe ---

std::vector<archive::ClassVersion> MRKeyframeRecord::archivedClassChain() const {
    return chain("MRKeyframe");
}

void MRKeyframeRecord::encodeWithCoder(Archiver& c) const {
    c.encodeDoubleBits(kVersionItem);
    // Each float carries the field that follows it in the record's layout as its upper half.
    encodePlacement(c, *this, opacity);
    c.encodeDoubleBits(pack(opacity, uint32_t(volume)));
    c.encodeInt(volume);
    for (int32_t f : filters) c.encodeInt(f);
    c.encodeInt(int32_t(subRows));
    c.encodeInt(int32_t(subCols));
    c.encodeInt(int32_t(subD));
    c.encodeInt(int32_t(titleEffectState));
    c.encodeInt(int32_t(maskOffset));
    encodeCrop(c, *this, uint32_t(scale3DModel));
    c.encodeInt(scale3DModel);
    c.encodeDoubleBits(time);
}

std::shared_ptr<MRKeyframeRecord> MRKeyframeRecord::decode(Unarchiver& c,
                                                           const MRArchiveReadState& state) {
    auto k = std::make_shared<MRKeyframeRecord>();
    c.decodeDoubleBits();  // the record's own version: the governing one decides
    const double v = state.version;
    decodePlacement(c, *k);
    // The upper half of item 10 is set again by a later item.
    k->opacity = lowBits(c.decodeDoubleBits());
    if (above(v, 2.1)) k->volume = c.decodeInt();
    if (above(v, 2.11))
        for (int32_t& f : k->filters) f = c.decodeInt();
    if (above(v, 2.51)) {
        k->subRows = uint32_t(c.decodeInt());
        k->subCols = uint32_t(c.decodeInt());
        k->subD = uint32_t(c.decodeInt());
    }
    if (above(v, 2.53)) {
        k->titleEffectState = uint32_t(c.decodeInt());
        k->maskOffset = uint32_t(c.decodeInt());
        // The crop's form is the one the stream holds (the top crop of the real form is
        // superseded by item 25's upper half).
        decodeCrop(c, *k, c.nextGroupType() == "i");
    }
    if (above(v, 3.09)) k->scale3DModel = c.decodeInt();
    k->time = c.decodeDoubleBits();
    return c.failed() ? nullptr : k;
}

// --- clip ---

std::vector<archive::ClassVersion> MRClipRecord::archivedClassChain() const {
    return chain("MRClip");
}

void MRClipRecord::encodeWithCoder(Archiver& c) const {
    c.encodeDoubleBits(kVersionItem);
    c.encodeUInt64(refID);
    c.encodeUInt64(trackRefID);
    c.encodeString(moviePath);
    c.encodeDoubleBits(startPt);
    c.encodeDoubleBits(inPt);
    c.encodeDoubleBits(outPt);
    c.encodeInt(int32_t(transitionType));
    c.encodeInt(int32_t(transitionOption));
    for (int32_t m : corners) c.encodeInt(m);
    c.encodeString(auxMoviePath);
    c.encodeDoubleBits(auxInPt);
    c.encodeDoubleBits(auxOutPt);
    encodePlacement(c, *this, uint32_t(inTrackOfType));
    c.encodeLong(inTrackOfType);
    c.encodeInt(motion ? 1 : 0);
    c.encodeArray(keyframes);
    c.encodeString(maskImagePath.value_or(std::string()));
    c.encodeInt(int32_t(maskOffset));
    // Readers take the motion flag from this upper half, not from item 26.
    c.encodeDoubleBits(pack(opacity, motion ? 1u : 0u));
    c.encodeInt(locked ? 1 : 0);
    for (int32_t f : filters) c.encodeInt(f);
    // The platform's image form is not documented: no object rather than a guessed one.
    c.encodeObject(nullptr);
    c.encodeObject(nullptr);
    c.encodeInt(int32_t(kind));
    c.encodeInt(volume);
    c.encodeDoubleBits(rate);
    c.encodeDoubleBits(stillImageDuration);
    encodeCrop(c, *this, subEnabled);
    c.encodeInt(keying ? 1 : 0);
    c.encodeObject(keyingColor);
    c.encodeInt(int32_t(keyingTolerance));
    c.encodeInt(subEnabled ? 1 : 0);
    c.encodeInt(int32_t(subRows));
    c.encodeInt(int32_t(subCols));
    c.encodeInt(int32_t(subD));
    c.encodeInt(titleEditor ? 1 : 0);
    c.encodeDoubleBits(pack(titleWidth, titleHeight));
    c.encodeDoubleBits(pack(titleHeight, firstLetterX));
    c.encodeInt(int32_t(titleEffect));
    c.encodeInt(int32_t(titleEffectState));
    c.encodeInt(depthTestDisabled ? 1 : 0);
    c.encodeInt(int32_t(specialEffect));
    c.encodeString(kind == 6 ? kapBundlePath.value_or(std::string()) : std::string());
    c.encodeInt(container ? 1 : 0);
    c.encodeArray(children);
    c.encodeInt(int32_t(containerType));
    c.encodeString(modelPath);
    c.encodeInt(scale3DModel);
    c.encodeInt(altCoordSys ? 1 : 0);
    if (composition) {
        std::vector<std::pair<archive::ObjectPtr, archive::ObjectPtr>> entries;
        for (const auto& [key, on] : *composition)
            entries.emplace_back(archive::String::make(key), archive::Number::fromBool(on));
        // Handed over shared: the archiver holds it, so no later dictionary takes its address.
        c.encodeObject(std::make_shared<archive::Dictionary>(std::move(entries)));
    } else {
        c.encodeObject(nullptr);
    }
    c.encodeInt(inUndoPool ? 1 : 0);
}

std::shared_ptr<MRClipRecord> MRClipRecord::decode(Unarchiver& c, const MRArchiveReadState& state) {
    auto r = std::make_shared<MRClipRecord>();
    const double v = state.version;
    r->version = v;
    c.decodeDoubleBits();  // the record's own version: the governing one decides
    r->refID = c.decodeUInt64();
    if (above(v, 3.09)) r->trackRefID = c.decodeUInt64();
    r->moviePath = c.decodeString();
    r->startPt = c.decodeDoubleBits();
    r->inPt = c.decodeDoubleBits();
    r->outPt = c.decodeDoubleBits();
    r->transitionType = uint32_t(c.decodeInt());
    r->transitionOption = uint32_t(c.decodeInt());
    if (above(v, 2.01))
        for (int32_t& m : r->corners) m = c.decodeInt();
    r->auxMoviePath = c.decodeString();
    r->auxInPt = c.decodeDoubleBits();
    r->auxOutPt = c.decodeDoubleBits();
    // Upper halves of items 22 to 24 are set again by the next item.
    decodePlacement(c, *r);
    r->inTrackOfType = c.decodeLong();
    r->motion = c.decodeInt() != 0;  // superseded by item 30 below
    r->keyframes = decodeRecordArray<MRKeyframeRecord>(c, "keyframes that are not keyframes");
    r->maskImagePath = c.decodeString();
    if (above(v, 2.53)) r->maskOffset = uint32_t(c.decodeInt());
    const uint64_t opacity = c.decodeDoubleBits();
    r->opacity = lowBits(opacity);
    r->motion = (archive::upperWord(opacity) & 0xFF) != 0;
    r->locked = c.decodeInt() != 0;
    for (int32_t& f : r->filters) f = c.decodeInt();
    r->thumbnail1 = c.decodeObject();
    r->thumbnail2 = c.decodeObject();
    r->kind = int16_t(uint16_t(uint32_t(c.decodeInt())));  // the upper 16 bits mean nothing
    r->volume = c.decodeInt();
    r->rate = c.decodeDoubleBits();
    r->stillImageDuration = c.decodeDoubleBits();
    // Reals since 3.0 (the top crop superseded by item 46's upper half), integers before.
    decodeCrop(c, *r, !above(v, 3.0));
    if (above(v, 2.01)) {
        r->keying = c.decodeInt() != 0;
        r->keyingColor = c.decodeObjectOf<archive::Color>();
        r->keyingTolerance = uint32_t(c.decodeInt());
    } else {
        r->keyingColor = archive::Color::blueColor();
    }
    if (above(v, 2.51)) {
        r->subEnabled = c.decodeInt() != 0 ? 1 : 0;
        r->subRows = uint32_t(c.decodeInt());
        r->subCols = uint32_t(c.decodeInt());
        r->subD = uint32_t(c.decodeInt());
    }
    if (above(v, 2.12)) {
        r->titleEditor = c.decodeInt() != 0;
        r->titleWidth = lowBits(c.decodeDoubleBits());
        const uint64_t height = c.decodeDoubleBits();
        r->titleHeight = lowBits(height);
        r->firstLetterX = archive::upperWord(height);
    }
    if (above(v, 2.53)) {
        r->titleEffect = uint32_t(c.decodeInt());
        r->titleEffectState = uint32_t(c.decodeInt());
    }
    if (above(v, 3.135)) r->depthTestDisabled = c.decodeInt() != 0;
    if (above(v, 2.53)) {
        r->specialEffect = uint32_t(c.decodeInt());
        r->kapBundlePath = c.decodeString();
    }
    if (above(v, 3.02)) {
        r->container = c.decodeInt() != 0;
        r->children = decodeRecordArray<MRClipRecord>(c, "child clips that are not clips");
        r->containerType = uint32_t(c.decodeInt());
    }
    if (above(v, 3.06)) r->modelPath = c.decodeString();
    if (above(v, 3.09)) {
        r->scale3DModel = c.decodeInt();
        r->altCoordSys = c.decodeInt() != 0;
        if (auto dictionary = c.decodeObjectOf<archive::Dictionary>()) {
            std::vector<std::pair<std::string, bool>> switches;
            switches.reserve(dictionary->entries.size());
            for (const auto& [key, value] : dictionary->entries) {
                auto name = std::dynamic_pointer_cast<archive::String>(key);
                auto number = std::dynamic_pointer_cast<archive::Number>(value);
                if (!name || !number) {
                    c.fail("a layer switch that is not a name and a number");
                    break;
                }
                switches.emplace_back(name->text(), number->boolValue());
            }
            r->composition = std::move(switches);
        }
        r->inUndoPool = c.decodeInt() != 0;
    }
    return c.failed() ? nullptr : r;
}

// --- track ---

double MRTrackRecord::governingVersion() const {
    return double(archive::floatFromBits(version));
}

std::vector<archive::ClassVersion> MRTrackRecord::archivedClassChain() const {
    return chain("MRTrack");
}

void MRTrackRecord::encodeWithCoder(Archiver& c) const {
    c.encodeDoubleBits(kVersionItem);
    c.encodeUInt64(refID);
    c.encodeLong(type);
    c.encodeArray(clips);
    c.encodeInt(width);
    c.encodeInt(height);
    // Readers take the project height from this upper half.
    c.encodeDoubleBits(pack(fps, uint32_t(height)));
}

std::shared_ptr<MRTrackRecord> MRTrackRecord::decode(Unarchiver& c, MRArchiveReadState& state) {
    auto t = std::make_shared<MRTrackRecord>();
    t->version = lowBits(c.decodeDoubleBits());
    if (c.failed()) return nullptr;
    state.version = t->governingVersion();
    const double v = state.version;
    if (above(v, 3.09)) t->refID = c.decodeUInt64();
    t->type = c.decodeLong();
    t->clips = decodeRecordArray<MRClipRecord>(c, "track clips that are not clips");
    if (above(v, 2.01)) {
        t->hasFormat = true;
        t->width = c.decodeInt();
        c.decodeInt();  // the height of item 6 gives way to item 7's upper half
        const uint64_t rate = c.decodeDoubleBits();
        t->fps = lowBits(rate);
        t->height = int32_t(archive::upperWord(rate));
    }
    return c.failed() ? nullptr : t;
}

// --- whole streams ---

archive::ClassTable MRArchiveRecordClasses(const std::shared_ptr<MRArchiveReadState>& state) {
    archive::ClassTable table;
    table.decoders["MRKeyframe"] = [state](Unarchiver& c, int32_t) -> archive::ObjectPtr {
        return MRKeyframeRecord::decode(c, *state);
    };
    table.decoders["MRClip"] = [state](Unarchiver& c, int32_t) -> archive::ObjectPtr {
        return MRClipRecord::decode(c, *state);
    };
    table.decoders["MRTrack"] = [state](Unarchiver& c, int32_t) -> archive::ObjectPtr {
        return MRTrackRecord::decode(c, *state);
    };
    return table;
}

namespace {

archive::ObjectPtr decodeRoot(std::span<const uint8_t> data, double version) {
    auto state = std::make_shared<MRArchiveReadState>();
    state->version = version;
    return archive::unarchiveObjectWithData(data, MRArchiveRecordClasses(state));
}

template <class T>
std::shared_ptr<std::vector<std::shared_ptr<T>>> rootArrayOf(const archive::ObjectPtr& root,
                                                             const char* what) {
    auto array = std::dynamic_pointer_cast<archive::Array>(root);
    if (!array) {
        if (root) mirelo::logf("archive: the root object is not an array of %s", what);
        return nullptr;
    }
    auto out = std::make_shared<std::vector<std::shared_ptr<T>>>();
    out->reserve(array->items.size());
    for (const auto& item : array->items) {
        auto record = std::dynamic_pointer_cast<T>(item);
        if (!record) {
            mirelo::logf("archive: the root array holds something other than %s", what);
            return nullptr;
        }
        out->push_back(std::move(record));
    }
    return out;
}

}  // namespace

std::shared_ptr<std::vector<std::shared_ptr<MRTrackRecord>>> MRDecodeTrackRecords(
    std::span<const uint8_t> data, double startVersion) {
    return rootArrayOf<MRTrackRecord>(decodeRoot(data, startVersion), "tracks");
}

std::shared_ptr<MRClipRecord> MRDecodeClipRecord(std::span<const uint8_t> data, double version) {
    archive::ObjectPtr root = decodeRoot(data, version);
    auto clip = std::dynamic_pointer_cast<MRClipRecord>(root);
    if (root && !clip) mirelo::logLine("archive: the root object is not a clip");
    return clip;
}

std::shared_ptr<MRClipRecord::KeyframeList> MRDecodeKeyframeRecords(std::span<const uint8_t> data,
                                                                    double version) {
    return rootArrayOf<MRKeyframeRecord>(decodeRoot(data, version), "keyframes");
}

std::vector<uint8_t> MREncodeTrackRecords(
    const std::vector<std::shared_ptr<MRTrackRecord>>& tracks) {
    const archive::Array root({tracks.begin(), tracks.end()});
    return archive::archivedDataWithRootObject(root);
}

std::vector<uint8_t> MREncodeClipRecord(const MRClipRecord& clip) {
    return archive::archivedDataWithRootObject(clip);
}

std::vector<uint8_t> MREncodeKeyframeRecords(const MRClipRecord::KeyframeList& keyframes) {
    const archive::Array root({keyframes.begin(), keyframes.end()});
    return archive::archivedDataWithRootObject(root);
}
