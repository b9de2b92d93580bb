#include "render/MRClipPicture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "model/MRClip.h"
#include "model/MRFrameBuffer.h"
#include "model/MRKapRecord.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "platform/gl/TextureUpload.h"
#include "platform/media/SlicePool.h"
#include "render/MRCanvasResources.h"
#include "render/MRClipGeometry.h"
#include "render/MRFilterChain.h"

namespace {

// Runs a picture's rows in bands over the threads the decoders share.
void inBands(int parts, const std::function<void(int)>& part) {
    mirelo::media::SlicePool::shared().run(parts, part);
}

uint32_t wholePixels(float v) {
    return v > 0 ? uint32_t(v) : 0;
}

// About how many pixels of the target the clip's picture covers: its size in the movie,
// scaled as the movie is to the target (turns and depth left aside).
double drawnPixels(const MRClip& clip, const MRDrawState& state, MRCanvasResources& resources) {
    const mirelo::gl::Framebuffer& target = resources.target();
    if (state.movieWidth <= 0 || state.movieHeight <= 0) return 0;
    const _MRSize size = clip.size(state.t);
    const double sx = double(target.width()) / state.movieWidth;
    const double sy = double(target.height()) / state.movieHeight;
    return std::abs(size.width * sx * size.height * sy);
}

}  // namespace

bool uploadFrameBufferPart(MRFrameBuffer& buffer, int width, int height, bool as16Bit) {
    std::lock_guard lock(buffer.mutex());
    // A screen movie's frame written over the buffer replaced whatever planes it held.
    if (as16Bit) {
        buffer.setHoldsPlanes(false);
        buffer.setContent({});
    } else
        buffer.resolvePlanes();
    if (!buffer.data() || width <= 0 || height <= 0) return false;
    int rowBytes;
    if (as16Bit && buffer.format() != MRFrameBuffer::Format::RGB555) {
        // The frame lies in the buffer's memory with rows 2 x width bytes long; never read
        // past the buffer's end.
        rowBytes = width * 2;
        height = int(std::min<size_t>(size_t(height), buffer.byteCount() / size_t(rowBytes)));
    } else {
        width = std::min(width, buffer.width());
        height = std::min(height, buffer.height());
        rowBytes = buffer.rowBytes();
    }
    const bool is16 = as16Bit || buffer.format() == MRFrameBuffer::Format::RGB555;
    return mirelo::gl::uploadToBoundTexture(
        GL_TEXTURE_RECTANGLE,
        is16 ? mirelo::gl::PixelLayout::ARGB1555 : mirelo::gl::PixelLayout::ARGB32, buffer.data(),
        width, height, rowBytes);
}

void MRClipPicture::makeClipPicture(MRDrawState& state) {
    glEnable(GL_TEXTURE_RECTANGLE);
    MRPictureState& p = state.picture;
    p.auxMade = false;
    p.filtered = false;
    p.hasMain = p.hasAux = false;
    p.mainPlanar = false;
    p.folded = false;
    p.preBlurred = false;
    p.blurKept = false;
    p.preColoured = false;
    p.colouredAhead = false;
    p.mainPlain = false;
    p.auxPass = state.trackZone && state.outgoing;
    makeOnePicture(state);
    // A legacy transition clip shows two movies: its main picture, then the earlier clip's.
    if (state.clip->type() == MRClipTypeTransition && !p.auxMade) {
        p.auxPass = true;
        makeOnePicture(state);
    }
}

void MRClipPicture::makeOnePicture(MRDrawState& state) {
    makePlainPicture(state);
    // The chain starts from the plain picture: every kind filters its own picture. A picture
    // whose whole chain was worked out before the upload is drawn plain, and takes the slot
    // it would have been filtered into (later pictures are fitted as before).
    if (!isFiltered(*state.clip, state.filtersAtT)) return;
    if (state.picture.mainPlain && (state.picture.preColoured || state.picture.preBlurred) &&
        !state.picture.auxPass)
        ++state.filterSlotCounter;
    else
        mChain->runFilterChain(state, mResources);
}

void MRClipPicture::makePlainPicture(MRDrawState& state) {
    const int16_t kind = state.clip->type();
    if (state.picture.auxPass)
        uploadFromTrack(state, true);
    else if (kind == MRClipTypeBigStill)
        uploadBigStill(state);
    else if (kind == MRClipTypeComposition)
        bindComposition(state);
    else
        uploadFromTrack(state, false);
}

