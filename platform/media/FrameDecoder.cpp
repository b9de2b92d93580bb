#include "platform/media/FrameDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/media/SlicePool.h"
#include "platform/media/VideoSource.h"
#include "platform/media/YuvSupport.h"

namespace mirelo::media {

static_assert(ffmpeg::kScalerSlackBytes <= kStorageSlackBytes,
              "a storage offered for exchange holds what a read-ahead writes");

namespace {

uint64_t nextSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

AVPixelFormat outputFormat(PixelFormat format) {
    return format == PixelFormat::RGBA ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ARGB;
}

// The segment showing at timeValue and where it starts; past the end the last one, which
// shows its last frame.
const Segment* segmentAt(const Track& track, int64_t timeValue, int64_t& start) {
    start = 0;
    for (const Segment& s : track.segments) {
        if (timeValue < start + s.durationValue || &s == &track.segments.back()) return &s;
        start += s.durationValue;
    }
    return nullptr;
}

}  // namespace

struct FrameDecoder::Impl {
    std::mutex mutex;  // one call at a time (see the thread rule)
    Movie movie;
    Threads threads = Threads::Shared;
    const Track* picture = nullptr;
    std::map<std::string, std::unique_ptr<VideoSource>> sources;
    std::map<std::string, MediaError> failed;
    ffmpeg::SwsPtr planeScaler;    // YUV to YUV at the box size
    std::vector<uint8_t> scratch;  // for rotated or clipped boxes, with the scaler's slack
    Stats stats;
    std::atomic<uint64_t> uses{0};  // written under mutex (see useCount())
    // The picture readAhead() drew, and what it was drawn for.
    struct Ahead {
        bool valid = false;
        const VideoSource* source = nullptr;
        uint64_t frame = 0;  // the source's frame number
        Box box;
        PixelFormat format = PixelFormat::ARGB;
        bool planesOffered = false;
        bool inPlanes = false;  // else pixels of the whole box, rows box.width * 4 bytes apart
        std::vector<uint8_t> pixels;
        PlanarPicture planes;
        std::shared_ptr<PictureWork> work;  // done on the pixels, for the draw given them
    } ahead;
    bool lastOpaque = false;
    bool lastInPlanes = false;
    std::optional<int64_t> lastFrameEnd;

    VideoSource* source(const std::string& path, MediaError& error) {
        if (auto it = sources.find(path); it != sources.end()) return it->second.get();
        if (auto it = failed.find(path); it != failed.end()) {
            error = it->second;
            return nullptr;
        }
        std::unique_ptr<VideoSource> opened =
            VideoSource::open(path, error, threads == Threads::Shared);
        if (!opened) {
            failed[path] = error;
            return nullptr;
        }
        return (sources[path] = std::move(opened)).get();
    }

    // One scaler per band a picture is cut into; each is set up for the whole picture and
    // writes only its own rows, so the bands together are the picture one scaler would make.
    struct BandScaler {
        ffmpeg::SwsPtr context;
        ffmpeg::FramePtr target;  // the destination as a frame, for the slice calls
        // What the context was made for, to skip setting it up again when nothing changed.
        int srcWidth = 0, srcHeight = 0, srcFormat = -1, width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        YuvMatrix matrix = YuvMatrix::BT601;
        bool fullRange = false;
    };
    std::vector<BandScaler> bands;

