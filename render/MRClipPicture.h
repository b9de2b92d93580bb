#pragma once
// The picture phase of a clip visit: which picture the clip shows and in which rectangle
// texture it lies. Frames come from the track's main or auxiliary buffer (32-bit A,R,G,B or a
// screen movie's 16-bit 1-5-5-5 pixels), a big still's own buffer, or the composition surface.
// Colour filters, masks, keying and effects go through a filter chain installed here; without
// one every picture is shown plain.

#include <memory>
#include <mutex>
#include <vector>

#include "model/MRFrameBuffer.h"
#include "model/MRServices.h"
#include "model/MRTypes.h"
#include "platform/imaging/CpuBlur.h"
#include "platform/imaging/CpuColour.h"
#include "platform/media/FrameDecoder.h"
#include "render/MRDrawState.h"
#include "render/MRPlainPicture.h"
#include "render/MRPlanarPicture.h"

class MRCanvasResources;

// The filter chain of clip pictures (colour controls, masks, keying, special effects).
class MRFilterChain {
  public:
    virtual ~MRFilterChain() = default;
    // Whether the clip's picture at the draw time goes through the chain.
    virtual bool needsFilterChain(const MRClip& clip, const _MRFilters& filtersAtT) const = 0;
    // Filters the picture the visit has just made (the auxiliary one when
    // state.picture.auxPass): its texture holds the plain picture as straight-alpha colour at
    // the main or auxiliary width x height. Draws the result into the draw's next filter slot
    // and binds it: advances state.filterSlotCounter, sets the filtered flag, the fitted sizes
    // and the main or auxiliary texture. Returns with the visit's target bound, as on entry.
    // A chain may instead leave the filters to the draw of the picture itself (only the main
    // picture of a plain visit): it then sets state.picture.folded, keeps the plain texture as
    // the main texture and still advances the slot counter and sets the fitted size.
    virtual void runFilterChain(MRDrawState& state, MRCanvasResources& resources) = 0;
    // Around the draw of a folded picture (its texture bound on unit 0): binds the program
    // that filters while drawing, sampling texel by texel (`nearest`, the picture drawn texel
    // for pixel) or between texels. False (nothing bound): not available, nothing is drawn.
    virtual bool beginFolded(bool nearest) {
        (void)nearest;
        return false;
    }
    virtual void endFolded() {}
    // The standard deviation (picture pixels) of a blur that leads the chain of the visit's
    // main picture, `size` texels, when the picture is better blurred in memory before it is
    // uploaded; 0: none. A picture blurred so is made with state.picture.preBlurred, and the
    // chain then runs the rest of its steps.
    virtual float blurBeforeUpload(const MRDrawState& state, _MRFloatSize size) const {
        (void)state;
        (void)size;
        return 0;
    }
    // The hue and colour controls that lead the chain of the visit's main picture, and a
    // posterize right after them, when they are better worked out in memory before the picture
    // is uploaded; none (the default): none. `opaque`: every pixel of the picture is opaque. A
    // picture coloured so is made with state.picture.preColoured, and the chain then runs the rest
    // of its steps.
    virtual mirelo::imaging::ColourSteps colourBeforeUpload(const MRDrawState& state,
                                                            bool opaque) const {
        (void)state;
        (void)opaque;
        return {};
    }
    // The work a read-ahead of the clip's next picture does for its draw at t: the colour
    // colourBeforeUpload would then give the main picture of a plain visit, worked out on the
    // read-ahead's thread (MRColouredAhead). Null (the default): none.
    virtual std::shared_ptr<mirelo::media::PictureWork> colourAhead(const MRClip& clip,
                                                                    double t) const {
        (void)clip;
        (void)t;
        return nullptr;
    }
    // Whether the clip's filters at the draw time leave an opaque picture opaque (colour
    // changes alone), so that it may be drawn without blending like a plain one.
    virtual bool keepsOpacity(const MRClip& clip, const _MRFilters& filtersAtT) const {
        (void)clip;
        (void)filtersAtT;
        return false;
    }
    // Whether the clip's filters at the draw time are hue, colour controls and posterize alone,
    // and a movie's or still's main picture gets them before the upload (colourBeforeUpload):
    // its coloured picture is then the filtered one, to be drawn like an unfiltered picture.
    virtual bool coloursWholeBeforeUpload(const MRClip& clip, const _MRFilters& filtersAtT) const {
        (void)clip;
        (void)filtersAtT;
        return false;
    }
    // Whether the clip's filters at the draw time are a blur alone, which a movie's, still's
    // or title's main picture gets before the upload (blurBeforeUpload): its blurred picture
    // is then the filtered one, to be drawn like an unfiltered picture.
    virtual bool blursWholeBeforeUpload(const MRClip& clip, const _MRFilters& filtersAtT) const {
        (void)clip;
        (void)filtersAtT;
        return false;
    }
    // Frees what the chain holds in the canvas's context (current when called).
    virtual void releaseGPUResources() {}
};

