/*
 * Turns the index text of a screen movie into tables and back, and answers which images, key and
 * pointer belong to a time slot. parse walks the text line by line, fills the tables and lets
 * isReadable accept or refuse the result as a whole; a recorder fills the same tables with
 * appendImage and appendSlot. Both routes keep two rules: element 0 of mKeys equals the number of
 * keys after it, and mKeyedSlots lists the slots with a nonzero key in ascending order. The slot
 * arithmetic rests on both.
 */
#include "recorder/bundle/KapIndex.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace mirelo::kap {

namespace {

// Kept apart from a zero rectangle so that serialize can write the same line back; run through
// parseRect it would come back as four zeros.
constexpr std::string_view kPlaceholder = "X X X X";

// Digits, a sign or a dot start a number; so do "inf" and "nan", so that a non-finite value a
// writer once put out reads back as itself and is refused where it is used.
bool startsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+' || c == 'i' || c == 'n' ||
           c == 'I' || c == 'N';
}

// Collects up to `count` numbers from free text, in the lenient way the bundle's point and
// rectangle strings are read. Numbers too large for a double come out infinite.
int scanNumbers(std::string_view text, double* out, int count) {
    int found = 0;
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end && found < count) {
        if (!startsNumber(*p)) {
            ++p;
            continue;
        }
        const char* start = p;
        if (*start == '+') ++start;
        double v = 0;
        const auto [next, ec] = std::from_chars(start, end, v);
        if (next == start) {  // a lone sign or dot
            p = start + 1;
            continue;
        }
        if (ec == std::errc::result_out_of_range) {
            // strtod says which way it went: infinity on overflow, (nearly) zero on underflow
            v = std::strtod(std::string(start, next).c_str(), nullptr);
        }
        out[found++] = v;
        p = next;
    }
    return found;
}

// The integer at the start of a line, as "%i" reads it back: leading blanks, a sign, digits;
// anything else reads as 0. Saturates instead of overflowing.
std::int64_t leadingInteger(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    std::int64_t v = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // The cap of 2^40 lies above the largest 32-bit key, so a capped value still fails the
        // range check in parse, and ten times the cap plus a digit still fits 64 bits.
        v = std::min<std::int64_t>(v * 10 + (line[i] - '0'), std::int64_t{1} << 40);
    }
    return negative ? -v : v;
}

double leadingNumber(std::string_view line) {
    double v = 0;
    return scanNumbers(line, &v, 1) == 1 ? v : 0.0;
}

bool finite(const KapRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}

std::uint32_t frameSide(float v) {
    // Tested before the cast, which is undefined for NaN and out-of-range values. The upper bound
    // allows for truncation: 16384.9 gives 16384, while 16385 and 0.9 give 0.
    if (!std::isfinite(v) || v < 1 || v >= static_cast<float>(kMaxFrameSide) + 1) return 0;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text forms

// "%f" of any double (a huge one takes over 300 characters).
static std::string formatFixed(double value) {
    const int n = std::snprintf(nullptr, 0, "%f", value);
    if (n <= 0) return "0.000000";
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string formatNumber(float value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) {  // a float of more digits than the buffer: shortest form
        const auto e = std::to_chars(buf, buf + sizeof buf, value);
        return std::string(buf, e.ptr);
    }
    return std::string(buf, r.ptr);
}

// Built by appending: GCC 12 misreports "literal" + std::string at -O2 (-Wrestrict).
std::string formatRect(const KapRect& r) {
    std::string text = "{{";
    text += formatNumber(r.x);
    text += ", ";
    text += formatNumber(r.y);
    text += "}, {";
    text += formatNumber(r.width);
    text += ", ";
    text += formatNumber(r.height);
    text += "}}";
    return text;
}

std::string formatPoint(float a, float b) {
    std::string text = "{";
    text += formatNumber(a);
    text += ", ";
    text += formatNumber(b);
    text += "}";
    return text;
}

KapRect parseRect(std::string_view text) {
    double v[4];
    if (scanNumbers(text, v, 4) < 4) return {};
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
            static_cast<float>(v[3])};
}

