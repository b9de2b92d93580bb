// The track's rectangle textures on Mesa: made in the canvas's context (reached through the
// model's context interface), parameters read back, filled with sub-image uploads of the
// track's frame buffer, deleted with the track.

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <vector>

#include "TrackFixtures.h"
#include "model/MRTextureContext.h"
#include "model/MRTrack.h"
#include "platform/foundation/Log.h"
#include "platform/gl/GL.h"
#include "platform/gl/TextureUpload.h"

namespace {

// The canvas's context as a test has it: one offscreen context for the whole suite.
class TestContext : public MRTextureContext {
  public:
    // The null check makes this return false until the suite has created its context.
    bool makeCurrent() override { return context && context->makeCurrent(surface); }
    // Held by pointer because the static object is constructed before main, while Qt's contexts
    // and offscreen surfaces need a running application. SetUpTestSuite makes them and
    // TearDownTestSuite deletes them.
    QOpenGLContext* context = nullptr;
    QOffscreenSurface* surface = nullptr;
};

class TrackTexture : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ctx.context = new QOpenGLContext;
        ctx.context->setFormat(mirelo::gl::compatibilityFormat());
        ASSERT_TRUE(ctx.context->create());
        ctx.surface = new QOffscreenSurface;
        // Taken from the created context and not from the requested format, since create() may
        // settle on another one and the surface has to be compatible with it.
        ctx.surface->setFormat(ctx.context->format());
        ctx.surface->create();
    }
    static void TearDownTestSuite() {
        // Released first, so that the surface is not deleted while the context is still current on
        // it.
        ctx.context->doneCurrent();
        delete ctx.surface;
        delete ctx.context;
    }
    void SetUp() override {
        ASSERT_TRUE(ctx.makeCurrent());
        MRTextureContext::install(&ctx);
        // The count before the test. TearDown expects the same number again, so a texture a track
        // leaves behind fails the test that made it.
        live = mirelo::gl::liveObjects();
    }
    void TearDown() override {
        MRTextureContext::install(nullptr);
        // A test may end with another context current or none, and glGetError needs one. The
        // tracks of the test body are gone by now, so their deletions are already counted.
        ASSERT_TRUE(ctx.makeCurrent());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(mirelo::gl::liveObjects(), live) << "a texture was not deleted";
    }
    static GLint boundRectangle() {
        // Not a valid texture name, so a query that fails without writing cannot pass for a
        // binding.
        GLint name = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &name);
        return name;
    }

    static TestContext ctx;
    int64_t live = 0;
    fixtures::ScopedPrefs prefs{64, 48, 2};
};

TestContext TrackTexture::ctx;

}  // namespace

