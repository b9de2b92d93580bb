#pragma once
// A screen-movie bundle: a folder "*.kap" holding the index "CC", the images "C_%06d", the key
// images "K_%06d", the format marker "v15", the in/out pair files "io%i" and "io%i_k", the
// selected pair "sg", the edited flag "ef" and links "a.m4a" / "ma.m4a" to the sound files
// beside the bundle. The recorder, the player and the editor all go through this class, so the
// three agree on every name and every text.
//
// Every write goes to a temporary file beside its target and is renamed into place, so an
// interrupted write leaves the previous file whole.

#include "recorder/bundle/KapFrameBuffer.h"
#include "recorder/bundle/KapIndex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::kap {

constexpr int kMaxPairs = 49;

// An in/out pair; -1 marks a point that is not set.
struct KapPair {
    double inPoint = -1;
    double outPoint = -1;
    bool operator==(const KapPair&) const = default;
};

// The same pair as slot numbers; -1 marks a point that is not set.
struct KapSlotPair {
    std::int64_t inSlot = -1;
    std::int64_t outSlot = -1;
    bool operator==(const KapSlotPair&) const = default;
};

enum class KapSound { Microphone, System };

// What slot k of a recording brings, by the one rule every slot drawer follows: nothing for a
// slot outside the recording or one that brings no image; else the player's key image of the
// slot when there is one (a whole frame standing for all its images); else its images, only
// those the index lists (a damaged key can name more).
struct KapSlotContent {
    bool keyImage = false;
    KapImageRange images;  // when there is no key image
    bool empty() const { return !keyImage && images.empty(); }
};

// What drawing a slot did.
enum class KapDrawResult {
    Drawn,        // the slot's images (or its key image) are in the frame buffer
    NothingNew,   // the slot brings no image; the picture stays
    MissingFile,  // an image file is missing; drawing stopped there (logged)
    Damaged,      // an image could not be decoded and was left out, the others drawn (logged)
};

class KapBundle {
  public:
    explicit KapBundle(std::string path);

    const std::string& path() const { return mPath; }
    bool exists() const;

    // --- Names
    static std::string imageFileName(std::uint32_t n);     // "C_%06d"
    static std::string keyImageFileName(std::uint32_t k);  // "K_%06d"
    static std::string pairFileName(int i);                // "io%i"
    static std::string pairSlotsFileName(int i);           // "io%i_k"
    std::string filePath(std::string_view name) const;
    std::string imagePath(std::uint32_t n) const { return filePath(imageFileName(n)); }
    std::string keyImagePath(std::uint32_t k) const { return filePath(keyImageFileName(k)); }

    // The sound files beside the bundle: its path without the extension and " [mic].m4a" or
    // " [mac].m4a". Also used for the sound of a movie-file recording, beside the movie.
    static std::string soundFilePath(const std::string& bundleOrMoviePath, KapSound sound);

    // --- The index
    std::optional<KapIndex> readIndex(std::string* error = nullptr) const;
    bool writeIndex(const KapIndex& index, std::string* error = nullptr) const;

    // --- Markers
    bool isCurrentFormat() const;  // "v15": images carry the pointer, 1-5-5-5 pixels
    bool writeFormatMarker() const;
    bool isEdited() const;  // "ef"
    bool writeEditedFlag() const;
    bool removeEditedFlag() const;

    // --- Pairs
    std::optional<KapPair> readPair(int i) const;
    std::optional<KapSlotPair> readPairSlots(int i) const;
    bool writePair(int i, const KapPair& pair) const;
    bool writePairSlots(int i, const KapSlotPair& pair) const;
    // Removes "io%i"; its slot companion stays (a later pair file of that number replaces it).
    bool removePair(int i) const;
    // The pair in seconds as the player and the editor take it: from the slot companion when
    // both files exist (through `k2time`), else from the seconds; nothing without "io%i".
    std::optional<KapPair> resolvePair(int i, const KapIndex& index) const;
    // Highest i in 1..49 whose "io%i" exists; 0 when none does.
    int highestPair() const;
    // "sg", counted from 1; 1 when missing or not a pair number.
    int selectedPair() const;
    bool writeSelectedPair(int i) const;

    // --- Images
    // The whole file, when it exists and holds at most `maxBytes`.
    static std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                             std::size_t maxBytes);
    bool writeImage(std::uint32_t n, const std::vector<std::uint8_t>& data) const;
    bool writeKeyImage(std::uint32_t k, const std::vector<std::uint8_t>& data) const;
    bool hasKeyImage(std::uint32_t k) const;

    // What slot k brings (see KapSlotContent); a key naming images beyond the index is logged.
    KapSlotContent slotContent(const KapIndex& index, std::int64_t k) const;

    // Draws slot k onto `frame`, which must hold the picture of the slots before it (or of a
    // whole frame drawn earlier): what slotContent names, the images in order.
    // An image whose rectangle or data is refused is logged and skipped; a missing file is
    // logged ("file at path p does not exist") and ends the drawing.
    KapDrawResult drawSlot(const KapIndex& index, std::int64_t k, KapFrameBuffer& frame) const;
    // The last slot in notBefore..to (clamped to 1..N) whose picture can be drawn from nothing:
    // it has a key image or its first image is the whole frame. Nothing when none has.
    std::optional<std::int64_t> wholeFrameSlot(const KapIndex& index, std::int64_t to,
                                               std::int64_t notBefore = 1) const;

    // Bundles that hold their images under four-digit names get the six-digit names: when
    // "C_0000" exists, "C_%04d" moves to "C_%06d" from 0 up to the first missing number.
    bool migrateFourDigitImageNames() const;

    // --- Sound
    // Makes "a.m4a" and "ma.m4a" point (absolute path) at the sound files beside the bundle,
    // each only when its file exists.
    bool linkSounds() const;
    // The file a sound link points at, when the link and its target exist.
    std::optional<std::string> soundFile(KapSound sound) const;

    // Writes `bytes` to `path` through a temporary file beside it and a rename.
    static bool writeFileAtomically(const std::string& path, std::string_view bytes,
                                    std::string* error = nullptr);

  private:
    bool fileExists(std::string_view name) const;
    bool writeText(std::string_view name, std::string_view text) const;

    std::string mPath;
};

}  // namespace mirelo::kap