    // Makes (or keeps) band i's scaler for frame at w by h in format.
    SwsContext* bandScaler(size_t i, const AVFrame* frame, int w, int h, AVPixelFormat format) {
        if (bands.size() <= i) bands.resize(i + 1);
        BandScaler& band = bands[i];
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
        const YuvMatrix matrix = yuv ? yuv::matrixOf(frame) : YuvMatrix::BT601;
        const bool fullRange = yuv && yuv::fullRangeOf(frame);
        if (band.context && band.srcWidth == frame->width && band.srcHeight == frame->height &&
            band.srcFormat == frame->format && band.width == w && band.height == h &&
            band.format == format && band.matrix == matrix && band.fullRange == fullRange)
            return band.context.get();
        band.context.reset(sws_getContext(frame->width, frame->height,
                                          static_cast<AVPixelFormat>(frame->format), w, h, format,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!band.context) return nullptr;
        if (yuv) yuv::setConversion(band.context.get(), matrix, fullRange);
        band.srcWidth = frame->width;
        band.srcHeight = frame->height;
        band.srcFormat = frame->format;
        band.width = w;
        band.height = h;
        band.format = format;
        band.matrix = matrix;
        band.fullRange = fullRange;
        return band.context.get();
    }

    // Scales frame into a w by h area at dst (rows stride bytes apart). A big picture is cut
    // into bands of rows converted side by side on the shared pool, straight into dst.
    bool scale(const AVFrame* frame, uint8_t* dst, int stride, int w, int h, PixelFormat format) {
        const AVPixelFormat out = outputFormat(format);
        // Bands of whole 16-row blocks, each worth a thread. The scaler's vector code writes
        // rows in blocks of pixels and may run past a row's end into the next row's start,
        // which another band could have written already: only widths of whole blocks are cut.
        constexpr int kBandRows = 16, kMinBandRows = 128, kMinBandRowsWritten = 2 * kBandRows;
        const int blocks = (h + kBandRows - 1) / kBandRows;
        // A band's work is in the rows it reads as much as in those it writes: a picture
        // shrunk to a third reads three source rows for each row it writes. A band still
        // writes two blocks at least (a thumbnail is not worth a scaler a block).
        const int rowsWorked = std::max(h, frame->height);
        int count = std::min({SlicePool::shared().width(), rowsWorked / kMinBandRows,
                              h / kMinBandRowsWritten, blocks});
        if (w % 16 != 0 || !frame->buf[0] ||
            ffmpeg::scalerOverrunsRows(static_cast<AVPixelFormat>(frame->format), out))
            count = 1;
        if (count <= 1) {
            SwsContext* context = bandScaler(0, frame, w, h, out);
            if (!context) return false;
            uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
            int strides[4] = {stride, 0, 0, 0};
            return sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes,
                             strides) >= 0;
        }
        for (int i = count - 1; i >= 0; --i)
            if (!bandScaler(size_t(i), frame, w, h, out)) return false;
        const int blocksPerBand = (blocks + count - 1) / count;
        std::vector<int> failed(size_t(count), 0);
        SlicePool::shared().run(count, [&](int i) {
            const int y = i * blocksPerBand * kBandRows;
            const int rows = std::min(blocksPerBand * kBandRows, h - y);
            if (rows <= 0) return;
            BandScaler& band = bands[size_t(i)];
            if (!band.target) band.target.reset(av_frame_alloc());
            AVFrame* target = band.target.get();
            if (!target) {
                failed[size_t(i)] = 1;
                return;
            }
            // The caller's memory as a frame: a buffer that frees nothing.
            target->buf[0] = av_buffer_create(
                dst, size_t(stride) * h, [](void*, uint8_t*) {}, nullptr, 0);
            target->data[0] = dst;
            target->linesize[0] = stride;
            target->width = w;
            target->height = h;
            target->format = out;
            SwsContext* context = band.context.get();
            const bool ok = target->buf[0] && sws_frame_start(context, target, frame) >= 0 &&
                            sws_send_slice(context, 0, frame->height) >= 0 &&
                            sws_receive_slice(context, y, rows) >= 0;
            if (target->buf[0]) sws_frame_end(context);
            av_frame_unref(target);
            if (!ok) failed[size_t(i)] = 1;
        });
        if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
        ++stats.framesSliced;
        return true;
    }

    // The frame's planes at the box's size, or false when the frame is not planar YUV.
    bool drawPlanes(const AVFrame* frame, const Box& box, PlanarPicture& out) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        if (!desc || !yuv::isPlanarYuv(format)) return false;
        out.x = box.x;
        out.y = box.y;
        out.width = box.width;
        out.height = box.height;
        out.chromaShiftX = desc->log2_chroma_w;
        out.chromaShiftY = desc->log2_chroma_h;
        out.matrix = yuv::matrixOf(frame);
        out.fullRange = yuv::fullRangeOf(frame);
        out.allocate();
        uint8_t* dst[4] = {out.planes[0].data(), out.planes[1].data(), out.planes[2].data(),
                           nullptr};
        int strides[4] = {out.width, out.chromaWidth(), out.chromaWidth(), 0};
        if (frame->width == box.width && frame->height == box.height) {
            for (int i = 0; i < 3; ++i)
                av_image_copy_plane(dst[i], strides[i], frame->data[i], frame->linesize[i],
                                    out.planeWidth(i), out.planeHeight(i));
            return true;
        }
        // The same format in and out: samples are scaled, never converted.
        SwsContext* context = sws_getCachedContext(planeScaler.release(), frame->width,
                                                   frame->height, format, box.width, box.height,
                                                   format, SWS_BILINEAR, nullptr, nullptr, nullptr);
        planeScaler.reset(context);
        return context && sws_scale(context, frame->data, frame->linesize, 0, frame->height, dst,
                                    strides) >= 0;
    }