std::optional<std::pair<float, float>> parsePoint(std::string_view text) {
    double v[2];
    if (scanNumbers(text, v, 2) < 2) return std::nullopt;
    return std::pair{static_cast<float>(v[0]), static_cast<float>(v[1])};
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

std::optional<KapIndex> KapIndex::parse(std::string_view text, std::string* error) {
    KapIndex index;
    // Counts the separators passed, so it also names the section the current line belongs to; the
    // loop stops at the fourth and whatever follows is ignored.
    int section = 0;
    bool countLineSeen = false;
    std::int64_t countLine = 0;
    bool elapsedSeen = false;
    double elapsed = 0;
    std::size_t lineNumber = 0;

    std::size_t pos = 0;
    while (pos < text.size() && section < 4) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = text.substr(pos, stop - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        ++lineNumber;
        if (line == "-") {
            ++section;
            continue;
        }
        switch (section) {
            case 0: {
                const KapRect r = parseRect(line);
                if (!finite(r))
                    logf("kap index: line %zu: rectangle with a number out of range", lineNumber);
                // Stored even when it is not finite or did not parse: an image's number is its
                // position in this table, so a dropped line would shift all later images.
                // isImageUsable refuses the non-finite ones.
                index.mRects.push_back(r);
                break;
            }
            case 1: {
                const std::int64_t v = leadingInteger(line);
                if (!countLineSeen) {
                    countLineSeen = true;
                    countLine = v;
                    break;
                }
                std::uint32_t key = 0;
                if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
                    logf("kap index: line %zu: key out of range, the slot reads as empty",
                         lineNumber);
                } else {
                    key = static_cast<std::uint32_t>(v);
                }
                // A bad key is still appended, as 0, since the position in mKeys is the slot
                // number. With element 0 set aside for the count, the first key lands at 1.
                index.mKeys.push_back(key);
                const auto slot = static_cast<std::uint32_t>(index.mKeys.size() - 1);
                if (key != 0) index.mKeyedSlots.push_back(slot);
                break;
            }
            case 2:
                if (line == kPlaceholder) {
                    index.mPointers.emplace_back(std::nullopt);
                } else {
                    index.mPointers.emplace_back(parseRect(line));
                }
                break;
            case 3:
                elapsed = leadingNumber(line);
                elapsedSeen = true;
                break;
        }
    }
    // The key lines that were read decide the slot count, not the count line: a count of 10 over 8
    // keys gives 8. Readers can then index 1..N without running off the table.
    index.mKeys[0] = static_cast<std::uint32_t>(index.mKeys.size() - 1);
    if (countLineSeen && countLine != static_cast<std::int64_t>(index.mKeys[0])) {
        logf("kap index: the count line says %lld slots, %u key lines follow; using %u",
             static_cast<long long>(countLine), index.mKeys[0], index.mKeys[0]);
    }
    index.mElapsedSeconds = elapsedSeen ? elapsed : 0;

    std::string why;
    if (!index.isReadable(&why)) {
        logf("kap index: unreadable: %s", why.c_str());
        if (error) *error = why;
        return std::nullopt;
    }
    return index;
}

std::string KapIndex::serialize() const {
    std::string out;
    out.reserve(mRects.size() * 24 + mKeys.size() * 8 + mPointers.size() * 10 + 32);
    for (const KapRect& r : mRects) out += formatRect(r) + '\n';
    out += "-\n";
    out += std::to_string(slotCount()) + '\n';
    for (std::size_t k = 1; k < mKeys.size(); ++k) out += std::to_string(mKeys[k]) + '\n';
    out += "-\n";
    for (const auto& p : mPointers) {
        out += p ? formatRect(*p) : std::string(kPlaceholder);
        out += '\n';
    }
    out += "-\n";
    out += formatFixed(mElapsedSeconds);
    out += "\n-\n\n";
    return out;
}

bool KapIndex::isReadable(std::string* why) const {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (mRects.empty()) return fail("the index lists no image, so the frame size is unknown");
    if (frameWidth() == 0 || frameHeight() == 0)
        return fail("the frame size in the index is zero, negative or too large");
    if (slotCount() == 0) return fail("the index lists no time slot");
    // The length is written with six decimals: anything under half a microsecond would write
    // back as zero, and no real recording is that short.
    if (!std::isfinite(mElapsedSeconds) || mElapsedSeconds < 5e-7)
        return fail("the recording length in the index is missing or not positive");
    if (!std::isfinite(static_cast<float>(slotCount() / mElapsedSeconds)))
        return fail("the recording length in the index is too short for its slot count");
    return true;
}

std::uint32_t KapIndex::frameWidth() const {
    return mRects.empty() ? 0 : frameSide(mRects[0].width);
}

std::uint32_t KapIndex::frameHeight() const {
    return mRects.empty() ? 0 : frameSide(mRects[0].height);
}

std::uint32_t KapIndex::key(std::int64_t k) const {
    // k = 0 must be shut out, as that element holds the slot count and not a key.
    return k >= 1 && k <= static_cast<std::int64_t>(slotCount())
               ? mKeys[static_cast<std::size_t>(k)]
               : 0;
}