void MRClipPicture::uploadFromTrack(MRDrawState& state, bool aux) {
    MRTrack* track = state.track;
    if (!track) return;
    const MRClip& clip = *state.clip;
    if (aux)
        track->vq_generateAuxTexture();
    else
        track->vq_generateTexture();
    std::shared_ptr<MRFrameBuffer> buffer = aux ? track->auxPBuffer() : track->PBuffer();
    bool as16Bit = false;
    if (clip.type() == MRClipTypeScreenMovie) {
        // A screen movie draws its 16-bit frames into its record's own buffers; without them
        // the frame lies over the track's buffer.
        const auto& record = clip.kapRecord();
        const std::shared_ptr<MRFrameBuffer> own =
            record ? (aux ? record->auxGWorld : record->gWorld) : nullptr;
        if (own)
            buffer = own;
        else
            as16Bit = true;
    }
    // The clip's picture fills the top-left part of the buffer: its fitted box.
    const _MRFloatSize box = clip.type() != MRClipTypeTransition ? clip.movieBoxSize()
                             : aux                               ? clip.auxMovieBoxSize()
                                                                 : clip.movieBoxSize();
    const uint32_t w = wholePixels(box.width), h = wholePixels(box.height);
    MRPictureState& p = state.picture;
    // Only a plain movie picture drawn by the compositor itself can be planes; telling the
    // buffer lets its next decode write planes, or pixels again.
    const bool wanted = mPlanarChosen < 0 ? mPlanar.suits(double(w) * double(h),
                                                          drawnPixels(clip, state, mResources))
                                          : mPlanarChosen == 1;
    const bool planar = wanted && !aux && buffer && clip.type() == MRClipTypeVideo &&
                        !clip.model() && !state.trackZone && !isFiltered(clip, state.filtersAtT);
    if (buffer && !aux) buffer->setAcceptsPlanes(planar);
    bool uploaded = false;
    if (planar) {
        std::lock_guard lock(buffer->mutex());
        const mirelo::media::PlanarPicture& planes = buffer->planes();
        p.mainPlanar = buffer->holdsPlanes() && planes.x == 0 && planes.y == 0 &&
                       planes.width == int(w) && planes.height == int(h) &&
                       mPlanar.upload(track->vq_textureName(), planes);
        uploaded = p.mainPlanar;
    }
    // A picture whose chain leads with a blur (the chain says which pictures may) is blurred
    // here, on its way to the texture, and then drawn as plainly as its other steps allow.
    const float sigma = !aux && !planar && buffer && !as16Bit && isFiltered(clip, state.filtersAtT)
                            ? mChain->blurBeforeUpload(state, {float(w), float(h)})
                            : 0;
    const uint8_t* blurred =
        sigma > 0 ? blurPicture(buffer, int(w), int(h), sigma, p.blurKept) : nullptr;
    const bool filtered = isFiltered(clip, state.filtersAtT);
    // A picture drawn texel for pixel with nothing, or nothing but what was worked out in
    // memory, between its decoder and the target goes the plain way.
    const bool plainWay =
        !aux && !p.mainPlanar && buffer && !as16Bit &&
        drawsPlain(clip, state, state.filtersAtT, state.trackZone, state.containerMatrix,
                   state.visitTarget) &&
        (!filtered ||
         MRFitToFilterSlot({float(w), float(h)}, state.filterSlotCounter, state.movieWidth,
                           state.movieHeight) == _MRFloatSize{float(w), float(h)});
    // A picture whose chain leads with hue or colour controls is coloured on its way too.
    const uint8_t* coloured = nullptr;
    if (!aux && !planar && !blurred && buffer && !as16Bit && filtered)
        coloured = colourPicture(state, buffer, int(w), int(h), p.colouredAhead);
    const uint8_t* worked = blurred ? blurred : coloured;
    if (plainWay && (worked || !filtered)) {
        const float opacity = clip.opacity(state.t);
        if (const GLuint name =
                worked ? mPlain.upload(track, worked, size_t(w) * 4, int(w), int(h), opacity)
                       : mPlain.upload(track, *buffer, int(w), int(h), opacity)) {
            p.mainPlain = uploaded = true;
            p.preBlurred = blurred != nullptr;
            p.preColoured = coloured != nullptr;
            p.mainTexture = name;
        }
    }
    if (worked && !p.mainPlain) {
        uploaded =
            mirelo::gl::uploadToBoundTexture(GL_TEXTURE_RECTANGLE, mirelo::gl::PixelLayout::ARGB32,
                                             worked, int(w), int(h), int(w) * 4);
        p.preBlurred = blurred && uploaded;
        p.preColoured = coloured && uploaded;
    }
    if (!p.mainPlanar && !p.preBlurred && !p.preColoured && !p.mainPlain)
        uploaded = buffer && uploadFrameBufferPart(*buffer, int(w), int(h), as16Bit);
    if (aux) {
        p.auxTexture = track->vq_auxTextureName();
        p.auxMade = true;
        p.hasAux = uploaded;
        p.auxWidth = w;
        p.auxHeight = h;
    } else {
        if (!p.mainPlain) p.mainTexture = track->vq_textureName();
        p.hasMain = uploaded;
        p.mainWidth = w;
        p.mainHeight = h;
    }
}

