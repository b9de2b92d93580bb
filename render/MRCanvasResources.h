#pragma once
// The GPU resources of the canvas, all in the canvas's one context: the canvas's own drawing
// targets (the view's at its pixel size, the export's at the export size), the six filter slots and
// the composition surface at the movie size, the emulated accumulation buffer, and the pools of
// texture names. Every operation runs with that context current.

#include <array>
#include <vector>

#include "platform/gl/Accumulation.h"
#include "platform/gl/Framebuffer.h"
#include "render/MRCanvasGeometry.h"

class MRCanvasResources {
  public:
    static constexpr int kTexturePoolSize = 10;

    // The camera: the plane z = 0 shows exactly W x H units, origin top left, y down, the eye
    // at z = 500. Loaded on the projection matrix; the model-view matrix is selected after.
    static void loadCanvasProjection(int movieWidth, int movieHeight);
    // The same camera with y running upward, as the composition surface is read back.
    static void loadSurfaceProjection(int movieWidth, int movieHeight);

    // The fixed GL state of the canvas and the title texture pool.
    void setUpOnce();
    bool isSetUp() const { return mSetUp; }

    // The filter slots at the movie size (slots 4 and 5 at half size). A slot that cannot be
    // built is logged once for that size and left out; the draw goes on without it.
    void buildSlots(int movieWidth, int movieHeight);
    bool slotsBuilt() const { return mSlotsBuilt; }
    void cleanUpSlots();                               // freed; rebuilt at the next draw
    const mirelo::gl::Framebuffer& slot(int n) const;  // n >= 5 is slot 5
    // The target of a draw's filtered picture number `counter`: slots 0 to 5, then further
    // half-size targets made on first use and kept with the slots, so every filtered picture
    // of a draw has its own (up to kMaxFilterTargets, after which the extra ones are reused
    // in turn). An invalid target when it cannot be built (logged).
    static constexpr int kMaxFilterTargets = 64;
    const mirelo::gl::Framebuffer& filterSlot(int counter);
    const std::array<GLuint, kTexturePoolSize>& slotTextures() const { return mSlotTextures; }

    // The composition surface at the movie size, with depth.
    void buildSurface(int movieWidth, int movieHeight);
    bool surfaceBuilt() const { return mSurfaceBuilt; }
    void cleanUpSurface();
    const mirelo::gl::Framebuffer& surface() const { return mSurface; }

    // The canvas's own targets, with depth: the view's, and the export's, which exists only
    // while frames are read back for an export. A draw renders into the selected one.
    enum class Target { View, Export };
    void selectTarget(Target which) { mSelected = which; }
    // The selected target at pixelSize; rebuilt when its size changes.
    bool ensureTarget(QSize pixelSize);
    const mirelo::gl::Framebuffer& target() const { return mTargets[index(mSelected)].buffer; }
    const mirelo::gl::Framebuffer& target(Target which) const {
        return mTargets[index(which)].buffer;
    }
    void destroyTarget(Target which);

    mirelo::gl::AccumulationBuffer& accumulation() { return mAccum; }
    const std::array<GLuint, kTexturePoolSize>& titleTextures() const { return mTitleTextures; }

    // Every object above, deleted.
    void destroyAll();

    // The GL names currently held (textures, then framebuffers), for teardown checks.
    std::vector<GLuint> textureNames() const;
    std::vector<GLuint> framebufferNames() const;

  private:
    static size_t index(Target which) { return which == Target::Export ? 1 : 0; }

    struct OwnTarget {
        mirelo::gl::Framebuffer buffer;
        QSize failed;  // a size that could not be built, logged once
    };

    bool mSetUp = false;
    bool mSlotsBuilt = false, mSurfaceBuilt = false;
    QSize mSlotMovie, mSurfaceMovie, mFailedSlotMovie, mFailedSurfaceMovie;
    int mMovieW = 0, mMovieH = 0;
    std::array<mirelo::gl::Framebuffer, MRCanvasGeometry::kSlotCount> mSlots;
    std::vector<mirelo::gl::Framebuffer> mExtraSlots;
    std::array<GLuint, kTexturePoolSize> mSlotTextures{};
    std::array<GLuint, kTexturePoolSize> mTitleTextures{};
    mirelo::gl::Framebuffer mSurface;
    std::array<OwnTarget, 2> mTargets;
    Target mSelected = Target::View;
    mirelo::gl::AccumulationBuffer mAccum;
};