    // The frame of the picture track shown at timeValue (clamped to the movie), decoded.
    struct Found {
        const AVFrame* frame = nullptr;
        VideoSource* source = nullptr;
        const Segment* segment = nullptr;
        int64_t segmentStart = 0;
    };
    MediaError frameAt(int64_t timeValue, Found& found) {
        const Track* track = picture;
        if (!track || track->segments.empty()) return MediaError::NoPicture;
        int64_t start = 0;
        const Segment* segment = segmentAt(*track, timeValue, start);
        if (!segment || segment->isGap()) return MediaError::NoPicture;

        // Source time: the offset into the segment at its rate, rounded down so that a time on
        // a frame boundary of the source lands on that frame.
        int64_t offset = std::clamp<int64_t>(timeValue - start, 0, segment->durationValue);
        long double sourceOffset = static_cast<long double>(offset) * segment->rate *
                                   segment->sourceTimeScale / movie.timeScale();
        // Files are read within bounds that keep this small; edits could still stretch a
        // segment to any rate, so the conversion saturates rather than overflow.
        sourceOffset = std::clamp(std::floor(sourceOffset + 1e-9L), 0.0L, 0x1p61L);
        int64_t sourceValue = std::min(segment->sourceStartValue, int64_t(1) << 61) +
                              static_cast<int64_t>(sourceOffset);

        MediaError error = MediaError::None;
        VideoSource* opened = source(segment->sourcePath, error);
        if (!opened)
            return error == MediaError::NoPicture ? MediaError::NoPicture : MediaError::Decode;
        const AVFrame* frame = opened->frameAt(sourceValue, segment->sourceTimeScale, error);
        if (!frame) return error;
        found = {frame, opened, segment, start};
        return MediaError::None;
    }