const uint8_t* MRClipPicture::blurPicture(const std::shared_ptr<MRFrameBuffer>& buffer, int width,
                                          int height, float sigma, bool& blurKept) {
    std::lock_guard lock(buffer->mutex());
    buffer->resolvePlanes();
    if (!buffer->data() || buffer->format() != MRFrameBuffer::Format::ARGB32 || width <= 0 ||
        height <= 0 || width > buffer->width() || height > buffer->height())
        return nullptr;
    // This buffer's entry, else a free one, else the least recently used.
    auto entry = std::find_if(mBlurred.begin(), mBlurred.end(),
                              [&](const Blurred& b) { return b.buffer.lock() == buffer; });
    if (entry == mBlurred.end())
        entry = std::find_if(mBlurred.begin(), mBlurred.end(),
                             [](const Blurred& b) { return b.buffer.expired(); });
    if (entry == mBlurred.end() && mBlurred.size() < kKeptBlurs)
        entry = mBlurred.emplace(mBlurred.end());
    if (entry == mBlurred.end())
        entry =
            std::min_element(mBlurred.begin(), mBlurred.end(),
                             [](const Blurred& a, const Blurred& b) { return a.used < b.used; });
    Blurred& b = *entry;
    b.used = ++mBlurUses;
    const bool kept = b.madeFrom(buffer, width, height) && b.sigma == sigma;
    blurKept = kept;
    if (!kept) {
        b.buffer.reset();
        b.pixels.resize(size_t(width) * size_t(height) * 4);
        if (!mBlur.blur(buffer->data(), size_t(buffer->rowBytes()), b.pixels.data(),
                        size_t(width) * 4, width, height, sigma, inBands))
            return nullptr;
        b.markMadeFrom(buffer, width, height);
        b.sigma = sigma;
    }
    return b.pixels.data();
}

const uint8_t* MRClipPicture::colourPicture(const MRDrawState& state,
                                            const std::shared_ptr<MRFrameBuffer>& buffer,
                                            int width, int height, bool& colouredAhead) {
    std::lock_guard lock(buffer->mutex());
    colouredAhead = false;
    if (buffer->format() != MRFrameBuffer::Format::ARGB32 || width <= 0 || height <= 0 ||
        width > buffer->width() || height > buffer->height())
        return nullptr;
    const mirelo::imaging::ColourSteps steps = mChain->colourBeforeUpload(state, buffer->opaque());
    if (!steps.any()) return nullptr;
    buffer->resolvePlanes();
    if (!buffer->data()) return nullptr;
    Coloured& c = mColoured;
    const bool kept = c.madeFrom(buffer, width, height) && c.steps == steps;
    // Playback's read-ahead may have coloured this very frame already: taken when it applied
    // these steps to the whole picture drawn here.
    auto* ahead = dynamic_cast<MRColouredAhead*>(buffer->pictureWork().get());
    colouredAhead = !kept && ahead && buffer->content().held && ahead->applied.any() &&
                    ahead->applied == steps &&
                    ahead->box == mirelo::media::Box{0, 0, width, height} &&
                    ahead->pixels.size() >= size_t(width) * size_t(height) * 4;
    if (colouredAhead) {
        c.buffer.reset();
        c.pixels.swap(ahead->pixels);
        buffer->setPictureWork(nullptr);
    } else if (!kept) {
        c.buffer.reset();
        c.pixels.resize(size_t(width) * size_t(height) * 4);
        if (!mirelo::imaging::CpuColour::apply(buffer->data(), size_t(buffer->rowBytes()),
                                               c.pixels.data(), size_t(width) * 4, width, height,
                                               steps, inBands))
            return nullptr;
    }
    if (!kept) {
        c.markMadeFrom(buffer, width, height);
        c.steps = steps;
    }
    return c.pixels.data();
}

std::vector<uint8_t> MRColouredAhead::Stores::take() {
    std::lock_guard lock(mMutex);
    if (mFree.empty()) return {};
    std::vector<uint8_t> pixels = std::move(mFree.back());
    mFree.pop_back();
    return pixels;
}

void MRColouredAhead::Stores::give(std::vector<uint8_t>&& pixels) {
    if (pixels.empty()) return;
    std::lock_guard lock(mMutex);
    if (mFree.size() < kKept) mFree.push_back(std::move(pixels));
}

MRColouredAhead::~MRColouredAhead() {
    // The pixels are the draw's last picture when it took this work's: handed on either way.
    if (mStores) mStores->give(std::move(pixels));
}

