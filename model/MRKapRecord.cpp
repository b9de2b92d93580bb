#include "model/MRKapRecord.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <QPainter>
#include <QPainterPath>

#include "platform/codec/RleCodec.h"
#include "platform/foundation/Log.h"

namespace kap = mirelo::kap;
using mirelo::logf;

namespace {

// An old bundle's 5-6-5 pixel as the renderer's opaque 1-5-5-5.
inline uint16_t from565(uint16_t v) {
    const uint16_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return uint16_t(0x8000 | (r << 10) | ((g >> 1) << 5) | b);
}

inline uint16_t* pixelRow(MRFrameBuffer& buffer, int y) {
    return reinterpret_cast<uint16_t*>(buffer.row(y));
}

// How the recording's pixels map onto the buffer's along one axis: a buffer pixel takes the
// colour of the recording pixel under its centre. A changed rectangle covers exactly the
// buffer pixels whose centres fall in it, so drawing it over an earlier picture gives what
// drawing the whole new picture would (a pixel whose span only reaches into it stays).
struct Axis {
    int64_t recording = 1, buffer = 1;  // sizes in pixels
    // The recording pixel under buffer pixel d's centre.
    int64_t sourceOf(int64_t d) const { return ((2 * d + 1) * recording) / (2 * buffer); }
    // The first buffer pixel whose centre lies at or beyond recording position v, clipped to
    // the buffer.
    int firstFrom(int64_t v) const {
        const int64_t num = 2 * v * buffer - recording, den = 2 * recording;
        const int64_t d = num <= 0 ? 0 : (num + den - 1) / den;
        return int(std::min(d, buffer));
    }
};

// Lays a decoded image (w x h pixels, rows bottom-up as stored) at recording position (x, y).
void blitImage(const kap::KapFrameBuffer& image, int64_t x, int64_t y, const Axis& across,
               const Axis& down, bool currentFormat, MRFrameBuffer& target) {
    const int w = int(image.width()), h = int(image.height());
    const int left = across.firstFrom(x), right = across.firstFrom(x + w);
    const int top = down.firstFrom(y), bottom = down.firstFrom(y + h);
    if (right <= left || bottom <= top) return;
    // The image's column for every buffer column, computed once.
    std::vector<int> columns(size_t(right - left));
    for (int dx = left; dx < right; ++dx)
        columns[size_t(dx - left)] = int(std::clamp<int64_t>(across.sourceOf(dx) - x, 0, w - 1));
    const std::size_t stride = image.strideBytes();
    for (int dy = top; dy < bottom; ++dy) {
        const int sy0 = int(std::clamp<int64_t>(down.sourceOf(dy) - y, 0, h - 1));
        const uint8_t* src = image.data() + size_t(h - 1 - sy0) * stride;  // bottom-up
        uint16_t* dst = pixelRow(target, dy);
        for (int dx = left; dx < right; ++dx) {
            const uint8_t* s = src + 2 * columns[size_t(dx - left)];
            const uint16_t v = uint16_t(s[0] | (s[1] << 8));  // stored little-endian
            dst[dx] = currentFormat ? v : from565(v);
        }
    }
}

// Decodes one stored image of w x h pixels; nothing when the data is refused.
std::optional<kap::KapFrameBuffer> decode(const std::vector<uint8_t>& data, uint32_t w, uint32_t h,
                                          std::string* why) {
    kap::KapFrameBuffer image(w, h);
    if (image.sizeBytes() == 0) {
        if (why) *why = "the image is empty or too large";
        return std::nullopt;
    }
    if (!image.drawImage(data.data(), data.size(), {0, 0, float(w), float(h)}, why))
        return std::nullopt;
    return image;
}

std::optional<std::vector<uint8_t>> load(const std::string& path, uint32_t w, uint32_t h) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        logf("file at path %s does not exist", path.c_str());
        return std::nullopt;
    }
    const std::size_t limit =
        mirelo::codec::rleMaxEncodedSize(mirelo::codec::unitsFor16BitPixels(int(w)), int(h));
    auto bytes = kap::KapBundle::readFile(path, limit);
    if (!bytes) logf("kap: cannot read %s", path.c_str());
    return bytes;
}

void restoreBackground(MRFrameBuffer& target, MRKapTargetState& state) {
    if (!state.pointerDrawn) return;
    state.pointerDrawn = false;
    for (int r = 0; r < kMRKapPointerSide; ++r) {
        const int y = state.pointerY + r;
        if (y < 0 || y >= target.height()) continue;
        uint16_t* row = pixelRow(target, y);
        for (int c = 0; c < kMRKapPointerSide; ++c) {
            const int x = state.pointerX + c;
            if (x >= 0 && x < target.width())
                row[x] = state.background[size_t(r * kMRKapPointerSide + c)];
        }
    }
}