    MediaError draw(const AVFrame* frame, int rotation, const FrameBuffer& buffer, const Box& box) {
        // The part of the box inside the buffer.
        int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
        int x1 = std::min<int64_t>(int64_t(box.x) + box.width, buffer.width);
        int y1 = std::min<int64_t>(int64_t(box.y) + box.height, buffer.height);
        if (x0 >= x1 || y0 >= y1) return MediaError::None;  // nothing of it shows
        bool clipped = x0 != box.x || y0 != box.y || x1 - x0 != box.width || y1 - y0 != box.height;
        // A box the scaler would write past goes through our own scratch, in either byte order.
        const bool spills = ffmpeg::scalerWritesPastRows(box.width) ||
                            ffmpeg::scalerOverrunsRows(static_cast<AVPixelFormat>(frame->format),
                                                       outputFormat(buffer.format));

        if (rotation == 0 && !clipped && !spills) {
            uint8_t* dst = buffer.pixels + size_t(box.y) * buffer.bytesPerRow + size_t(box.x) * 4;
            return scale(frame, dst, buffer.bytesPerRow, box.width, box.height, buffer.format)
                       ? MediaError::None
                       : MediaError::Decode;
        }
        // Scale upright into scratch at the coded orientation, then turn while copying.
        bool quarter = rotation == 90 || rotation == 270;
        int sw = quarter ? box.height : box.width;
        int sh = quarter ? box.width : box.height;
        scratch.resize(size_t(sw) * sh * 4 + ffmpeg::kScalerSlackBytes);
        if (!scale(frame, scratch.data(), sw * 4, sw, sh, buffer.format)) return MediaError::Decode;
        if (rotation == 0) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(buffer.pixels + size_t(y) * buffer.bytesPerRow + size_t(x0) * 4,
                            scratch.data() + (size_t(y - box.y) * sw + (x0 - box.x)) * 4,
                            size_t(x1 - x0) * 4);
            return MediaError::None;
        }
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = buffer.pixels + size_t(y) * buffer.bytesPerRow;
            int by = y - box.y;
            for (int x = x0; x < x1; ++x) {
                int bx = x - box.x;
                int sx = bx, sy = by;  // the scratch pixel that lands at (bx, by)
                switch (rotation) {
                    case 90:
                        sx = by;
                        sy = sh - 1 - bx;
                        break;
                    case 180:
                        sx = sw - 1 - bx;
                        sy = sh - 1 - by;
                        break;
                    case 270:
                        sx = sw - 1 - by;
                        sy = bx;
                        break;
                    default:
                        break;
                }
                std::memcpy(row + size_t(x) * 4, scratch.data() + (size_t(sy) * sw + sx) * 4, 4);
            }
        }
        return MediaError::None;
    }

    // Whether the frame's pixel format has no alpha.
    static bool isOpaque(const AVFrame* frame) {
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        return desc && !(desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    }

    // Whether the frame found can be drawn as planes into a buffer of that size.
    static bool planesFit(const Found& found, int bufferWidth, int bufferHeight, const Box& box) {
        const bool inside = box.x >= 0 && box.y >= 0 && int64_t(box.x) + box.width <= bufferWidth &&
                            int64_t(box.y) + box.height <= bufferHeight;
        return inside && found.source->rotationDegrees() == 0;
    }

    // Draws the frame found into buffer and box, or into planes where offered and possible;
    // inPlanes tells which.
    MediaError render(const Found& found, const FrameBuffer& buffer, const Box& box,
                      PlanarPicture* planes, bool& inPlanes) {
        inPlanes = planes && drawPlanes(found.frame, box, *planes);
        if (inPlanes) return MediaError::None;
        return draw(found.frame, found.source->rotationDegrees(), buffer, box);
    }

    // Whether the picture read ahead for box can become buffer's storage as it is: the box is
    // the whole buffer, rows unpadded, and the buffer's storage has room for the next picture.
    bool exchangeable(const FrameBuffer& buffer, const Box& box) const {
        return buffer.storage && buffer.storage->data() == buffer.pixels && box.x == 0 &&
               box.y == 0 && box.width == buffer.width && box.height == buffer.height &&
               buffer.bytesPerRow == box.width * 4 &&
               buffer.storage->capacity() >= ahead.pixels.size() &&
               ahead.pixels.size() >= size_t(buffer.bytesPerRow) * size_t(buffer.height);
    }

    // Hands the picture read ahead to the drawFrame() it was drawn for: true when it is that
    // frame, box, byte order and offer of planes, and the picture is then in buffer or planes.
    bool takeAhead(const Found& found, const FrameBuffer& buffer, const Box& box,
                   PlanarPicture* planes, std::shared_ptr<PictureWork>* work) {
        if (!ahead.valid || ahead.source != found.source ||
            ahead.frame != found.source->currentFrameId() || ahead.box != box ||
            ahead.format != buffer.format || ahead.planesOffered != (planes != nullptr))
            return false;
        if (ahead.inPlanes) {
            std::swap(*planes, ahead.planes);  // the caller's storage is kept for the next one
            ahead.valid = false;
        } else if (exchangeable(buffer, box)) {
            // The picture fills the buffer row for row: its storage changes hands, and the
            // caller's goes to the next read-ahead, with room enough for it.
            std::swap(*buffer.storage, ahead.pixels);
            ahead.valid = false;
            ++stats.framesHandedOver;
        } else {
            // The part of the box inside the buffer.
            const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
            const int x1 = int(std::min<int64_t>(int64_t(box.x) + box.width, buffer.width));
            const int y1 = int(std::min<int64_t>(int64_t(box.y) + box.height, buffer.height));
            for (int y = y0; y < y1; ++y)
                std::memcpy(buffer.pixels + size_t(y) * buffer.bytesPerRow + size_t(x0) * 4,
                            ahead.pixels.data() +
                                (size_t(y - box.y) * size_t(box.width) + size_t(x0 - box.x)) * 4,
                            size_t(std::max(0, x1 - x0)) * 4);
        }
        // The work goes with the first draw given the picture; a draw of it again does its own.
        if (work) *work = std::move(ahead.work);
        ahead.work.reset();
        lastInPlanes = ahead.inPlanes;
        ++stats.framesTakenAhead;
        return true;
    }
};

FrameDecoder::FrameDecoder(const Movie& movie, Threads threads)
    : mImpl(std::make_unique<Impl>()), mSerial(nextSerial()) {
    mImpl->movie = movie;
    mImpl->threads = threads;
    mImpl->picture = mImpl->movie.firstTrack(TrackKind::Picture);
}

FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::lastFrameInPlanes() const {
    return mImpl->lastInPlanes;
}