void MRColouredAhead::run(const mirelo::media::FrameBuffer& picture,
                          const mirelo::media::Box& pictureBox, bool opaque) {
    applied = {};
    const mirelo::imaging::ColourSteps& steps = opaque ? mForOpaque : mForAlpha;
    if (!steps.any() || picture.format != mirelo::media::PixelFormat::ARGB) return;
    if (pixels.empty() && mStores) pixels = mStores->take();
    pixels.resize(size_t(pictureBox.width) * size_t(pictureBox.height) * 4);
    if (!mirelo::imaging::CpuColour::apply(picture.pixels, size_t(picture.bytesPerRow),
                                           pixels.data(), size_t(pictureBox.width) * 4,
                                           pictureBox.width, pictureBox.height, steps, inBands))
        return;
    applied = steps;
    box = pictureBox;
}

void MRClipPicture::forgetTracksOutside(const MRTracksArray* tracks) {
    mPlain.keepOnly([tracks](const MRTrack* track) {
        return tracks && std::any_of(tracks->begin(), tracks->end(),
                                     [track](const auto& t) { return t.get() == track; });
    });
}

bool MRClipPicture::drawsPlain(const MRClip& clip, const MRDrawState& state,
                               const _MRFilters& filtersAtT, bool zone, bool inContainer,
                               MRDrawTarget into) const {
    if (!mPlainEnabled || zone || inContainer || into != MRDrawTarget::Canvas || clip.model() ||
        (clip.type() != MRClipTypeVideo && clip.type() != MRClipTypeStill) ||
        (isFiltered(clip, filtersAtT) && !mChain->coloursWholeBeforeUpload(clip, filtersAtT) &&
         !mChain->blursWholeBeforeUpload(clip, filtersAtT)))
        return false;
    // Only the view's target (a 2D texture in the rasteriser's order) is drawn faster so; the
    // export's rectangle target is not.
    const mirelo::gl::Framebuffer& target = mResources.target();
    if (target.textureTarget() != GL_TEXTURE_2D || target.width() != state.movieWidth ||
        target.height() != state.movieHeight)
        return false;
    // Texel for pixel: the picture (the buffer's part the movie's box fills) at its own size,
    // unturned and uncropped, at whole pixels.
    const _MRFloatSize box = clip.movieBoxSize();
    const MRFlatRect rect = flatRect(clip, state.t, state.movieWidth, state.movieHeight);
    return rect.w > 0 && uint32_t(rect.w) == wholePixels(box.width) &&
           uint32_t(rect.h) == wholePixels(box.height);
}

void MRClipPicture::uploadBigStill(MRDrawState& state) {
    MRPictureState& p = state.picture;
    if (state.titleTextureCounter < MRCanvasResources::kTexturePoolSize) {
        p.mainTexture = mResources.titleTextures()[size_t(state.titleTextureCounter)];
        ++state.titleTextureCounter;
    } else {
        // The pool is used up for this draw: reuse its last texture, whose picture is already
        // drawn. Never the texture the visit before left: it can be the composition surface's,
        // which the upload would re-specify at this picture's size.
        mirelo::logLine("all textClipTexturesInUse");
        p.mainTexture = mResources.titleTextures().back();
    }
    if (!p.mainTexture) return;
    glBindTexture(GL_TEXTURE_RECTANGLE, p.mainTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const std::shared_ptr<MRFrameBuffer> own = state.clip->PBuffer();
    const _MRFloatSize size = state.clip->PBufferSize();
    p.mainWidth = wholePixels(size.width);
    p.mainHeight = wholePixels(size.height);
    // A title or big still whose chain leads with a blur is blurred on its way, as a movie is.
    const float sigma =
        own && isFiltered(*state.clip, state.filtersAtT)
            ? mChain->blurBeforeUpload(state, {float(p.mainWidth), float(p.mainHeight)})
            : 0;
    const uint8_t* blurred =
        sigma > 0 ? blurPicture(own, int(p.mainWidth), int(p.mainHeight), sigma, p.blurKept)
                  : nullptr;
    p.preBlurred = blurred && mirelo::gl::uploadToBoundTexture(
                                  GL_TEXTURE_RECTANGLE, mirelo::gl::PixelLayout::ARGB32, blurred,
                                  int(p.mainWidth), int(p.mainHeight), int(p.mainWidth) * 4);
    p.hasMain =
        own && (p.preBlurred || uploadFrameBufferPart(*own, int(p.mainWidth), int(p.mainHeight)));
}

void MRClipPicture::bindComposition(MRDrawState& state) {
    MRPictureState& p = state.picture;
    const auto& surface = mResources.surface();
    p.hasMain = surface.isValid();
    if (!p.hasMain) return;
    // The surface is a texture of this same context: the clips drawn into it in this
    // sub-frame are complete when it is sampled, with nothing copied.
    p.mainTexture = surface.texture();
    p.mainWidth = uint32_t(surface.width());
    p.mainHeight = uint32_t(surface.height());
    glBindTexture(GL_TEXTURE_RECTANGLE, p.mainTexture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}
