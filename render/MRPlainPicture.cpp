#include "render/MRPlainPicture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/MRFrameBuffer.h"
#include "platform/gl/GL.h"

namespace {

std::atomic<bool> gOpacityAsGiven{false};

const char* const kVertex =
    "#version 120\n"
    "uniform vec2 texelScale;\n"
    "varying vec2 texel;\n"
    "void main() {\n"
    "    gl_Position = ftransform();\n"
    "    texel = gl_MultiTexCoord0.st * texelScale;\n"
    "}\n";

// The colour is the quad's, one for the whole picture, in a uniform.
const char* const kFragment =
    "#version 120\n"
    "uniform sampler2D picture;\n"
    "uniform vec4 colour;\n"
    "varying vec2 texel;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(picture, texel) * colour;\n"
    "}\n";

}  // namespace

GLuint MRPlainPictures::upload(const MRTrack* track, MRFrameBuffer& buffer, int width, int height,
                               float opacity) {
    if (!track || !ensureProgram()) return 0;
    std::lock_guard lock(buffer.mutex());
    buffer.resolvePlanes();
    if (!buffer.data() || buffer.format() == MRFrameBuffer::Format::RGB555) return 0;
    return upload(track, buffer.data(), size_t(buffer.rowBytes()), std::min(width, buffer.width()),
                  std::min(height, buffer.height()), opacity);
}

GLuint MRPlainPictures::upload(const MRTrack* track, const uint8_t* pixels, size_t rowBytes,
                               int width, int height, float opacity) {
    if (!track || !pixels || width <= 0 || height <= 0 || !ensureProgram()) return 0;
    // Row by row into one run of B, G, R, A pixels, which goes up unconverted.
    const size_t row = size_t(width), rows = size_t(height);
    if (mRows.size() < row * rows) mRows.resize(row * rows);
    uint32_t all = ~0u;
    for (size_t y = 0; y < rows; ++y)
        all &= reversePixelBytes(pixels + y * rowBytes, mRows.data() + y * row, row);
    // A picture with alpha of its own, drawn partly transparent: the fast path's 8-bit product
    // of its alpha and the opacity rounds half levels up where the general path rounds them to
    // even, so it goes the general way.
    if ((all >> 24) != 0xFF && opacity > 0.0f && opacity < 1.0f) return 0;
    mirelo::gl::Texture& texture = mTextures[track];
    const bool fresh = !texture.name();
    texture.bind(GL_TEXTURE_2D);
    // One level, so the texture is complete without mipmaps.
    if (fresh) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (!mirelo::gl::uploadToBoundTexture(GL_TEXTURE_2D, mirelo::gl::PixelLayout::BGRA32,
                                          mRows.data(), width, height, width * 4))
        return 0;
    return texture.name();
}

bool MRPlainPictures::ensureProgram() {
    if (mProgram) return true;
    if (mProgramFailed) return false;
    mProgramFailed = true;  // until it links
    // The sampler's unit is 0 as linked.
    const GLuint program =
        mirelo::gl::makeProgram(kVertex, kFragment, "canvas: the plain picture program");
    if (!program) return false;
    mScaleAt = glGetUniformLocation(program, "texelScale");
    mColourAt = glGetUniformLocation(program, "colour");
    mProgram = program;
    mProgramFailed = false;
    return true;
}

bool MRPlainPictures::begin(float width, float height, float opacity) {
    if (!mProgram || width <= 0 || height <= 0) return false;
    glUseProgram(mProgram);
    glUniform2f(mScaleAt, 1.0f / width, 1.0f / height);
    // Clamped as the fixed-function path clamps the vertex colour, and stored in 8 bits as
    // that path rounds it; a quarter level above, since llvmpipe's scanline path truncates
    // the constant to 8 bits where its general path rounds the product.
    const float alpha = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
    const float level = std::nearbyint(alpha * 255.0f);  // to the even level at a half
    const float given = level >= 255.0f ? 1.0f : (level + 0.25f) / 255.0f;
    glUniform4f(mColourAt, 1.0f, 1.0f, 1.0f, gOpacityAsGiven ? alpha : given);
    return true;
}

void MRPlainPictures::end() {
    glUseProgram(0);
}

void MRPlainPictures::setOpacityAsGiven(bool on) {
    gOpacityAsGiven = on;
}

void MRPlainPictures::release() {
    for (auto& [track, texture] : mTextures) texture.destroy();
    mTextures.clear();
    if (mProgram) glDeleteProgram(mProgram);
    mProgram = 0;
    mProgramFailed = false;
}

uint32_t reversePixelBytes(const uint8_t* from, uint32_t* to, size_t count) {
    size_t i = 0;
    uint32_t all = ~0u;
#if defined(__SSE2__)
    __m128i both = _mm_set1_epi32(-1);
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
        // Swap the 16-bit halves of each pixel, then the bytes of each half.
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
        both = _mm_and_si128(both, v);
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), both);
    all = lanes[0] & lanes[1] & lanes[2] & lanes[3];
#endif
    for (; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, from + 4 * i, 4);
        to[i] = __builtin_bswap32(v);
        all &= to[i];
    }
    return all;
}