bool FrameDecoder::lastFrameOpaque() const {
    return mImpl->lastOpaque;
}

FrameDecoder::Stats FrameDecoder::stats() const {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    Stats s = mImpl->stats;
    for (const auto& [path, source] : mImpl->sources) {
        s.seeks += source->seeks;
        s.framesDecoded += source->framesDecoded;
    }
    return s;
}

std::optional<int64_t> FrameDecoder::lastFrameEnd() const {
    return mImpl->lastFrameEnd;
}

uint64_t FrameDecoder::useCount() const {
    return mImpl->uses.load(std::memory_order_acquire);
}

MediaError FrameDecoder::drawFrame(int64_t timeValue, const FrameBuffer& buffer, const Box& box,
                                   PlanarPicture* planes, std::shared_ptr<PictureWork>* work) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (work) work->reset();
    ++mImpl->uses;
    mImpl->lastFrameEnd.reset();
    mImpl->lastInPlanes = false;
    if (!buffer.isValid() || box.isEmpty()) return MediaError::InvalidArgument;
    const Movie& movie = mImpl->movie;
    timeValue = std::clamp<int64_t>(timeValue, 0, std::max<int64_t>(movie.durationValue(), 0));
    Impl::Found found;
    MediaError error = mImpl->frameAt(timeValue, found);
    if (error != MediaError::None) return error;
    const AVFrame* frame = found.frame;
    VideoSource* source = found.source;
    const Segment* segment = found.segment;
    const int64_t start = found.segmentStart;
    if (!Impl::planesFit(found, buffer.width, buffer.height, box)) planes = nullptr;
    const bool taken = mImpl->takeAhead(found, buffer, box, planes, work);
    if (!taken) error = mImpl->render(found, buffer, box, planes, mImpl->lastInPlanes);
    mImpl->lastOpaque = false;
    if (error != MediaError::None) return error;
    if (!taken) ++mImpl->stats.framesDrawn;
    mImpl->lastOpaque = Impl::isOpaque(frame);
    // Where this frame stops showing: the next frame's start, at most the segment's end.
    const int64_t segmentEnd = start + segment->durationValue;
    mImpl->lastFrameEnd = segmentEnd;
    if (auto next = source->knownNextTimeValue(segment->sourceTimeScale)) {
        long double units = static_cast<long double>(*next - segment->sourceStartValue) *
                            movie.timeScale() / (segment->rate * segment->sourceTimeScale);
        int64_t end = start + static_cast<int64_t>(std::ceil(units - 1e-9L));
        if (end > timeValue) mImpl->lastFrameEnd = std::min(end, segmentEnd);
    } else if (!source->isStill()) {
        mImpl->lastFrameEnd.reset();  // at the end of the source, or not decoded ahead yet
    }
    return error;
}

MediaError FrameDecoder::readAhead(uint64_t ticket, int64_t timeValue, const DrawShape& shape,
                                   std::shared_ptr<PictureWork> work) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->uses.load(std::memory_order_relaxed) != ticket) return MediaError::None;
    ++mImpl->uses;
    const Box& box = shape.box;
    // The whole box is kept, whatever part of it the buffer shows; a box far beyond any
    // picture's size is not read ahead.
    constexpr int64_t kMaxAheadBytes = int64_t(1) << 28;
    if (box.isEmpty() || shape.bufferWidth <= 0 || shape.bufferHeight <= 0 ||
        int64_t(box.width) * box.height * 4 > kMaxAheadBytes)
        return MediaError::InvalidArgument;
    Impl::Ahead& ahead = mImpl->ahead;
    const int64_t end = std::max<int64_t>(mImpl->movie.durationValue(), 0);
    Impl::Found found;
    MediaError error = mImpl->frameAt(std::clamp<int64_t>(timeValue, 0, end), found);
    if (error != MediaError::None) return error;
    const bool planesOffered =
        shape.planes && Impl::planesFit(found, shape.bufferWidth, shape.bufferHeight, box);
    const bool opaque = Impl::isOpaque(found.frame);
    // The work on a picture in pixels; the last work given is the one the draw gets.
    const auto runWork = [&] {
        ahead.work.reset();
        if (!work || ahead.inPlanes) return;
        work->run({ahead.pixels.data(), box.width, box.height, box.width * 4, shape.format}, box,
                  opaque);
        ahead.work = std::move(work);
    };
    if (ahead.valid && ahead.source == found.source &&
        ahead.frame == found.source->currentFrameId() && ahead.box == box &&
        ahead.format == shape.format && ahead.planesOffered == planesOffered) {
        runWork();  // drawn already
        return MediaError::None;
    }
    ahead.valid = false;
    ahead.work.reset();
    // Pixels go in rows of the box's width; the scaler's slack after the last one.
    ahead.pixels.resize(size_t(box.width) * size_t(box.height) * 4 + ffmpeg::kScalerSlackBytes);
    const FrameBuffer whole{ahead.pixels.data(), box.width, box.height, box.width * 4,
                            shape.format};
    error = mImpl->render(found, whole, {0, 0, box.width, box.height},
                          planesOffered ? &ahead.planes : nullptr, ahead.inPlanes);
    // The planes carry the box's place, as drawFrame's would.
    if (ahead.inPlanes) {
        ahead.planes.x = box.x;
        ahead.planes.y = box.y;
    }
    if (error != MediaError::None) return error;
    ++mImpl->stats.framesDrawn;
    ++mImpl->stats.framesReadAhead;
    ahead.source = found.source;
    ahead.frame = found.source->currentFrameId();
    ahead.box = box;
    ahead.format = shape.format;
    ahead.planesOffered = planesOffered;
    ahead.valid = true;
    runWork();
    return MediaError::None;
}

