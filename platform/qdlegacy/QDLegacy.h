#pragma once
// Pixel views as the recorder and the player use them: an offscreen picture (a "GWorld") with
// its own pixel map, pixels that keep their address between lock and unlock, a current
// destination per thread for decoding into, and freeing. Nothing else of the old drawing
// layer is needed, so nothing else is here.

#include <atomic>
#include <cstdint>
#include <vector>

namespace mirelo::qd {

// top, left, bottom, right, in pixels of the view (for 32-bit views: 4-byte units).
struct QDRect {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;

    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
};

// The pixel map of a view. Its row length may be changed by a caller that packs rows more
// tightly than the view was made with; its pixels never move while the view exists.
struct PixMap {
    std::uint8_t* baseAddr = nullptr;
    std::int32_t rowBytes = 0;
    QDRect bounds;
    std::int16_t pixelSize = 32;
    std::atomic<int> lockCount{0};
};
using PixMapHandle = PixMap*;

class GWorld;
using GWorldPtr = GWorld*;

class QDLegacy {
  public:
    // A view with pixels of its own, cleared; null for an empty or too large size.
    static GWorldPtr newGWorld(const QDRect& bounds, std::int16_t pixelSize);
    // A view over pixels the caller owns and keeps alive (rows `rowBytes` apart).
    static GWorldPtr newGWorldFromPtr(const QDRect& bounds, std::int16_t pixelSize,
                                      std::uint8_t* pixels, std::int32_t rowBytes);

    // The view's own pixel map (not a copy).
    static PixMapHandle getGWorldPixMap(GWorldPtr world);
    static void lockPixels(PixMapHandle map);
    static void unlockPixels(PixMapHandle map);

    // The destination that decoding on this thread draws into; null for none.
    static void setGWorld(GWorldPtr world);
    static GWorldPtr currentGWorld();

    // Frees a view and its pixel map. A view whose pixels are locked is not freed (someone
    // is reading or writing them): that is logged and false returned.
    static bool disposeGWorld(GWorldPtr world);
};

class GWorld {
  public:
    PixMap pixMap;

  private:
    friend class QDLegacy;
    GWorld() = default;
    std::vector<std::uint8_t> mOwnPixels;
};

}  // namespace mirelo::qd