inline int expand5(int v) {
    return (v * 255 + 15) / 31;
}
inline int reduce8(int v) {
    return (v * 31 + 127) / 255;
}

void drawPointer(MRFrameBuffer& target, MRKapTargetState& state, const kap::KapRect& pointer,
                 double sx, double sy) {
    if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y) || !std::isfinite(pointer.width) ||
        !std::isfinite(pointer.height))
        return;
    // The line holds the pointer's position and its hot spot: the picture's corner is the
    // position less the hot spot.
    const double px = std::max(0.0, double(pointer.x) - pointer.width);
    const double py = std::max(0.0, double(pointer.y) - pointer.height);
    const double left = std::trunc(px / sx), top = std::trunc(py / sy);
    if (left >= target.width() || top >= target.height()) return;
    state.pointerX = int(left);
    state.pointerY = int(top);
    state.pointerDrawn = true;

    const QImage picture = MRKapPointerImage(MRKapPointerShapeOf(pointer.width, pointer.height));
    for (int r = 0; r < kMRKapPointerSide; ++r) {
        const int y = state.pointerY + r;
        const bool rowInside = y < target.height();
        uint16_t* row = rowInside ? pixelRow(target, y) : nullptr;
        const QRgb* src = reinterpret_cast<const QRgb*>(picture.constScanLine(r));
        for (int c = 0; c < kMRKapPointerSide; ++c) {
            const int x = state.pointerX + c;
            uint16_t& saved = state.background[size_t(r * kMRKapPointerSide + c)];
            if (!rowInside || x >= target.width()) {
                saved = 0;
                continue;
            }
            const uint16_t d = row[x];
            saved = d;
            const QRgb s = src[c];
            const int a = qAlpha(s);
            if (a == 0) continue;
            auto mix = [a](int s8, int d5) {
                return reduce8((s8 * a + expand5(d5) * (255 - a) + 127) / 255);
            };
            const int r5 = mix(qRed(s), (d >> 10) & 31);
            const int g5 = mix(qGreen(s), (d >> 5) & 31);
            const int b5 = mix(qBlue(s), d & 31);
            row[x] = uint16_t((d & 0x8000) | (a >= 128 ? 0x8000 : 0) | (r5 << 10) | (g5 << 5) | b5);
        }
    }
}

QImage blankPointer() {
    QImage image(kMRKapPointerSide, kMRKapPointerSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The classic slanted arrow, black with a white rim, its tip at (0, 0).
QImage drawArrow() {
    QImage image = blankPointer();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(1, 1);
    path.lineTo(1, 17);
    path.lineTo(5, 13);
    path.lineTo(8, 20);
    path.lineTo(11, 19);
    path.lineTo(8, 12);
    path.lineTo(13, 12);
    path.closeSubpath();
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPath(path);
    return image;
}

// A text cursor: a stem with serifs, its hot spot near (4, 5).
QImage drawIBeam() {
    QImage image = blankPointer();
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0, 0, 9, 3));
    p.drawRect(QRectF(3, 0, 3, 18));
    p.drawRect(QRectF(0, 15, 9, 3));
    p.setBrush(Qt::black);
    p.drawRect(QRectF(1, 1, 7, 1));
    p.drawRect(QRectF(4, 1, 1, 16));
    p.drawRect(QRectF(1, 16, 7, 1));
    return image;
}

// A hand with a raised finger, its fingertip near (6, 1).
QImage drawPointingHand() {
    QImage image = blankPointer();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(4.5, 0.5, 4, 12), 2, 2);   // finger
    path.addRoundedRect(QRectF(4.5, 8.5, 13, 11), 3, 3);  // palm
    path.addRoundedRect(QRectF(0.5, 10.5, 6, 4), 2, 2);   // thumb
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(path.simplified());
    return image;
}

}  // namespace

MRKapPointerShape MRKapPointerShapeOf(float hotSpotX, float hotSpotY) {
    if (hotSpotX == 4 && hotSpotY == 5) return MRKapPointerShape::IBeam;
    if (hotSpotX == 6 && hotSpotY == 1) return MRKapPointerShape::PointingHand;
    return MRKapPointerShape::Arrow;
}

QImage MRKapPointerImage(MRKapPointerShape shape) {
    // Drawn once; a QImage copy shares the pixels and is safe to read from any thread.
    static const QImage arrow = drawArrow();
    static const QImage ibeam = drawIBeam();
    static const QImage hand = drawPointingHand();
    switch (shape) {
        case MRKapPointerShape::IBeam:
            return ibeam;
        case MRKapPointerShape::PointingHand:
            return hand;
        case MRKapPointerShape::Arrow:
            break;
    }
    return arrow;
}

