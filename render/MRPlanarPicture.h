#pragma once
// Movie pictures drawn from their Y, Cb, Cr planes: the three planes are uploaded as
// single-sample rectangle textures (a third of the bytes of 32-bit pixels for 4:2:0) and a
// fragment program converts them while the quad is drawn under the fixed-function path, so
// the picture is modulated by the vertex colour exactly as a 32-bit picture is.
//
// Which pictures go this way: a movie clip's main picture drawn plainly by the compositor
// (no filter chain, no transition zone or transition clip, no 3D model), from a track buffer
// whose decoder gave 8-bit planar YUV. Everything else — stills, screen movies, pictures
// with alpha, filtered pictures, readers of the pixels on the processor — takes the 32-bit
// A,R,G,B pixels, which the buffer makes from its planes on demand (MRFrameBuffer).
//
// On a software rasteriser the three texture reads cost more, a drawn pixel, than the
// processor's conversion and the larger upload save, a picture pixel, as long as the picture
// is drawn at about its size (measured: about 0.6x the frame rate with four full-HD layers on
// a full-HD view). Drawn smaller, as in a monitor window smaller than the movie, the reads
// shrink with the drawn area while the conversion and upload stay those of the whole picture:
// with four full-HD layers on an 800 x 450 view, planes play about 1.5x faster. So there
// pictures go as planes only when drawn at no more than half their pixels.

#include <unordered_map>

#include "platform/gl/GL.h"
#include "platform/media/PlanarPicture.h"

class MRPlanarPictures {
  public:
    // Fills the luma texture (bound to GL_TEXTURE_RECTANGLE on texture unit 0) and the chroma
    // textures kept for it from the picture. False when the picture cannot be drawn this way
    // (no conversion program, or nothing could be uploaded).
    bool upload(GLuint lumaTexture, const mirelo::media::PlanarPicture& picture);
    // Binds the chroma textures of the luma texture on units 1 and 2 and the conversion
    // program; the luma texture stays the caller's to bind on unit 0. False (nothing bound)
    // when the program is not available.
    bool begin(GLuint lumaTexture);
    void end();
    // Frees the textures and the program (the canvas's context current).
    void release();
    // Whether the current context's renderer draws a picture of `picturePixels` covering
    // `drawnPixels` of the target faster from planes than from 32-bit pixels: always on a
    // graphics processor, on a software rasteriser only for a picture drawn at no more than
    // half its pixels. The renderer is asked of the context once.
    bool suits(double picturePixels, double drawnPixels);

  private:
    struct Chroma {
        GLuint texture[2] = {0, 0};
        float matrix[9] = {};
        float offset[3] = {};
        float scaleX = 1, scaleY = 1;
    };
    bool ensureProgram();

    std::unordered_map<GLuint, Chroma> mChroma;  // by luma texture
    GLuint mProgram = 0;
    bool mProgramFailed = false;
    int mSuitsRenderer = -1;  // not asked yet
    GLint mMatrixAt = -1, mOffsetAt = -1, mChromaScaleAt = -1;
};