TEST_F(TrackTexture, ParametersReadBack) {
    MRTrack track(MRTrackTypeVideo);
    track.vq_generateTexture();
    ASSERT_TRUE(track.vq_textureGenerated());
    const GLuint name = track.vq_textureName();
    ASSERT_NE(name, 0u);
    // Generating leaves the texture bound. The parameter queries below rely on that, as they read
    // whatever is bound to the rectangle target.
    EXPECT_EQ(boundRectangle(), GLint(name));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    struct Param {
        GLenum pname;
        GLint expected;
    };
    const Param params[] = {
        {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
        {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
        {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
        {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
    };
    for (const Param& p : params) {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, p.pname, &value);
        EXPECT_EQ(value, p.expected) << "parameter 0x" << std::hex << p.pname;
    }
    GLint mode = 0;
    // The environment mode belongs to the texture unit and not to the texture object, so it is
    // read without regard to the bound name.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A second call only binds the same texture again.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    track.vq_generateTexture();
    EXPECT_EQ(track.vq_textureName(), name);
    EXPECT_EQ(boundRectangle(), GLint(name));

    // The auxiliary texture is a texture of its own.
    track.vq_generateAuxTexture();
    ASSERT_TRUE(track.vq_auxTextureGenerated());
    EXPECT_NE(track.vq_auxTextureName(), name);
    // The auxiliary texture has taken over the binding, so code that wants the main one afterwards
    // must call vq_generateTexture again.
    EXPECT_EQ(boundRectangle(), GLint(track.vq_auxTextureName()));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TrackTexture, FilledFromTheFrameBufferWithSubImageUploads) {
    MRTrack track(MRTrackTypeVideo);
    auto buffer = track.PBuffer();
    ASSERT_NE(buffer, nullptr);
    auto paint = [&](uint8_t red) {
        for (int y = 0; y < buffer->height(); ++y)
            for (int x = 0; x < buffer->width(); ++x) {
                uint8_t* p = buffer->row(y) + x * 4;
                // Bytes in the order alpha, red, green, blue. Green grows with x up to 63 * 4 =
                // 252 and blue with y up to 47 * 5 = 235, both within a byte, so swapped, shifted
                // or flipped pixels show up in the comparison.
                p[0] = 255, p[1] = red, p[2] = uint8_t(x * 4), p[3] = uint8_t(y * 5);
            }
    };
    const GLenum format = mirelo::gl::uploadFormat(mirelo::gl::PixelLayout::ARGB32);
    const GLenum type = mirelo::gl::uploadType(mirelo::gl::PixelLayout::ARGB32);
    track.vq_generateTexture();
    // Storage once at the buffer's size, then every frame a sub-image upload into it.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, buffer->width(), buffer->height(), 0, format,
                 type, nullptr);
    // Two colours, so that the second pass proves an upload replaces what the first one left in
    // the same storage.
    for (uint8_t red : {10, 200}) {
        paint(red);
        // This just binds the existing texture. A new one would have no storage, and the sub-image
        // upload would raise a GL error.
        track.vq_generateTexture();
        // The row length is counted in pixels, hence the division: 256 bytes / 4 = 64.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, buffer->rowBytes() / 4);
        glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, buffer->width(), buffer->height(), format,
                        type, buffer->data());
        // Unpack state stays with the context, so it is put back for uploads that expect tightly
        // packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        std::vector<uint8_t> back(buffer->byteCount());
        glGetTexImage(GL_TEXTURE_RECTANGLE, 0, format, type, back.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), buffer->data())) << int(red);
    }
}

TEST_F(TrackTexture, DeletionNeedsTheCanvasContext) {
    MRTrack track(MRTrackTypeVideo);
    track.vq_generateTexture();
    track.vq_generateAuxTexture();
    // Kept aside, because the track's own record of the names is cleared by the deletion while
    // glIsTexture still needs them.
    const GLuint name = track.vq_textureName(), aux = track.vq_auxTextureName();

    MRTextureContext::install(nullptr);
    {
        mirelo::LogCapture log;
        // With no context installed the deletion logs and gives up but keeps the name, so a later
        // call can still free the texture.
        track.vq_deleteTexture();
        track.vq_deleteAuxTexture();
        EXPECT_TRUE(log.contains("err: vq_deleteTexture"));
        EXPECT_TRUE(log.contains("err: vq_deleteAuxTexture"));
    }
    EXPECT_TRUE(track.vq_textureGenerated());
    // Uninstalling changes what the model can reach and not what is current, so GL can still be
    // asked here.
    EXPECT_TRUE(glIsTexture(name));

    MRTextureContext::install(&ctx);
    // Another context may be current; the deletion goes to the canvas's.
    ctx.context->doneCurrent();
    track.vq_deleteTexture();
    track.vq_deleteAuxTexture();
    // glIsTexture needs a current context, and none was current before the two deletions.
    ASSERT_TRUE(ctx.makeCurrent());
    EXPECT_FALSE(track.vq_textureGenerated());
    EXPECT_FALSE(track.vq_auxTextureGenerated());
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_FALSE(glIsTexture(aux));
}