// Hue and colour controls worked out on a movie picture where playback reads it ahead, for the
// draw of the next tick: the steps for an opaque picture or for one with alpha, whichever the
// frame is. The draw takes the coloured picture only when it would colour the frame with the
// very steps applied (MRFrameBuffer::pictureWork); otherwise it colours it itself.
class MRColouredAhead : public mirelo::media::PictureWork {
  public:
    // Pixel stores of coloured pictures handed back for the next ones: a fresh full-HD store
    // every picture costs the kernel 8 MB of page faults and zeroing. Shared by the works a
    // chain makes; any thread may take or give.
    class Stores {
      public:
        std::vector<uint8_t> take();
        void give(std::vector<uint8_t>&& pixels);

      private:
        static constexpr size_t kKept = 4;
        std::mutex mMutex;
        std::vector<std::vector<uint8_t>> mFree;
    };

    MRColouredAhead(const mirelo::imaging::ColourSteps& forOpaque,
                    const mirelo::imaging::ColourSteps& forAlpha,
                    std::shared_ptr<Stores> stores = nullptr)
        : mForOpaque(forOpaque), mForAlpha(forAlpha), mStores(std::move(stores)) {}
    ~MRColouredAhead() override;
    void run(const mirelo::media::FrameBuffer& picture, const mirelo::media::Box& box,
             bool opaque) override;

    // What was worked out (none before run(), or when the picture could not be coloured): the
    // steps applied, the picture's box, its pixels in rows box.width x 4 bytes apart.
    mirelo::imaging::ColourSteps applied;
    mirelo::media::Box box;
    std::vector<uint8_t> pixels;

  private:
    mirelo::imaging::ColourSteps mForOpaque, mForAlpha;
    std::shared_ptr<Stores> mStores;
};

class MRClipPicture {
  public:
    explicit MRClipPicture(MRCanvasResources& resources) : mResources(resources) {}
    void setFilterChain(MRFilterChain* chain) { mChain = chain; }

    // Enables rectangle texturing and leaves the visit's picture(s) in state.picture.
    void makeClipPicture(MRDrawState& state);
    // Whether the clip's picture goes through the filter chain at the draw time.
    bool isFiltered(const MRClip& clip, const _MRFilters& filtersAtT) const {
        return mChain && mChain->needsFilterChain(clip, filtersAtT);
    }
    // Whether the clip's picture is filtered at the draw time in a way that may not leave an
    // opaque picture opaque.
    bool mayLoseOpacity(const MRClip& clip, const _MRFilters& filtersAtT) const {
        return isFiltered(clip, filtersAtT) && !mChain->keepsOpacity(clip, filtersAtT);
    }
    // Planes used wherever they can be (on) or never (off), whatever the renderer; until
    // set, they are used where the renderer draws them faster (MRPlanarPictures).
    void setPlanarEnabled(bool on) { mPlanarChosen = on ? 1 : 0; }
    // Around the draw of a main picture with state.picture.mainPlanar: the conversion program
    // and the chroma planes bound (false: not available, the picture is not drawn).
    bool beginPlanar(const MRDrawState& state) { return mPlanar.begin(state.picture.mainTexture); }
    void endPlanar() { mPlanar.end(); }
    // Around the draw of a main picture with state.picture.folded (see MRFilterChain).
    bool beginFolded(bool nearest) { return mChain && mChain->beginFolded(nearest); }
    void endFolded() {
        if (mChain) mChain->endFolded();
    }
    // Plain movie and still pictures through their own 2D textures and program (on, the
    // default) or through the rectangle textures and the fixed-function path like every other
    // picture.
    void setPlainEnabled(bool on) { mPlainEnabled = on; }
    // Whether the clip's picture at state.t goes the plain way once it is in hand: a movie or
    // still with nothing between its decoder and the target (no transition zone, model or
    // container, and no filter but hue, colour controls and posterize, worked out before the
    // upload, or but a blur worked out before it too), drawn texel for pixel into the canvas's
    // target. `filtersAtT`: the clip's filters
    // at state.t, as the caller has them.
    bool drawsPlain(const MRClip& clip, const MRDrawState& state, const _MRFilters& filtersAtT,
                    bool zone, bool inContainer, MRDrawTarget into) const;
    // Around the draw of a main picture with state.picture.mainPlain, of width x height
    // texels at an opacity (false: not available, the picture is not drawn).
    bool beginPlain(float width, float height, float opacity) {
        return mPlain.begin(width, height, opacity);
    }
    void endPlain() { mPlain.end(); }
    // Frees the plain pictures' textures of tracks no longer in the array.
    void forgetTracksOutside(const MRTracksArray* tracks);
    void releaseGPUResources() {
        mPlanar.release();
        mPlain.release();
    }

