#pragma once
// The three records of the project archive (tracks, clips, keyframes) as plain values, with
// their exact stored forms: the writer and the reader of each record, item by item.
//
// Reading is the first of two stages. Decoding a stream only fills these records: it opens no
// file, registers no reference id and touches no preference, so a stream that fails half-way
// changes nothing. MRProjectArchive turns a completely read stream into tracks, clips and
// keyframes and applies the effects. Keeping this stage free of the model also lets the
// fuzz target run it on its own.
//
// Every value here is the field's final value: the rules about upper halves (the project height
// in the frame rate item, the motion flag in the opacity item, the top crop in the bottom crop
// item) are applied while reading, and the writer puts those fields back in their upper halves.
// Single-precision fields are held as their bits so no conversion can touch a pattern.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/ArchiveObjects.h"
#include "platform/archive/Unarchiver.h"

// The version every record is stamped with, in single precision (bits 0x404F5C29).
inline constexpr float kMRArchiveFormatVersion = 3.24f;

// The governing version of a read: set by each track record, consulted by clips and keyframes.
struct MRArchiveReadState {
    double version = double(kMRArchiveFormatVersion);
};

struct MRKeyframeRecord final : mirelo::archive::Object {
    int32_t posX = 0, posY = 0, posZ = 0;
    int32_t width = 0, height = 0;
    uint32_t phi = 0, theta = 0, psi = 0;  // float bits
    uint32_t opacity = 0x3F800000;         // 1.0f
    int32_t volume = 100;
    int32_t filters[5] = {0, 100, 0, 100, 0};  // hue, saturation, brightness, contrast, sharpness
    uint32_t subRows = 2, subCols = 3, subD = 50;
    uint32_t titleEffectState = 50;
    uint32_t maskOffset = 0;
    uint32_t cropLeft = 0, cropRight = 0, cropBottom = 0, cropTop = 0;  // float bits
    int32_t scale3DModel = 100;
    uint64_t time = 0;  // double bits

    std::vector<mirelo::archive::ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(mirelo::archive::Archiver& coder) const override;
    // Reads one record after its class chain; null when the stream failed.
    static std::shared_ptr<MRKeyframeRecord> decode(mirelo::archive::Unarchiver& coder,
                                                    const MRArchiveReadState& state);
};

struct MRClipRecord final : mirelo::archive::Object {
    using KeyframeList = std::vector<std::shared_ptr<MRKeyframeRecord>>;
    using ClipList = std::vector<std::shared_ptr<MRClipRecord>>;

    double version = 0;  // the governing version it was read under (not stored)
    uint64_t refID = 0, trackRefID = 0;
    std::optional<std::string> moviePath;
    uint64_t startPt = 0, inPt = 0, outPt = 0;  // double bits
    uint32_t transitionType = 0, transitionOption = 0;
    int32_t corners[4] = {0, 0, 0, 0};
    std::optional<std::string> auxMoviePath;
    uint64_t auxInPt = 0, auxOutPt = 0;  // double bits
    int32_t posX = 0, posY = 0, posZ = 0;
    int32_t width = 0, height = 0;
    uint32_t phi = 0, theta = 0, psi = 0;  // float bits
    int32_t inTrackOfType = 0;
    bool motion = false;
    KeyframeList keyframes;
    std::optional<std::string> maskImagePath;
    uint32_t maskOffset = 0;
    uint32_t opacity = 0;  // float bits
    bool locked = false;
    int32_t filters[5] = {0, 0, 0, 0, 0};
    // The stored thumbnails (any object; an image is used for its TIFF data). Never written.
    mirelo::archive::ObjectPtr thumbnail1, thumbnail2;
    int16_t kind = 0;
    int32_t volume = 0;
    uint64_t rate = 0, stillImageDuration = 0;                          // double bits
    uint32_t cropLeft = 0, cropRight = 0, cropBottom = 0, cropTop = 0;  // float bits
    bool keying = false;
    std::shared_ptr<mirelo::archive::Color> keyingColor;  // null: the stored colour was nil
    uint32_t keyingTolerance = 5;
    uint8_t subEnabled = 0;
    uint32_t subRows = 3, subCols = 3, subD = 50;
    bool titleEditor = false;
    uint32_t titleWidth = 0, titleHeight = 0;  // float bits
    uint32_t firstLetterX = 0;                 // float bits, written only
    uint32_t titleEffect = 0, titleEffectState = 50;
    bool depthTestDisabled = false;
    uint32_t specialEffect = 0;
    std::optional<std::string> kapBundlePath;  // item 61 as stored
    bool container = false;
    ClipList children;
    uint32_t containerType = 0;
    std::optional<std::string> modelPath;
    int32_t scale3DModel = 100;
    bool altCoordSys = false;
    std::optional<std::vector<std::pair<std::string, bool>>> composition;
    bool inUndoPool = false;

    std::vector<mirelo::archive::ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(mirelo::archive::Archiver& coder) const override;
    static std::shared_ptr<MRClipRecord> decode(mirelo::archive::Unarchiver& coder,
                                                const MRArchiveReadState& state);
};

struct MRTrackRecord final : mirelo::archive::Object {
    uint32_t version = 0;  // float bits of the stored version
    uint64_t refID = 0;
    int32_t type = 0;
    MRClipRecord::ClipList clips;
    bool hasFormat = false;  // items 5 to 7 were present
    int32_t width = 0, height = 0;
    uint32_t fps = 0;  // float bits

    // The stored version widened to double precision.
    double governingVersion() const;

    std::vector<mirelo::archive::ClassVersion> archivedClassChain() const override;
    void encodeWithCoder(mirelo::archive::Archiver& coder) const override;
    static std::shared_ptr<MRTrackRecord> decode(mirelo::archive::Unarchiver& coder,
                                                 MRArchiveReadState& state);
};

// The decoders of the three record classes, reading under `state` (which the track decoder
// updates). The state must outlive every read made with the table.
mirelo::archive::ClassTable MRArchiveRecordClasses(
    const std::shared_ptr<MRArchiveReadState>& state);

// Whole streams read into records; null (logged) when the stream fails or the root is not of the
// expected shape. `startVersion` governs until a track record sets its own.
std::shared_ptr<std::vector<std::shared_ptr<MRTrackRecord>>> MRDecodeTrackRecords(
    std::span<const uint8_t> data, double startVersion);
std::shared_ptr<MRClipRecord> MRDecodeClipRecord(std::span<const uint8_t> data, double version);
std::shared_ptr<MRClipRecord::KeyframeList> MRDecodeKeyframeRecords(std::span<const uint8_t> data,
                                                                    double version);

// Whole streams written from records: the root array (mutable) or the one clip.
std::vector<uint8_t> MREncodeTrackRecords(
    const std::vector<std::shared_ptr<MRTrackRecord>>& tracks);
std::vector<uint8_t> MREncodeClipRecord(const MRClipRecord& clip);
std::vector<uint8_t> MREncodeKeyframeRecords(const MRClipRecord::KeyframeList& keyframes);
