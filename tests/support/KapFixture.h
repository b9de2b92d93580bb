#pragma once
// Screen movies made with the bundle library for tests: known 16-bit colours in
// known rectangles, slot by slot, in the current ("v15") or the older format.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recorder/bundle/KapBundle.h"

namespace kapfixture {

namespace kap = mirelo::kap;

// A 1-5-5-5 colour with alpha set; an old bundle stores its 5-6-5 form.
constexpr uint16_t c555(int r, int g, int b) {
    return uint16_t(0x8000 | (r << 10) | (g << 5) | b);
}
constexpr uint16_t to565(uint16_t v) {
    const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return uint16_t((r << 11) | ((g << 1) << 5) | b);
}

struct Paint {
    kap::KapRect rect;
    uint16_t colour;
};

struct Recording {
    uint32_t width = 64, height = 48;
    std::vector<std::vector<Paint>> bySlot;  // the images of each slot; empty: nothing new
    double seconds = 1.0;
    std::vector<kap::KapRect> pointers;  // older bundles: one line per slot
};

inline void paint(kap::KapFrameBuffer& frame, const Paint& p, bool currentFormat) {
    for (int y = int(p.rect.y); y < int(p.rect.y + p.rect.height); ++y)
        for (int x = int(p.rect.x); x < int(p.rect.x + p.rect.width); ++x)
            frame.setPixel(uint32_t(x), uint32_t(y), currentFormat ? p.colour : to565(p.colour));
}

// The true picture of slot k (1-based; beyond the recording: its last slot).
inline kap::KapFrameBuffer pictureOf(const Recording& rec, int64_t k, bool currentFormat) {
    kap::KapFrameBuffer frame(rec.width, rec.height);
    for (int64_t s = 0; s < k && s < int64_t(rec.bySlot.size()); ++s)
        for (const Paint& p : rec.bySlot[size_t(s)]) paint(frame, p, currentFormat);
    return frame;
}

// Writes the bundle "<dir>/<name>.kap"; images are encoded from a frame painted as it goes.
inline std::string writeBundle(const std::string& dir, const std::string& name,
                               const Recording& rec, bool currentFormat) {
    const std::string path = dir + "/" + name + ".kap";
    std::filesystem::create_directories(path);
    const kap::KapBundle bundle(path);
    kap::KapIndex index;
    kap::KapFrameBuffer frame(rec.width, rec.height);
    uint32_t n = 0;
    for (size_t s = 0; s < rec.bySlot.size(); ++s) {
        const uint32_t first = n;
        for (const Paint& p : rec.bySlot[s]) {
            paint(frame, p, currentFormat);
            std::vector<uint8_t> data;
            EXPECT_TRUE(frame.encodeImage(p.rect, data));
            EXPECT_TRUE(bundle.writeImage(n, data));
            index.appendImage(p.rect);
            ++n;
        }
        std::optional<kap::KapRect> pointer;
        if (!currentFormat && s < rec.pointers.size()) pointer = rec.pointers[s];
        index.appendSlot(rec.bySlot[s].empty() ? 0 : first, pointer);
    }
    index.setElapsedSeconds(rec.seconds);
    EXPECT_TRUE(bundle.writeIndex(index));
    if (currentFormat) {
        EXPECT_TRUE(bundle.writeFormatMarker());
    }
    return path;
}

// Writes the key image of slot k: the true whole picture of that slot.
inline void writeKeyImage(const std::string& path, const Recording& rec, uint32_t k,
                          bool currentFormat) {
    kap::KapFrameBuffer frame = pictureOf(rec, k, currentFormat);
    std::vector<uint8_t> data;
    ASSERT_TRUE(frame.encodeWholeFrame(data));
    ASSERT_TRUE(kap::KapBundle(path).writeKeyImage(k, data));
}

// A recording of `slotCount` slots: a whole frame in slot 1 and at `wholeAt`, quiet slots every
// so often, otherwise one to three changed rectangles on the even grid.
inline Recording busyRecording(int slotCount, std::vector<int> wholeAt, uint32_t seed = 7) {
    Recording rec;
    rec.width = 80;
    rec.height = 60;
    rec.seconds = slotCount / 25.0;
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int s = 1; s <= slotCount; ++s) {
        std::vector<Paint> images;
        const uint16_t colour = c555(pick(0, 31), pick(0, 31), pick(0, 31));
        if (s == 1 || std::find(wholeAt.begin(), wholeAt.end(), s) != wholeAt.end()) {
            images.push_back({{0, 0, float(rec.width), float(rec.height)}, colour});
        } else if (s % 5 != 3) {
            for (int i = pick(1, 3); i > 0; --i) {
                const int x = 2 * pick(0, 35), y = 2 * pick(0, 25);
                const int w = 2 * pick(1, (int(rec.width) - x) / 2);
                const int h = 2 * pick(1, (int(rec.height) - y) / 2);
                images.push_back({{float(x), float(y), float(w), float(h)},
                                  c555(pick(0, 31), pick(0, 31), pick(0, 31))});
            }
        }
        rec.bySlot.push_back(images);
    }
    return rec;
}

// Pixels that differ between two frames of one size (-1 for different sizes).
inline int differences(const kap::KapFrameBuffer& a, const kap::KapFrameBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return -1;
    int d = 0;
    for (uint32_t y = 0; y < a.height(); ++y)
        for (uint32_t x = 0; x < a.width(); ++x) d += a.pixel(x, y) != b.pixel(x, y);
    return d;
}

}  // namespace kapfixture