  private:
    void makeOnePicture(MRDrawState& state);
    void makePlainPicture(MRDrawState& state);
    void uploadFromTrack(MRDrawState& state, bool aux);
    // The top-left width x height of the buffer blurred by `sigma`, width x 4 bytes a row
    // (kept until the next picture is blurred); null when it could not be. `blurKept`: the
    // blur of an earlier draw was taken.
    const uint8_t* blurPicture(const std::shared_ptr<MRFrameBuffer>& buffer, int width, int height,
                               float sigma, bool& blurKept);
    // The main picture with the chain's leading colour steps worked out, `width` x
    // 4 bytes a row; null when the chain leads with none or the picture cannot be coloured.
    // `colouredAhead`: the coloured picture was the one playback's read-ahead made.
    const uint8_t* colourPicture(const MRDrawState& state,
                                 const std::shared_ptr<MRFrameBuffer>& buffer, int width,
                                 int height, bool& colouredAhead);
    void uploadBigStill(MRDrawState& state);
    void bindComposition(MRDrawState& state);

    MRCanvasResources& mResources;
    MRFilterChain* mChain = nullptr;
    MRPlanarPictures mPlanar;
    int mPlanarChosen = -1;  // -1: by the renderer
    mirelo::imaging::CpuBlur mBlur;
    // A picture worked out in memory from a buffer's picture, and what it was made from: a
    // picture still in its buffer (a still, a title, a paused movie's frame) is not worked
    // again.
    struct Worked {
        std::vector<uint8_t> pixels;
        std::weak_ptr<MRFrameBuffer> buffer;
        MRFrameBuffer::Content content;
        int width = 0, height = 0;
        // Whether it was made from the buffer's present picture at this size (the buffer
        // locked).
        bool madeFrom(const std::shared_ptr<MRFrameBuffer>& from, int w, int h) const {
            return from->content().held && buffer.lock() == from && content == from->content() &&
                   width == w && height == h;
        }
        void markMadeFrom(const std::shared_ptr<MRFrameBuffer>& from, int w, int h) {
            buffer = from;
            content = from->content();
            width = w;
            height = h;
        }
    };
    // The last pictures blurred before their upload, one a buffer. At most kKeptBlurs, the
    // least recently used given up.
    struct Blurred : Worked {
        float sigma = 0;
        uint64_t used = 0;
    };
    static constexpr size_t kKeptBlurs = 4;
    std::vector<Blurred> mBlurred;
    uint64_t mBlurUses = 0;
    // The last picture coloured before its upload.
    struct Coloured : Worked {
        mirelo::imaging::ColourSteps steps;
    } mColoured;
    MRPlainPictures mPlain;
    bool mPlainEnabled = true;
};

// Fills the part `width` x `height` (top-left) of a frame buffer into the bound rectangle
// texture through the one upload (gl::uploadToBoundTexture): a 32-bit buffer as A,R,G,B, a
// 16-bit one as 1-5-5-5. `as16Bit` reads a 32-bit buffer's memory as 16-bit pixels `width`
// wide (a screen movie's frame laid over a track buffer). False when there is nothing to
// upload. The buffer is locked while it is read; planes it holds are made pixels first.
bool uploadFrameBufferPart(MRFrameBuffer& buffer, int width, int height, bool as16Bit = false);
