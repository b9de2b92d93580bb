#pragma once
// The text index "CC" of a screen-movie bundle and the slot arithmetic every reader shares.
//
// Four sections, each closed by a line "-": the rectangle of every image (image 0 is the whole
// frame and gives the frame size), the slot count and the key of every slot, one pointer line
// per slot, and the elapsed time; after the last separator one more line feed.
//
// The tables grow with the file: an index has no fixed size. Reading is lenient line by line
// (a line that does not parse reads as zero), and writing an index that was read gives back
// the same text, placeholder pointer lines included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::kap {

// x, y, width, height in frame pixels, origin at the top left, y growing downward.
struct KapRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const KapRect&) const = default;
};

// Images first .. end - 1.
struct KapImageRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    bool empty() const { return end <= first; }
    std::uint32_t count() const { return empty() ? 0 : end - first; }
    bool operator==(const KapImageRange&) const = default;
};

// Largest frame side a reader accepts; a larger first rectangle is a damaged index, not a screen.
constexpr std::uint32_t kMaxFrameSide = 16384;

class KapIndex {
  public:
    KapIndex() = default;

    // Reads index text. Returns nothing, with a message for the user in `error`, when the text
    // cannot give a playable recording (no frame size, no slot, no elapsed time).
    static std::optional<KapIndex> parse(std::string_view text, std::string* error = nullptr);

    // The index text as the recorder and the player write it.
    std::string serialize() const;

    // Whether the tables describe a playable recording; `why` gets the reason when not.
    bool isReadable(std::string* why = nullptr) const;

    // --- Tables

    // Rectangle of every image, in image order; the first is the whole frame.
    const std::vector<KapRect>& rects() const { return mRects; }
    std::uint32_t imageCount() const { return static_cast<std::uint32_t>(mRects.size()); }
    // Frame size: the first rectangle's size truncated, 0 when it is missing or unusable.
    std::uint32_t frameWidth() const;
    std::uint32_t frameHeight() const;

    // Element 0 is the slot count N, elements 1..N the keys of slots 1..N.
    const std::vector<std::uint32_t>& keys() const { return mKeys; }
    std::uint32_t slotCount() const { return mKeys[0]; }
    // Key of slot k; 0 outside 1..N.
    std::uint32_t key(std::int64_t k) const;

    // One entry per line of the pointer section; nothing stands for the placeholder "X X X X",
    // which reads as the zero rectangle.
    const std::vector<std::optional<KapRect>>& pointers() const { return mPointers; }
    KapRect pointer(std::int64_t k) const;  // of slot k (1-based), the zero rectangle if none

    double elapsedSeconds() const { return mElapsedSeconds; }
    // N / E, as the readers know the frame rate; 0 for an unreadable index.
    float fps() const;

    // --- Building (the recorder, in capture order)

    void appendImage(const KapRect& rect);
    // Appends slot N + 1 with its key and its pointer line (the recorder writes placeholders).
    void appendSlot(std::uint32_t key, std::optional<KapRect> pointer = std::nullopt);
    void setElapsedSeconds(double seconds) { mElapsedSeconds = seconds; }

    // --- Slot arithmetic

    // Slot of a time: round(N * (t / E)) + 1, halves away from zero.
    std::int32_t time2k(double seconds) const;
    // Start time of slot k: 0 for k = 0, -1 for a negative (unset) k, else E * (k - 1) / N.
    double k2time(std::int64_t k) const;

    // The images slot k brings: from its key up to the key of the next slot that brings
    // anything; the last slot that brings anything runs to the last image. Empty for a slot
    // with key 0 (other than slot 1) and outside 1..N.
    KapImageRange imagesOfSlot(std::int64_t k) const;

    // Whether image n can be drawn: it exists, its numbers are finite and not negative and it
    // lies inside the frame. `why` gets the reason when not.
    bool isImageUsable(std::uint32_t n, std::string* why = nullptr) const;
    // Whether image n covers the whole frame (a picture a reader can start drawing from).
    bool isWholeFrameImage(std::uint32_t n) const;
    // Whether slot k starts with a whole frame.
    bool slotStartsWithWholeFrame(std::int64_t k) const;

  private:
    std::vector<KapRect> mRects;
    std::vector<std::uint32_t> mKeys{0};
    std::vector<std::uint32_t> mKeyedSlots;  // slots whose key is not 0, ascending
    std::vector<std::optional<KapRect>> mPointers;
    double mElapsedSeconds = 0;
};

// Rectangle and point text in the form the bundle files use ("{{x, y}, {w, h}}", "{a, b}").
std::string formatRect(const KapRect& rect);
std::string formatPoint(float a, float b);
// Lenient readers: the first four (two) numbers of the text; the zero rectangle (nothing for a
// point) when the text holds fewer. Numbers may come out non-finite; callers check.
KapRect parseRect(std::string_view text);
std::optional<std::pair<float, float>> parsePoint(std::string_view text);
// A number as the files write it: the shortest text that reads back to the same float.
std::string formatNumber(float value);

}  // namespace mirelo::kap
