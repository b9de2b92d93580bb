/*
 * Creates and frees pixel views and keeps a current destination per thread. Both creators return a
 * raw pointer that the caller gives back through disposeGWorld(). Locking moves no pixels; it only
 * counts, and a count above zero makes disposeGWorld() refuse.
 */
#include "platform/qdlegacy/QDLegacy.h"

#include "platform/foundation/Log.h"

namespace mirelo::qd {

namespace {

constexpr std::int32_t kMaxSide = 32768;
thread_local GWorldPtr tCurrent = nullptr;

bool usable(const QDRect& bounds, std::int16_t pixelSize) {
    return bounds.width() > 0 && bounds.height() > 0 && bounds.width() <= kMaxSide &&
           bounds.height() <= kMaxSide && (pixelSize == 16 || pixelSize == 32);
}

}  // namespace

GWorldPtr QDLegacy::newGWorld(const QDRect& bounds, std::int16_t pixelSize) {
    if (!usable(bounds, pixelSize)) return nullptr;
    // Rows padded to whole 32-bit units, as the codec reads them.
    const std::int32_t rowBytes = (bounds.width() * (pixelSize / 8) + 3) / 4 * 4;
    auto* world = new GWorld;
    // Widened before multiplying: the largest 32-bit view needs 131072 * 32768 bytes, 4 GiB, too
    // much for int32.
    world->mOwnPixels.assign(std::size_t(rowBytes) * bounds.height(), 0);
    world->pixMap.baseAddr = world->mOwnPixels.data();
    // Three 16-bit pixels take 6 bytes, padded to (6 + 3) / 4 * 4 = 8.
    world->pixMap.rowBytes = rowBytes;
    world->pixMap.bounds = bounds;
    world->pixMap.pixelSize = pixelSize;
    return world;
}

GWorldPtr QDLegacy::newGWorldFromPtr(const QDRect& bounds, std::int16_t pixelSize,
                                     std::uint8_t* pixels, std::int32_t rowBytes) {
    if (!usable(bounds, pixelSize) || !pixels || rowBytes < bounds.width() * (pixelSize / 8))
        return nullptr;
    // mOwnPixels stays empty, so deleting the view leaves the caller's pixels alone.
    auto* world = new GWorld;
    world->pixMap.baseAddr = pixels;
    world->pixMap.rowBytes = rowBytes;
    world->pixMap.bounds = bounds;
    world->pixMap.pixelSize = pixelSize;
    return world;
}

PixMapHandle QDLegacy::getGWorldPixMap(GWorldPtr world) {
    return world ? &world->pixMap : nullptr;
}

void QDLegacy::lockPixels(PixMapHandle map) {
    if (map) ++map->lockCount;
}

void QDLegacy::unlockPixels(PixMapHandle map) {
    if (!map) return;
    if (--map->lockCount < 0) {
        // Left at -1, the count would swallow the next lock, and disposeGWorld() could free pixels
        // in use.
        map->lockCount = 0;
        logLine("pixel view unlocked more often than locked");
    }
}

void QDLegacy::setGWorld(GWorldPtr world) {
    tCurrent = world;
}

GWorldPtr QDLegacy::currentGWorld() {
    return tCurrent;
}

bool QDLegacy::disposeGWorld(GWorldPtr world) {
    if (!world) return true;
    if (world->pixMap.lockCount > 0) {
        logLine("pixel view not freed: its pixels are locked");
        return false;
    }
    // Clears this thread's destination only; no other thread may still have the view set.
    if (tCurrent == world) tCurrent = nullptr;
    delete world;
    return true;
}

}  // namespace mirelo::qd
