#include "recorder/KPGrabView.h"

#include "platform/codec/RleCodec.h"
#include "platform/foundation/Log.h"
#include "platform/qdlegacy/QDLegacy.h"
#include "recorder/KPCacheFolder.h"
#include "recorder/bundle/KapBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace mirelo::recorder {

namespace {

// Writes the whole buffer into a new file; on any failure the file is removed, so the cache
// never holds half an image. The file has the user's usual mode: the cache folder is private,
// and a saved bundle holds the same file.
bool writeImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& error) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool insideView(const kap::KapRect& r, std::uint32_t w, std::uint32_t h) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 &&
           double(r.x) + r.width <= w && double(r.y) + r.height <= h;
}

}  // namespace

KPGrabView::KPGrabView(std::string cacheFolder) : mFolder(std::move(cacheFolder)) {}

void KPGrabView::reinit(std::uint32_t width, std::uint32_t height) {
    mWidth = width;
    mHeight = height;
    logf("rescale w=%u h=%u", width, height);
}

std::string KPGrabView::imagePath(std::uint32_t n) const {
    return mFolder + "/" + kap::KapBundle::imageFileName(n);
}

bool KPGrabView::grabBegin(std::string* error) {
    if (mWidth == 0 || mHeight == 0 || mWidth > kap::kMaxFrameSide ||
        mHeight > kap::kMaxFrameSide) {
        if (error) *error = "The recording has no usable picture size.";
        return false;
    }
    if (!ensurePrivateFolder(mFolder, error)) return false;
    // The largest image the view can give, so no grab allocates, its pages made now so the
    // first picture is not late by their making.
    mCompressed.resize(
        codec::rleMaxEncodedSize(codec::unitsFor16BitPixels(int(mWidth)), int(mHeight)));
    mCompressed.clear();
    mGrabbing = true;
    return true;
}

void KPGrabView::grabEnd() {
    mGrabbing = false;
    mCompressed = {};
    mShifted = {};
}

kap::KapRect KPGrabView::snappedRect(const capture::ScreenRect& changed, std::uint32_t width,
                                     std::uint32_t height) {
    std::int64_t x0 = changed.x, y0 = changed.y;
    std::int64_t x1 = x0 + changed.width, y1 = y0 + changed.height;
    if (x0 % 2 != 0) --x0;
    if (y0 % 2 != 0) --y0;
    if (x1 % 2 != 0) ++x1;
    if (y1 % 2 != 0) ++y1;
    if (x0 < 0 || y0 < 0 || x1 > std::int64_t(width) || y1 > std::int64_t(height))
        return {0, 0, float(width), float(height)};
    return {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
}

KPGrabResult KPGrabView::grabSurface(const capture::ScreenFrame& frame,
                                     const kap::KapRect& requested, std::uint32_t n) {
    KPGrabResult result;
    if (!mGrabbing) {
        result.error = "The image " + std::to_string(n) + " was grabbed outside a recording.";
        return result;
    }
    if (!frame.data || frame.width != int(mWidth) || frame.height != int(mHeight) ||
        frame.strideBytes < 4 * std::ptrdiff_t(codec::unitsFor16BitPixels(frame.width))) {
        result.error = "The screen's picture (" + std::to_string(frame.width) + " x " +
                       std::to_string(frame.height) + ") does not have the recording's size.";
        return result;
    }
    result.rect = requested;
    if (!insideView(requested, mWidth, mHeight)) {
        logLine("------------------- too big");
        result.rect = {0, 0, float(mWidth), float(mHeight)};
    }
    const int x = int(result.rect.x), y = int(result.rect.y);
    const int rw = int(result.rect.width), rh = int(result.rect.height);
    if (rw == 0 || rh == 0) {
        result.status = KPGrabStatus::EmptyRect;
        return result;
    }
    const int units = codec::unitsFor16BitPixels(rw);

    // The picture as a pixel view of 32-bit units; the codec reads its rows bottom-up, in
    // place, with the pixels locked for as long as it reads.
    const qd::QDRect bounds{0, 0, frame.height, int(frame.strideBytes / 4)};
    qd::GWorldPtr view = qd::QDLegacy::newGWorldFromPtr(
        bounds, 32, const_cast<std::uint8_t*>(frame.data), std::int32_t(frame.strideBytes));
    qd::PixMapHandle map = qd::QDLegacy::getGWorldPixMap(view);
    qd::QDLegacy::lockPixels(map);
    const std::uint8_t* bottomRow = map->baseAddr + std::ptrdiff_t(y + rh - 1) * map->rowBytes;
    codec::RleConstImage image(bottomRow + 2 * x, units, rh, -map->rowBytes);
    if (x % 2 != 0) {
        // An odd x starts the rectangle inside a unit: its pixels are paired afresh, as a
        // read-back of the rectangle would pair them.
        const std::size_t rowBytes = 4 * std::size_t(units);
        mShifted.assign(rowBytes * rh, 0);
        for (int r = 0; r < rh; ++r) {
            const std::uint8_t* src = bottomRow - std::ptrdiff_t(r) * map->rowBytes + 2 * x;
            const int pixels = std::min(2 * units, int(mWidth) - x);
            std::memcpy(mShifted.data() + r * rowBytes, src, 2 * std::size_t(pixels));
        }
        image = codec::RleConstImage(mShifted.data(), units, rh, std::ptrdiff_t(rowBytes));
    }
    const bool encoded = codec::rleEncode(image, mCompressed);
    qd::QDLegacy::unlockPixels(map);
    qd::QDLegacy::disposeGWorld(view);
    if (!encoded) {
        result.error = "The image " + std::to_string(n) + " could not be compressed.";
        return result;
    }
    const std::string path = imagePath(n);
    std::string why;
    if (!writeImageFile(path, mCompressed, why)) {
        result.error = "The image \"" + path + "\" could not be written: " + why;
        logLine(result.error);
        return result;
    }
    result.status = KPGrabStatus::Written;
    return result;
}

}  // namespace mirelo::recorder
