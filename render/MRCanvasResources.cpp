/*
 * Builds the canvas's GL objects on demand and builds them anew when the size asked for changes. A
 * build call returns at once if the size matches; otherwise it frees the old objects before
 * creating others. A size that failed is remembered, so it is not tried again on each draw.
 * buildSlots has to run before filterSlot, whose extra targets take their size from the slots, and
 * selectTarget decides which target ensureTarget works on.
 */
#include "render/MRCanvasResources.h"

#include <string>

#include "platform/foundation/Log.h"

using mirelo::gl::Framebuffer;

namespace {

void genNames(std::array<GLuint, MRCanvasResources::kTexturePoolSize>& names) {
    glGenTextures(GLsizei(names.size()), names.data());
    mirelo::gl::detail::countCreated(int(names.size()));
}

void deleteNames(std::array<GLuint, MRCanvasResources::kTexturePoolSize>& names) {
    // glGenTextures never returns 0, so a zero first entry means an empty pool. Clearing the names
    // below makes a second call do nothing.
    if (names[0] == 0) return;
    glDeleteTextures(GLsizei(names.size()), names.data());
    mirelo::gl::detail::countDeleted(int(names.size()));
    names.fill(0);
}

// The near plane lies 10 from the eye and the picture plane 500, so extents grow fifty times
// between them: a width of 1920 gives 19.2 either side at the near plane and 960 at z = 0.
// Exchanging bottom and top turns y over. With the far plane at 1000, z from 490 down to -500
// stays visible.
void frustumAndCamera(int w, int h, bool yDown) {
    const double W = w, H = h;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (yDown)
        glFrustum(-W / 100, W / 100, H / 100, -H / 100, 10, 1000);
    else
        glFrustum(-W / 100, W / 100, -H / 100, H / 100, 10, 1000);
    // The camera goes into the projection matrix, which leaves the model-view matrix free for clip
    // transforms; that one is not reset here.
    mirelo::gl::lookAt(W / 2, H / 2, 500, W / 2, H / 2, 0, 0, 1, 0);
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace

void MRCanvasResources::loadCanvasProjection(int w, int h) {
    frustumAndCamera(w, h, true);
}
void MRCanvasResources::loadSurfaceProjection(int w, int h) {
    frustumAndCamera(w, h, false);
}

void MRCanvasResources::setUpOnce() {
    if (mSetUp) return;
    glClearColor(0, 0, 0, 0);
    mAccum.setClearValue(0, 0, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // Equal depth passes, so of two pictures in the same plane the later one covers the earlier.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    // "Over": colour weighted by the source's alpha, and alpha as coverage (one plus what the
    // source leaves of the destination), so a surface or an exported frame holds the alpha a
    // viewer sees rather than its square.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    genNames(mTitleTextures);
    mSetUp = true;
}

void MRCanvasResources::buildSlots(int w, int h) {
    const QSize movie(w, h);
    if (mSlotsBuilt && mSlotMovie == movie) return;
    // Freed first, because genNames would overwrite the old names and their textures could no
    // longer be deleted.
    cleanUpSlots();
    genNames(mSlotTextures);
    mSlotMovie = movie;
    mSlotsBuilt = true;
    // A size whose slots could not be built was logged once; later draws go on without them.
    if (mFailedSlotMovie == movie) return;
    for (int n = 0; n < MRCanvasGeometry::kSlotCount; ++n) {
        QSize s = MRCanvasGeometry::slotSize(n, w, h);
        if (!mSlots[n].create("filter slot " + std::to_string(n), s.width(), s.height()))
            mFailedSlotMovie = movie;
    }
}

// With six fixed slots there are 58 extras: counter 6 takes extra 0, counter 63 extra 57, and
// counter 64 wraps round to extra 0. Adding an extra can move the others in the vector, so a
// reference to one must not be kept across a later call that adds more.
const Framebuffer& MRCanvasResources::filterSlot(int counter) {
    if (counter < MRCanvasGeometry::kSlotCount) return slot(counter);
    const int extras = kMaxFilterTargets - MRCanvasGeometry::kSlotCount;
    const size_t i = size_t((counter - MRCanvasGeometry::kSlotCount) % extras);
    while (mExtraSlots.size() <= i) {
        Framebuffer fb;
        // Built like slot 5 (same size); a failure leaves it invalid and is logged by create.
        if (mSlotsBuilt && mFailedSlotMovie != mSlotMovie) {
            const QSize s = MRCanvasGeometry::slotSize(MRCanvasGeometry::kSlotCount - 1,
                                                       mSlotMovie.width(), mSlotMovie.height());
            fb.create("filter slot " + std::to_string(counter), s.width(), s.height());
        }
        mExtraSlots.push_back(std::move(fb));
    }
    return mExtraSlots[i];
}

void MRCanvasResources::cleanUpSlots() {
    if (!mSlotsBuilt) return;
    for (auto& s : mSlots) s.destroy();
    for (auto& s : mExtraSlots) s.destroy();
    mExtraSlots.clear();
    deleteNames(mSlotTextures);
    mSlotsBuilt = false;
}

const Framebuffer& MRCanvasResources::slot(int n) const {
    if (n < 0) n = 0;
    if (n >= MRCanvasGeometry::kSlotCount) n = MRCanvasGeometry::kSlotCount - 1;
    return mSlots[n];
}

void MRCanvasResources::buildSurface(int w, int h) {
    const QSize movie(w, h);
    if (mSurfaceBuilt && mSurfaceMovie == movie) return;
    cleanUpSurface();
    mSurfaceMovie = movie;
    // Set even when creation fails below, so surfaceBuilt means this size was dealt with, not that
    // the surface is valid.
    mSurfaceBuilt = true;
    if (mFailedSurfaceMovie == movie) return;  // already logged for this size
    if (!mSurface.create("composition surface", w, h, Framebuffer::Color::RGBA8,
                         Framebuffer::Depth::Depth24))
        mFailedSurfaceMovie = movie;
}

void MRCanvasResources::cleanUpSurface() {
    mSurface.destroy();
    mSurfaceBuilt = false;
}

bool MRCanvasResources::ensureTarget(QSize pixelSize) {
    OwnTarget& own = mTargets[index(mSelected)];
    Framebuffer& fb = own.buffer;
    if (fb.isValid() && fb.width() == pixelSize.width() && fb.height() == pixelSize.height())
        return true;
    // Destroyed before the failed size is checked, so a refused size never leaves a target of the
    // old size in place.
    fb.destroy();
    if (own.failed == pixelSize) return false;
    const bool view = mSelected == Target::View;
    const char* label = view ? "canvas target" : "export target";
    // The view's frames are drawn into the 2D texture and the colour order a software
    // rasteriser composes plain pictures fastest into (see MRPlainPictures); the export's
    // stay those its read-back expects.
    if (!fb.create(label, pixelSize.width(), pixelSize.height(),
                   view ? Framebuffer::Color::BGRA8 : Framebuffer::Color::RGBA8,
                   Framebuffer::Depth::Depth24, view ? GL_TEXTURE_2D : GL_TEXTURE_RECTANGLE)) {
        own.failed = pixelSize;
        return false;
    }
    // A success forgets the earlier failure: if size A failed and B then worked, a return to A is
    // tried again.
    own.failed = QSize();
    return true;
}

void MRCanvasResources::destroyTarget(Target which) {
    mTargets[index(which)].buffer.destroy();
}

void MRCanvasResources::destroyAll() {
    cleanUpSlots();
    cleanUpSurface();
    deleteNames(mTitleTextures);
    for (OwnTarget& own : mTargets) own.buffer.destroy();
    mAccum.destroy();
    mSetUp = false;
}

// Zero is never a generated name, so it marks an object not held and is left out.
std::vector<GLuint> MRCanvasResources::textureNames() const {
    std::vector<GLuint> names;
    for (GLuint n : mTitleTextures)
        if (n) names.push_back(n);
    for (GLuint n : mSlotTextures)
        if (n) names.push_back(n);
    for (const auto& s : mSlots)
        if (s.texture()) names.push_back(s.texture());
    for (const auto& s : mExtraSlots)
        if (s.texture()) names.push_back(s.texture());
    for (const Framebuffer* f :
         {&mSurface, &mTargets[0].buffer, &mTargets[1].buffer, &mAccum.target()})
        if (f->texture()) names.push_back(f->texture());
    return names;
}

std::vector<GLuint> MRCanvasResources::framebufferNames() const {
    std::vector<GLuint> names;
    for (const auto& s : mSlots)
        if (s.framebuffer()) names.push_back(s.framebuffer());
    for (const auto& s : mExtraSlots)
        if (s.framebuffer()) names.push_back(s.framebuffer());
    for (const Framebuffer* f :
         {&mSurface, &mTargets[0].buffer, &mTargets[1].buffer, &mAccum.target()})
        if (f->framebuffer()) names.push_back(f->framebuffer());
    return names;
}