MediaError FrameDecoder::prepareAt(int64_t timeValue) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    ++mImpl->uses;
    const int64_t end = std::max<int64_t>(mImpl->movie.durationValue(), 0);
    Impl::Found found;
    return mImpl->frameAt(std::clamp<int64_t>(timeValue, 0, end), found);
}

MediaError FrameDecoder::frameNeighbours(int64_t timeValue, FrameNeighbours& out) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    ++mImpl->uses;
    return frameNeighboursLocked(timeValue, out);
}

MediaError FrameDecoder::frameNeighboursLocked(int64_t timeValue, FrameNeighbours& out) {
    out = FrameNeighbours{};
    const Track* track = mImpl->picture;
    const Movie& movie = mImpl->movie;
    if (!track || track->segments.empty()) return MediaError::NoPicture;
    const int64_t duration = std::max<int64_t>(movie.durationValue(), 0);
    timeValue = std::clamp<int64_t>(timeValue, 0, duration);

    int64_t segmentStart = 0;
    const Segment* segment = segmentAt(*track, timeValue, segmentStart);
    if (!segment) return MediaError::NoPicture;
    const int64_t segmentEnd = segmentStart + segment->durationValue;

    // Source units to movie units, rounded up so the answer shows the frame it names.
    const long double unitsPerSource =
        static_cast<long double>(movie.timeScale()) / (segment->rate * segment->sourceTimeScale);
    auto toMovie = [&](int64_t sourceValue) {
        long double offset = (sourceValue - segment->sourceStartValue) * unitsPerSource;
        int64_t units = static_cast<int64_t>(std::ceil(offset - 1e-9L));
        return segmentStart + std::clamp<int64_t>(units, 0, segment->durationValue);
    };

    int64_t next = segmentEnd;
    if (segment->isGap()) {
        out.current = segmentStart;
    } else {
        MediaError error = MediaError::None;
        VideoSource* source = mImpl->source(segment->sourcePath, error);
        if (!source)
            return error == MediaError::NoPicture ? MediaError::NoPicture : MediaError::Decode;
        long double sourceOffset = static_cast<long double>(timeValue - segmentStart) *
                                   segment->rate * segment->sourceTimeScale / movie.timeScale();
        int64_t sourceValue =
            segment->sourceStartValue + static_cast<int64_t>(std::floor(sourceOffset + 1e-9L));
        VideoSource::Neighbours n;
        if (!source->neighboursAt(sourceValue, segment->sourceTimeScale, n))
            return MediaError::Decode;
        out.current = toMovie(n.current);
        if (n.next) next = std::min(next, toMovie(*n.next));
        if (n.previous && toMovie(*n.previous) < out.current) out.previous = toMovie(*n.previous);
    }
    if (next > timeValue) out.next = next;
    // At a segment's first frame the previous frame is the last one of the segment before.
    if (!out.previous && out.current > 0) {
        FrameNeighbours before;
        MediaError error = frameNeighboursLocked(out.current - 1, before);
        if (error != MediaError::None) return error;
        out.previous = before.current;
    }
    return MediaError::None;
}

}  // namespace mirelo::media
