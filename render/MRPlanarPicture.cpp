/*
 * Keeps a pair of chroma textures and the conversion constants for each luma texture, and converts
 * to RGB in a fragment program while the caller draws. A picture has to be uploaded under its luma
 * texture's name before begin() can find it; end() follows the draw. The program is built on first
 * need and shared by all pictures. Methods that switch texture units go back to unit 0, where the
 * caller's luma texture is bound.
 */
#include "render/MRPlanarPicture.h"

#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/gl/TextureUpload.h"

namespace {

// Chroma is sampled linearly at the luma sample's place: sample i of a subsampled plane
// covers luma samples 2i and 2i + 1.
const char* const kFragment =
    "#version 120\n"
    "#extension GL_ARB_texture_rectangle : enable\n"
    "uniform sampler2DRect lumaPlane, cbPlane, crPlane;\n"
    "uniform mat3 toRgb;\n"
    "uniform vec3 rgbOffset;\n"
    "uniform vec2 chromaScale;\n"
    "void main() {\n"
    "    vec2 p = gl_TexCoord[0].st;\n"
    "    vec2 c = p * chromaScale;\n"
    "    vec3 yuv = vec3(texture2DRect(lumaPlane, p).r, texture2DRect(cbPlane, c).r,\n"
    "                    texture2DRect(crPlane, c).r);\n"
    "    gl_FragColor = gl_Color * vec4(clamp(toRgb * yuv + rgbOffset, 0.0, 1.0), 1.0);\n"
    "}\n";

// Fills whichever texture is bound on the active unit, so the caller binds first. Rows are tightly
// packed at one byte a sample, hence the plane's width doubles as its row length.
bool uploadPlane(const mirelo::media::PlanarPicture& picture, int i) {
    return mirelo::gl::uploadToBoundTexture(GL_TEXTURE_RECTANGLE, mirelo::gl::PixelLayout::Gray8,
                                            picture.planes[i].data(), picture.planeWidth(i),
                                            picture.planeHeight(i), picture.planeWidth(i));
}

}  // namespace

bool MRPlanarPictures::upload(GLuint lumaTexture, const mirelo::media::PlanarPicture& picture) {
    // Without the program the picture must go as pixels: say so before anything is uploaded.
    if (!lumaTexture || !picture.isValid() || !ensureProgram() || !uploadPlane(picture, 0))
        return false;
    Chroma& chroma = mChroma[lumaTexture];
    // The chroma work happens on unit 1, so the luma binding on unit 0 is left as it was.
    glActiveTexture(GL_TEXTURE1);
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        if (!chroma.texture[i]) {
            glGenTextures(1, &chroma.texture[i]);
            glBindTexture(GL_TEXTURE_RECTANGLE, chroma.texture[i]);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            glBindTexture(GL_TEXTURE_RECTANGLE, chroma.texture[i]);
        }
        // Once one plane fails the later ones are skipped, though their textures are still created
        // and bound.
        ok = ok && uploadPlane(picture, i + 1);
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glActiveTexture(GL_TEXTURE0);
    mirelo::media::planarToRgb(picture.matrix, picture.fullRange, chroma.matrix, chroma.offset);
    // Turns luma texel coordinates into chroma ones: a shift of 1 gives 0.5, so luma 101 reads
    // chroma at 50.5; a shift of 0 gives 1.
    chroma.scaleX = 1.0f / float(1 << picture.chromaShiftX);
    chroma.scaleY = 1.0f / float(1 << picture.chromaShiftY);
    return ok;
}

bool MRPlanarPictures::ensureProgram() {
    if (mProgram) return true;
    if (mProgramFailed) return false;
    // Set ahead of the attempt, so a program that fails to build is not tried again for every
    // picture until release().
    mProgramFailed = true;  // until it links
    const GLuint program = mirelo::gl::makeProgram(nullptr, kFragment, "canvas: the YUV program");
    if (!program) return false;
    // glUniform1i acts on the program in use. The sampler units set here must match those begin()
    // binds.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "lumaPlane"), 0);
    glUniform1i(glGetUniformLocation(program, "cbPlane"), 1);
    glUniform1i(glGetUniformLocation(program, "crPlane"), 2);
    glUseProgram(0);
    mMatrixAt = glGetUniformLocation(program, "toRgb");
    mOffsetAt = glGetUniformLocation(program, "rgbOffset");
    mChromaScaleAt = glGetUniformLocation(program, "chromaScale");
    mProgram = program;
    mProgramFailed = false;
    return true;
}

bool MRPlanarPictures::begin(GLuint lumaTexture) {
    const auto it = mChroma.find(lumaTexture);
    if (it == mChroma.end() || !ensureProgram()) return false;
    const Chroma& chroma = it->second;
    for (int i = 0; i < 2; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_RECTANGLE, chroma.texture[i]);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(mProgram);
    // GL_TRUE transposes: the matrix is stored row by row, while GLSL keeps columns.
    glUniformMatrix3fv(mMatrixAt, 1, GL_TRUE, chroma.matrix);
    glUniform3fv(mOffsetAt, 1, chroma.offset);
    glUniform2f(mChromaScaleAt, chroma.scaleX, chroma.scaleY);
    return true;
}

void MRPlanarPictures::end() {
    glUseProgram(0);
    for (int i = 0; i < 2; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

bool MRPlanarPictures::suits(double picturePixels, double drawnPixels) {
    if (mSuitsRenderer < 0) {
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // A context that gives no renderer name counts as software.
        const bool software =
            !renderer || std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
            std::strstr(renderer, "SwiftShader") || std::strstr(renderer, "Software Rasterizer");
        mSuitsRenderer = software ? 0 : 1;
    }
    // On software, a 1920 x 1080 picture (2,073,600 pixels) qualifies when it covers at most
    // 1,036,800; an 800 x 450 view covers 360,000.
    return mSuitsRenderer == 1 || (drawnPixels > 0 && 2 * drawnPixels <= picturePixels);
}

void MRPlanarPictures::release() {
    for (auto& [luma, chroma] : mChroma) glDeleteTextures(2, chroma.texture);
    mChroma.clear();
    if (mProgram) glDeleteProgram(mProgram);
    mProgram = 0;
    mProgramFailed = false;
    // The next context may have another renderer, so it is asked again.
    mSuitsRenderer = -1;
}