KapRect KapIndex::pointer(std::int64_t k) const {
    // Checked against the pointer table itself, which after parse may be shorter or longer than
    // the slot count. Slot 1 is element 0 here, unlike in mKeys.
    if (k < 1 || k > static_cast<std::int64_t>(mPointers.size())) return {};
    const auto& p = mPointers[static_cast<std::size_t>(k - 1)];
    return p ? *p : KapRect{};
}

float KapIndex::fps() const {
    if (!isReadable()) return 0;
    return static_cast<float>(slotCount() / mElapsedSeconds);
}

void KapIndex::appendImage(const KapRect& rect) {
    mRects.push_back(rect);
}

void KapIndex::appendSlot(std::uint32_t key, std::optional<KapRect> pointer) {
    mKeys.push_back(key);
    // After the push the last position is both the slot count and this slot's number, so the same
    // value goes into mKeyedSlots and keeps it ascending.
    mKeys[0] = static_cast<std::uint32_t>(mKeys.size() - 1);
    if (key != 0) mKeyedSlots.push_back(mKeys[0]);
    mPointers.push_back(pointer);
}

// ---------------------------------------------------------------------------------------------
// Slot arithmetic

std::int32_t KapIndex::time2k(double seconds) const {
    if (!isReadable()) return 1;
    // With N = 10 and E = 2, a time of 0.5 gives 10 * 0.25 = 2.5, rounded to 3, so slot 4. The
    // result is not held to 1..N: the time E gives 11.
    const double r = std::round(slotCount() * (seconds / mElapsedSeconds)) + 1;
    // NaN passes through clamp unchanged, and casting it to an integer is undefined.
    if (std::isnan(r)) return 1;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

double KapIndex::k2time(std::int64_t k) const {
    if (k < 0) return -1;
    if (k == 0 || slotCount() == 0) return 0;
    // k is not checked against N, so slot N + 1 gives the end of the recording, E. For N = 10 and
    // E = 2, slot 4 starts at 0.6.
    return mElapsedSeconds * static_cast<double>(k - 1) / slotCount();
}

KapImageRange KapIndex::imagesOfSlot(std::int64_t k) const {
    if (k < 1 || k > static_cast<std::int64_t>(slotCount())) return {};
    const std::uint32_t first = key(k);
    // Slot 1 is let through with key 0 because image 0 is a real image; in any other slot 0 means
    // that nothing new came.
    if (first == 0 && k != 1) return {};
    // The next slot that brings anything; a search, not a walk, so long quiet stretches cost
    // nothing.
    const auto next =
        std::upper_bound(mKeyedSlots.begin(), mKeyedSlots.end(), static_cast<std::uint32_t>(k));
    // Keys 0, 0, 3, 5 and 7 images: slot 1 brings images 0 to 2, slot 2 none, slot 3 brings 3 and
    // 4, and slot 4, with no keyed slot after it, brings 5 and 6.
    std::uint32_t end = next != mKeyedSlots.end() ? mKeys[*next] : imageCount();
    // Keys 5 then 3 give the first slot image 5 alone. The range may name an image the table
    // lacks, so isImageUsable has to be asked before drawing.
    if (end <= first) end = first + 1;  // keys out of order, or images missing from the table
    return {first, end};
}

bool KapIndex::isImageUsable(std::uint32_t n, std::string* why) const {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (n >= imageCount()) return fail("the index has no rectangle for it");
    const KapRect& r = mRects[n];
    // Must come before the comparisons below: they are all false for NaN, so such a rectangle
    // would slip through them.
    if (!finite(r)) return fail("its rectangle holds a number out of range");
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0)
        return fail("its rectangle holds a negative number");
    const double w = frameWidth();
    const double h = frameHeight();
    // Added as doubles, since a float sum can round a small overhang away.
    if (double(r.x) + r.width > w || double(r.y) + r.height > h)
        return fail("its rectangle reaches outside the frame");
    return true;
}

bool KapIndex::isWholeFrameImage(std::uint32_t n) const {
    if (n >= imageCount()) return false;
    const KapRect& r = mRects[n];
    // Sides are compared after truncation, as the frame's own size is. The test for width 0 keeps
    // a refused side from matching a refused frame width, as frameSide turns both into 0.
    return finite(r) && r.x == 0 && r.y == 0 && frameSide(r.width) == frameWidth() &&
           frameSide(r.height) == frameHeight() && frameWidth() != 0;
}

bool KapIndex::slotStartsWithWholeFrame(std::int64_t k) const {
    const KapImageRange range = imagesOfSlot(k);
    // An empty range must be refused first: its `first` can be 0, which would ask about image 0
    // instead.
    return !range.empty() && isWholeFrameImage(range.first);
}

}  // namespace mirelo::kap
