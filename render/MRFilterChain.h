#pragma once
// The filter chain of clip pictures: masks, colour filters, sharpening or blur, keying and
// special effects, run on the GPU by the imaging layer. The picture phase hands it the plain
// picture of a visit (a rectangle texture of straight-alpha colour); the chain draws the
// filtered picture into a filter slot of its own for this draw, fitted to the slot, and leaves
// that slot's texture as the visit's picture.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/MRTypes.h"
#include "platform/gl/TextureUpload.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Renderer.h"
#include "render/MRClipPicture.h"

// Which steps a picture goes through, and their values, in the order they run: mask, hue,
// colour controls, sharpen or blur, keying, effect.
struct MRFilterPlan {
    enum class Sharpen { None, Unsharp, Blur };
    bool mask = false;
    bool hue = false;
    float hueAngle = 0;  // radians
    bool colourControls = false;
    float saturation = 1, brightness = 0, contrast = 1;
    Sharpen sharpen = Sharpen::None;
    float sharpenIntensity = 0;  // the unsharp mask's
    float sharpenRadius = 0;
    bool keying = false;
    float keyThreshold = 0;
    std::array<float, 4> keyColour{};
    const char* effect = nullptr;  // the effect's filter name, or none
    float effectIntensity = 0;     // edges only

    // The plan for a clip with its filters at the draw time.
    static MRFilterPlan forClip(const MRClip& clip, const _MRFilters& filters);
    // Whether every step is point-wise (hue, colour controls, keying, posterize), so the
    // steps can run within the draw of the picture itself.
    bool pointWise() const;
    // Whether the values call for the chain at all (before the imaging layer is asked).
    static bool wanted(const MRClip& clip, const _MRFilters& filters);
    // The named filters the plan runs, in order (the fit and the draw aside).
    std::vector<std::string> filterNames() const;
};

// The size a picture of `picture` is drawn at in the target of the draw's filtered picture
// number `counter`: shrunk to the fit limit with its aspect kept, never enlarged. The limit is
// W x H for the first four pictures of a draw, W/2 x H/2 (whole pixels) from the fifth.
_MRFloatSize MRFitToFilterSlot(_MRFloatSize picture, int32_t counter, int movieWidth,
                               int movieHeight);

class MRImagingFilterChain : public MRFilterChain {
  public:
    MRImagingFilterChain();
    bool needsFilterChain(const MRClip& clip, const _MRFilters& filtersAtT) const override;
    bool keepsOpacity(const MRClip& clip, const _MRFilters& filtersAtT) const override;
    void runFilterChain(MRDrawState& state, MRCanvasResources& resources) override;
    bool beginFolded(bool nearest) override;
    void endFolded() override;
    void releaseGPUResources() override;
    // Point-wise filters within the draw of the picture, or hue and colour controls worked out
    // before the upload (on, the default), or each through the filter slot like every other
    // filter (off; the picture the folded draw is held to).
    void setFoldingEnabled(bool on) { mFolding = on; }
    // A movie's, still's or title's leading blur worked out before the upload (on, the
    // default) or, like every other picture's, through the renderer's passes (off).
    void setBlurBeforeUploadEnabled(bool on) { mBlurBeforeUpload = on; }
    float blurBeforeUpload(const MRDrawState& state, _MRFloatSize size) const override;
    // A movie's or still's leading hue and colour controls, and a posterize right after them,
    // worked out before the upload (on, the default, with folding on) or,
    // like every other picture's, in the draw (off).
    void setColourBeforeUploadEnabled(bool on) { mColourBeforeUpload = on; }
    mirelo::imaging::ColourSteps colourBeforeUpload(const MRDrawState& state,
                                                    bool opaque) const override;
    std::shared_ptr<mirelo::media::PictureWork> colourAhead(const MRClip& clip,
                                                            double t) const override;
    bool coloursWholeBeforeUpload(const MRClip& clip, const _MRFilters& filtersAtT) const override;
    bool blursWholeBeforeUpload(const MRClip& clip, const _MRFilters& filtersAtT) const override;
    // Folded programs built so far (new values build none).
    size_t foldedProgramCount() const { return mFoldedPrograms.size(); }
    // Programs the filters' passes have built so far.
    size_t passProgramCount() const { return mRenderer.programCount(); }

  private:
    // The program drawing a picture through a folded plan: one per combination of steps and
    // way of sampling, built when a picture first needs it; the values are uniforms.
    struct FoldedProgram {
        GLuint program = 0;
        GLint size = -1, hue = -1, controls = -1, keyColour = -1, key = -1, levels = -1;
    };
    const FoldedProgram* foldedProgram(const MRFilterPlan& plan, bool nearest);
    bool fold(MRDrawState& state, const MRFilterPlan& plan, const mirelo::gl::Framebuffer& slot,
              _MRFloatSize size);

    // The mask picture of a file, decoded once and kept while the file is unchanged; null
    // when it cannot be read (logged once for that state of the file).
    mirelo::imaging::Image maskImage(const std::string& path);
    mirelo::imaging::Image apply(const MRFilterPlan& plan, mirelo::imaging::Image picture,
                                 const std::string& maskPath);

    struct Mask {
        int64_t modified = -1, size = -1;
        mirelo::gl::Texture texture;
        bool readable = false;
    };
    mirelo::imaging::Renderer mRenderer;
    std::map<std::string, Mask> mMasks;
    bool mFolding = true;
    bool mBlurBeforeUpload = true;
    bool mColourBeforeUpload = true;
    // What the read-ahead colours into, handed from picture to picture.
    std::shared_ptr<MRColouredAhead::Stores> mColouredStores =
        std::make_shared<MRColouredAhead::Stores>();
    std::map<int, FoldedProgram> mFoldedPrograms;  // by steps and sampling
    std::map<int, bool> mFoldedFailed;             // combinations whose program did not build
    // The plan of the picture folded last, drawn right after its visit made it, and the size
    // of the picture and of the slot it would have been drawn into.
    MRFilterPlan mFoldedPlan;
    float mFoldedSize[4] = {};
    const FoldedProgram* mBoundFolded = nullptr;
};
