/*
 * Loads a 3D model from a text file, turns it into vertex arrays once, and draws those arrays with
 * a clip's current picture on them. initWithPath reads the text and runs buildArrays, which parts
 * faces with texture coordinates of their own from those without. For a clip, drawClipModel works
 * out placement and picture size, sets texture, colour and matrices, then calls
 * drawInOpenGLViewWithOpacity, which relies on that state. Drawing needs a current OpenGL context;
 * loading does not.
 */
#include "render/MR3DModel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/MRClip.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "render/MRClipGeometry.h"
#include "render/MRDrawState.h"

namespace fs = std::filesystem;

namespace {

// The outline's colour.
constexpr float kOutline[3] = {215.0f / 255.0f, 38.0f / 255.0f, 135.0f / 255.0f};

bool fileIsThere(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The whole file, or nothing when it is not a readable file.
std::optional<std::string> readText(const std::string& path) {
    if (path.empty() || !fileIsThere(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail state on `text`, not on `in`, so it comes back as empty text
    // rather than as nothing.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

void append(std::vector<float>& to, const float* values, size_t n) {
    to.insert(to.end(), values, values + n);
}

}  // namespace

MR3DModel::MR3DModel(std::string path) : mPath(std::move(path)) {}

std::shared_ptr<MR3DModel> MR3DModel::initWithPath(const std::string& path) {
    std::shared_ptr<MR3DModel> model(new MR3DModel(path));
    model->mModelDesc = readText(path);
    if (!model->mModelDesc) {
        mirelo::logf("3D model \"%s\": the file cannot be read", path.c_str());
        // Still a model, not null, but with no description: the draw method returns early for it.
        return model;
    }
    model->mObj = MRReadObj(*model->mModelDesc);
    const MRObjModel& obj = model->mObj;
    if (obj.badLines || obj.badFaces) {
        mirelo::logf("3D model \"%s\": %zu unreadable lines, %zu faces left out", path.c_str(),
                     obj.badLines, obj.badFaces);
        for (const std::string& problem : obj.problems)
            mirelo::logf("3D model \"%s\": %s", path.c_str(), problem.c_str());
    }
    model->buildArrays();
    return model;
}

void MR3DModel::registerWithClips() {
    MRClip::setModelFactory([](const std::string& path) { return initWithPath(path); });
}

void MR3DModel::buildArrays() {
    static constexpr float kFacing[3] = {0, 0, 1};  // for corners without a normal
    const MRObjModel& m = mObj;
    for (const MRObjFace& face : m.faces) {
        const MRObjCorner* c = &m.corners[face.first];
        // One corner without a texture coordinate sends the whole face to mFlat, where coordinates
        // are generated while drawing, so that mTextured keeps exactly one coordinate pair per
        // position.
        const bool textured =
            std::all_of(c, c + face.count, [](const MRObjCorner& k) { return k.vt != kMRObjNone; });
        Triangles& to = textured ? mTextured : mFlat;
        // A fan, as a convex polygon is filled.
        for (uint32_t i = 1; i + 1 < face.count; ++i) {
            // Five corners give (0,1,2), (0,2,3) and (0,3,4): nine vertices. A face of fewer than
            // three corners adds no triangle.
            for (const MRObjCorner& k : {c[0], c[i], c[i + 1]}) {
                append(to.positions, m.vertices[k.v].data(), 3);
                append(to.normals, k.vn != kMRObjNone ? m.normals[k.vn].data() : kFacing, 3);
                if (textured) append(to.texCoords, m.texCoords[k.vt].data(), 2);
            }
        }
        // The outline keeps the polygon's own edges, without the fan's diagonals; the modulo
        // closes the loop, for five corners with 4 to 0.
        for (uint32_t i = 0; i < face.count; ++i) {
            append(mEdges, m.vertices[c[i].v].data(), 3);
            append(mEdges, m.vertices[c[(i + 1) % face.count].v].data(), 3);
        }
    }
}

void MR3DModel::drawInOpenGLViewWithOpacity(float /*opacity*/, bool wireframe,
                                            const MRModelPicture& picture) const {
    // Asks the disk at each draw, so a model whose file is removed stops showing although its
    // arrays are still in memory.
    if (mPath.empty() || !mModelDesc || !fileIsThere(mPath)) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);  // the arrays below live in client memory
    glEnableClientState(GL_VERTEX_ARRAY);
    if (wireframe) {
        // Remembered so that the caller gets its texture state back; the colour is not restored
        // and stays the outline's.
        const GLboolean texturing = glIsEnabled(GL_TEXTURE_RECTANGLE);
        glDisable(GL_TEXTURE_RECTANGLE);
        glColor4f(kOutline[0], kOutline[1], kOutline[2], 1.0f);
        glLineWidth(2.0f);
        glVertexPointer(3, GL_FLOAT, 0, mEdges.data());
        glDrawArrays(GL_LINES, 0, GLsizei(mEdges.size() / 3));
        glLineWidth(1.0f);
        if (texturing) glEnable(GL_TEXTURE_RECTANGLE);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    // Texture coordinates are fractions of the picture; the texture matrix takes them to texels.
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    // Rectangle textures are addressed in texels: for a 640 x 480 picture the fraction (0.5, 0.5)
    // becomes (320, 240). The matrix works on generated coordinates too, so both groups of
    // triangles share it.
    glScalef(picture.width, picture.height, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnableClientState(GL_NORMAL_ARRAY);
    if (mTextured.count()) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, mTextured.positions.data());
        glNormalPointer(GL_FLOAT, 0, mTextured.normals.data());
        glTexCoordPointer(2, GL_FLOAT, 0, mTextured.texCoords.data());
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(mTextured.count()));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    if (mFlat.count()) {
        // Object-linear generation takes the model's own x, y, z before the modelview matrix, so
        // the picture sticks to the model when it is moved or scaled.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_S, GL_OBJECT_PLANE, picture.planeU.data());
        glTexGenfv(GL_T, GL_OBJECT_PLANE, picture.planeV.data());
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glVertexPointer(3, GL_FLOAT, 0, mFlat.positions.data());
        glNormalPointer(GL_FLOAT, 0, mFlat.normals.data());
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(mFlat.count()));
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Normals ride along; the model is never lit.
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
}

// --- the model pass ---

MRModelPlacement modelPlacement(_MRSize size, int32_t scale3DPercent) {
    // An empty size gives a zero unit, which callers test before dividing or drawing.
    if (size.width <= 0 || size.height <= 0) return {};
    return {float(size.width) / 2.0f, float(size.height) / 2.0f,
            float(std::min(size.width, size.height)), float(scale3DPercent) / 100.0f};
}

// For a 640 x 480 clip planeU is {0.75, 0, 0, 0.5}: x = 0.5 gives 0.875, texel 560 of 640, and the
// same x lies at 320 + 0.5 * 480 = 560 in the clip. The clip's model scale stays out, as the
// planes act on unscaled coordinates.
MRModelPicture flatModelPicture(_MRSize size, float textureWidth, float textureHeight) {
    MRModelPicture picture{textureWidth, textureHeight, {}, {}};
    const MRModelPlacement at = modelPlacement(size, 100);
    if (at.unit == 0) return picture;
    // The point x of the model lies at originX + x * unit of the clip's width.
    picture.planeU = {at.unit / float(size.width), 0, 0, 0.5f};
    picture.planeV = {0, at.unit / float(size.height), 0, 0.5f};
    return picture;
}

bool showsModel(const MRClip& clip) {
    switch (clip.type()) {
        case MRClipTypeVideo:
        case MRClipTypeStill:
        case MRClipTypeScreenMovie:
        case MRClipTypeComposition:
            return true;
        case MRClipTypeBigStill:
            return !clip.isTitleEditorInUse();
        default:
            return false;
    }
}

void drawClipModel(const MRDrawState& state) {
    const MRClip& clip = *state.clip;
    const std::shared_ptr<MR3DModel>& model = clip.model();
    if (!model || !showsModel(clip)) return;
    const MRModelPlacement at = modelPlacement(clip.size(state.t), clip.scale3DModel(state.t));
    if (at.unit == 0) return;

    // The picture the visit made: the outgoing clip of a transition zone shows its tail.
    const MRPictureState& p = state.picture;
    const bool aux = state.trackZone && state.outgoing;
    float tw = float(aux ? p.auxWidth : p.mainWidth), th = float(aux ? p.auxHeight : p.mainHeight);
    // Later cases win: a composition takes the movie's size, and a filtered picture then replaces
    // either with its fitted size, cut to whole pixels.
    if (clip.type() == MRClipTypeComposition) {
        tw = float(state.movieWidth);
        th = float(state.movieHeight);
    }
    if (p.filtered) {
        const _MRFloatSize f = aux ? p.auxFittedSize : p.fittedSize;
        tw = float(uint32_t(f.width));
        th = float(uint32_t(f.height));
    }
    if (aux ? p.hasAux : p.hasMain) {
        glEnable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, aux ? p.auxTexture : p.mainTexture);
    } else {
        glDisable(GL_TEXTURE_RECTANGLE);  // no picture: a plain model rather than a stale one
    }

    const float opacity = clip.opacity(state.t);
    // The draw method ignores its opacity argument, so this colour is what carries it. OpenGL's
    // default clamping brings the 3.0 down to 1.0.
    glColor4f(3.0f, 3.0f, 3.0f, opacity);
    // A clip of a zone track has no transform of its own in the visit; its model still stands
    // in the clip's place, as its picture does.
    const bool ownTransform = state.trackZone;
    // Counted on to push a matrix, which the last pop of this function removes under the same
    // condition.
    if (ownTransform) MRClipGeometry::applyClipTransform(clip, state);
    glPushMatrix();
    glTranslatef(at.originX, at.originY, 0.0f);
    glScalef(at.unit * at.scale, at.unit * at.scale, at.unit * at.scale);
    const MRModelPicture picture = flatModelPicture(clip.size(state.t), tw, th);
    model->drawInOpenGLViewWithOpacity(opacity, false, picture);
    // Comes after the fill, because the outline pass overwrites the colour set above.
    if (state.wireframe && clip.isSelected())
        model->drawInOpenGLViewWithOpacity(1.0f, true, picture);
    glPopMatrix();
    if (ownTransform) glPopMatrix();
}
