#pragma once
// Movie and still pictures drawn the plain way: a clip's 32-bit picture with nothing between
// the decoder and the target (no transition, model or planes, and no filter but hue, colour
// controls and posterize worked out in memory on the picture's way here), drawn texel for pixel
// (unturned, uncropped, in the plane, at its size), goes into a 2D texture of its track's own,
// its bytes turned from A, R, G, B to the driver's B, G, R, A order, and is drawn by a small
// program that multiplies it by the clip's opacity, as the fixed-function path does with the
// quad's colour.
//
// Software rasterisers draw such quads on their fast path: Mesa's llvmpipe runs textured,
// blended rectangles a scanline at a time in 8-bit arithmetic when the program only samples
// 2D textures and multiplies by constants in [0, 1], the texture and the target are in its
// B, G, R, A order and the target has no depth buffer (the compositor binds its target without
// one for sub-frames of plain pictures alone). It does so from the second draw of a program
// on: the first draw with a new program (the first frame after the canvas's context is made)
// goes the general way. Pictures turned or drawn at another size stay on the fixed-function
// path: llvmpipe (22.3) samples them a level or more differently on its fast path. That path
// also gets a colour from the vertices and channels picked out of order wrong, so the program
// takes neither.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/gl/TextureUpload.h"

class MRFrameBuffer;
class MRTrack;

class MRPlainPictures {
  public:
    // Uploads the part `width` x `height` (top-left) of a 32-bit frame buffer into the
    // track's texture and leaves it bound to GL_TEXTURE_2D; its name, or 0 when there is no
    // program, nothing could be uploaded, or the picture has alpha of its own and is drawn at
    // an opacity between 0 and 1 (the caller takes the general path then).
    GLuint upload(const MRTrack* track, MRFrameBuffer& buffer, int width, int height,
                  float opacity);
    // The same for a picture already in memory: `width` x `height` 32-bit A, R, G, B pixels,
    // rows `rowBytes` apart (a picture coloured on its way to the texture).
    GLuint upload(const MRTrack* track, const uint8_t* pixels, size_t rowBytes, int width,
                  int height, float opacity);
    // Around the draw of a plain picture of width x height texels at an opacity, its texture
    // bound on unit 0: the program in use (false: not available, nothing changed).
    bool begin(float width, float height, float opacity);
    void end();
    // Drops the textures of tracks that are gone (`live` says whether a track still is).
    template <class Live>
    void keepOnly(Live live) {
        for (auto it = mTextures.begin(); it != mTextures.end();) {
            if (live(it->first)) {
                ++it;
            } else {
                it->second.destroy();
                it = mTextures.erase(it);
            }
        }
    }
    // Frees the textures and the program (the canvas's context current).
    void release();

    // Tests: the opacity goes to the program as given (off: the level the fixed-function path
    // keeps, see begin()). llvmpipe's fast path then truncates a half level down (0.5 gives
    // alpha 127 where the general path gives 128), which shows that path drew the picture.
    static void setOpacityAsGiven(bool on);

  private:
    bool ensureProgram();

    std::unordered_map<const MRTrack*, mirelo::gl::Texture> mTextures;
    std::vector<uint32_t> mRows;  // the picture in B, G, R, A order, reused
    GLuint mProgram = 0;
    bool mProgramFailed = false;
    GLint mScaleAt = -1, mColourAt = -1;
};

// Copies `count` 32-bit pixels from A, R, G, B byte order to B, G, R, A (each pixel's bytes
// reversed); the AND of the pixels written (alpha in its top byte: 0xFF when all are opaque).
uint32_t reversePixelBytes(const uint8_t* from, uint32_t* to, size_t count);