TEST_F(TrackTexture, TheTrackTakesItsTexturesAlong) {
    // Declared outside the block so the names can be checked after the track's destructor has run.
    GLuint name = 0, aux = 0;
    {
        MRTrack track(MRTrackTypeVideo);
        track.vq_generateTexture();
        track.vq_generateAuxTexture();
        name = track.vq_textureName();
        aux = track.vq_auxTextureName();
    }
    ASSERT_TRUE(ctx.makeCurrent());
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_FALSE(glIsTexture(aux));
    // A track that never made one makes no GL call on its way out.
    MRTextureContext::install(nullptr);
    // A deletion tried without an installed context would log an error, so an empty log shows that
    // the destructor tried none.
    mirelo::LogCapture log;
    { MRTrack audio(MRTrackTypeAudio); }
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// A context of its own, as a second canvas or a view of another window has it.
struct OtherContext {
    // No sharing is set up, so a texture name from the suite's context means nothing in this one.
    OtherContext() {
        context.setFormat(mirelo::gl::compatibilityFormat());
        created = context.create();
        surface.setFormat(context.format());
        surface.create();
    }
    bool makeCurrent() { return created && context.makeCurrent(&surface); }
    QOpenGLContext context;
    QOffscreenSurface surface;
    bool created = false;
};

}  // namespace

TEST_F(TrackTexture, DeletedInTheMakersContextAndTheCallersIsPutBack) {
    MRTrack track(MRTrackTypeVideo);
    track.vq_generateTexture();
    const GLuint name = track.vq_textureName();
    OtherContext caller;
    ASSERT_TRUE(caller.makeCurrent());
    track.vq_deleteTexture();
    // The deletion switches to the context that made the texture and back again. A caller in the
    // middle of drawing would otherwise go on issuing its calls into the wrong context.
    EXPECT_EQ(QOpenGLContext::currentContext(), &caller.context);
    EXPECT_FALSE(track.vq_textureGenerated());
    ASSERT_TRUE(ctx.makeCurrent());
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TrackTexture, NamesOfAContextGoneAreForgottenNotDeletedElsewhere) {
    MRTrack track(MRTrackTypeVideo);
    track.vq_generateTexture();
    const GLuint name = track.vq_textureName();
    // The maker's textures die with it; the context installed now has textures of its own,
    // one of them with the same number.
    ASSERT_TRUE(ctx.makeCurrent());
    // Stands in for the maker's context going away: the texture is gone while the track still
    // holds its name.
    glDeleteTextures(1, &name);
    OtherContext next;
    ASSERT_TRUE(next.makeCurrent());
    // Asks for name + 1 textures so that the same number should turn up among them; the assertion
    // below checks that it did.
    std::vector<GLuint> own(name + 1);
    glGenTextures(GLsizei(own.size()), own.data());
    // A generated name becomes a texture object when it is first bound, and until then glIsTexture
    // says no.
    for (GLuint n : own) glBindTexture(GL_TEXTURE_RECTANGLE, n);
    ASSERT_TRUE(glIsTexture(name));
    struct NextContext : MRTextureContext {
        OtherContext* other;
        bool makeCurrent() override { return other->makeCurrent(); }
    } installed;
    installed.other = &next;
    MRTextureContext::install(&installed);
    mirelo::LogCapture log;
    // The installed context is not the one that made the texture, so the track drops the name and
    // logs. Deleting by number would hit a texture that belongs to someone else.
    track.vq_deleteTexture();
    EXPECT_FALSE(track.vq_textureGenerated());
    EXPECT_TRUE(log.contains("the context that made texture"));
    ASSERT_TRUE(next.makeCurrent());
    EXPECT_TRUE(glIsTexture(name));  // the other context's texture is untouched
    glDeleteTextures(GLsizei(own.size()), own.data());
    // `installed` and `next` are locals, so the model must stop pointing at them before they go
    // out of scope.
    MRTextureContext::install(&ctx);
    mirelo::gl::detail::countDeleted(1);  // the maker's name, deleted by hand above
}