MRKapPassResult MRKapDrawSlot(const kap::KapIndex& index, const kap::KapBundle& bundle,
                              bool currentFormat, int64_t k, MRFrameBuffer& target,
                              MRKapTargetState& state) {
    if (target.format() != MRFrameBuffer::Format::RGB555) return MRKapPassResult::Drawn;
    const uint32_t width = index.frameWidth(), height = index.frameHeight();
    if (width == 0 || height == 0) return MRKapPassResult::Drawn;
    const double sx = double(width) / target.width();
    const double sy = double(height) / target.height();
    const Axis across{width, target.width()}, down{height, target.height()};

    if (!currentFormat) restoreBackground(target, state);

    // A slot beyond the recording, or one that brings nothing, leaves the picture as it is
    // (an old bundle's pointer still moves).
    const kap::KapSlotContent content = bundle.slotContent(index, k);
    std::string why;
    if (content.keyImage) {
        const std::string path = bundle.keyImagePath(uint32_t(k));
        logf("KF");
        const auto bytes = load(path, width, height);
        if (!bytes) return MRKapPassResult::MissingFile;
        if (const auto image = decode(*bytes, width, height, &why))
            blitImage(*image, 0, 0, across, down, currentFormat, target);
        else
            logf("kap: key image %s refused: %s", path.c_str(), why.c_str());
    }
    for (uint32_t n = content.images.first; n < content.images.end; ++n) {
        if (!index.isImageUsable(n, &why)) {
            logf("kap: image %u refused: %s", n, why.c_str());
            continue;
        }
        const kap::KapRect& r = index.rects()[n];
        const auto w = uint32_t(std::ceil(r.width));
        const auto h = uint32_t(r.height);
        if (w == 0 || h == 0) continue;
        const auto bytes = load(bundle.imagePath(n), w, h);
        if (!bytes) return MRKapPassResult::MissingFile;
        // Images sit on the grid of pixel pairs they were stored in.
        const auto x = int64_t(2 * std::ceil(r.x / 2.0));
        const auto image = decode(*bytes, w, h, &why);
        if (!image) {
            logf("kap: image %u refused: %s", n, why.c_str());
            continue;
        }
        blitImage(*image, x, int64_t(r.y), across, down, currentFormat, target);
    }

    if (!currentFormat) drawPointer(target, state, index.pointer(k), sx, sy);
    return MRKapPassResult::Drawn;
}

bool MRKapSlotStartsWholeFrame(const kap::KapIndex& index, const kap::KapBundle& bundle,
                               int64_t k) {
    if (k < 1 || k > int64_t(index.slotCount())) return false;
    const uint32_t first = index.key(k);
    if (first == 0 && k != 1) return false;  // the slot brings nothing
    return index.isWholeFrameImage(first) || bundle.hasKeyImage(uint32_t(k));
}

std::optional<int64_t> MRKapWholeFrameSlotBefore(const kap::KapIndex& index,
                                                 const kap::KapBundle& bundle, int64_t to) {
    const int64_t last = std::min<int64_t>(to, index.slotCount());
    for (int64_t j = last; j >= 1; --j)
        if (MRKapSlotStartsWholeFrame(index, bundle, j)) return j;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

void _MRkapRecord::setFrameBuffers(std::shared_ptr<MRFrameBuffer> main,
                                   std::shared_ptr<MRFrameBuffer> aux) {
    gWorld = std::move(main);
    auxGWorld = std::move(aux);
    gWorldState = {};
    auxGWorldState = {};
    if (worker) worker->supersede();
}

MRKapCompletionWorker::~MRKapCompletionWorker() {
    {
        std::lock_guard lock(mMutex);
        mStop = true;
        mPending.reset();
        mNewest.fetch_add(1);
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

uint64_t MRKapCompletionWorker::submit(std::function<Job(uint64_t)> makeJob) {
    uint64_t generation;
    {
        std::lock_guard lock(mMutex);
        generation = mNewest.fetch_add(1) + 1;
        mPending.emplace(generation, makeJob(generation));
        if (!mThread.joinable()) mThread = std::thread([this] { run(); });
    }
    mWake.notify_all();
    return generation;
}

void MRKapCompletionWorker::waitUntilIdle() {
    std::unique_lock lock(mMutex);
    mIdle.wait(lock, [this] { return !mPending && !mBusy; });
}

void MRKapCompletionWorker::run() {
    std::unique_lock lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStop || mPending; });
        if (mStop) break;
        auto [generation, job] = std::move(*mPending);
        mPending.reset();
        mBusy = true;
        lock.unlock();
        job(generation, mNewest);
        lock.lock();
        mBusy = false;
        if (!mPending) mIdle.notify_all();
    }
    mBusy = false;
    mIdle.notify_all();
}
