// The GL helpers on Mesa: offscreen targets, the emulated accumulation buffer and the uploads
// of our two pixel layouts, checked on pixels read back.

#include <gtest/gtest.h>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <cstring>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/gl/Accumulation.h"
#include "platform/gl/Framebuffer.h"
#include "platform/gl/TextureUpload.h"

using namespace mirelo::gl;

namespace {

// Shares one context between the tests and checks each test for leftovers: SetUp notes how many GL
// objects are alive, and TearDown expects the same number and no pending GL error. Whatever a test
// creates must therefore be gone when it returns.
class GLTest : public testing::Test {
  protected:
    // One context for the whole suite, as a program has: the driver stays loaded until the
    // process ends.
    static void SetUpTestSuite() {
        ctx = new QOpenGLContext;
        // The compatibility profile is needed because drawTexture uses glBegin and the matrix
        // stacks, which a core profile lacks.
        ctx->setFormat(compatibilityFormat());
        ASSERT_TRUE(ctx->create());
        surface = new QOffscreenSurface;
        // Takes the format the context really got, which may differ from the one requested, so
        // that the two fit together in makeCurrent.
        surface->setFormat(ctx->format());
        surface->create();
    }
    static void TearDownTestSuite() {
        // The context lets go of the surface before the surface is deleted.
        ctx->doneCurrent();
        delete surface;
        delete ctx;
    }
    void SetUp() override {
        ASSERT_TRUE(ctx->makeCurrent(surface));
        // A driver may grant another profile than the one asked for; this stops the test before
        // its drawing calls fail in less obvious ways.
        ASSERT_EQ(ctx->format().profile(), QSurfaceFormat::CompatibilityProfile);
        live = liveObjects();
    }
    void TearDown() override {
        EXPECT_FALSE(logErrors("test"));
        EXPECT_EQ(liveObjects(), live) << "a GL object was not deleted";
    }

    // Draws a texture over the whole target.
    void drawTexture(Framebuffer& target, const Texture& texture) {
        target.bind();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With blending off and GL_REPLACE below, the texel reaches the target unchanged, alpha
        // included, so the tests can compare exact values.
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture.name());
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // Rectangle textures are addressed in texels, not from 0 to 1, so the corners use the full
        // width and height.
        float w = float(texture.width()), h = float(texture.height());
        // Texture row 0 (the top row of the picture) at the top of the target.
        glBegin(GL_QUADS);
        // In GL, y = -1 is the bottom edge, so the lower corners get row h and the upper ones row
        // 0.
        glTexCoord2f(0, h);
        glVertex2f(-1, -1);
        glTexCoord2f(w, h);
        glVertex2f(1, -1);
        glTexCoord2f(w, 0);
        glVertex2f(1, 1);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_RECTANGLE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    static inline QOpenGLContext* ctx = nullptr;
    static inline QOffscreenSurface* surface = nullptr;
    int64_t live = 0;
};

TEST_F(GLTest, FramebufferHasItsSizeAndClears) {
    Framebuffer fb;
    ASSERT_TRUE(fb.create("test", 33, 17, Framebuffer::Color::RGBA8, Framebuffer::Depth::Depth24));
    EXPECT_EQ(fb.width(), 33);
    EXPECT_EQ(fb.height(), 17);
    EXPECT_TRUE(isFramebufferName(fb.framebuffer()));
    fb.bind();
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The default framebuffer is bound again by now, so the read has to find its pixels through fb
    // and not through the current binding.
    QImage img = readPixels(fb);
    ASSERT_EQ(img.size(), QSize(33, 17));
    // Pixel (32, 16) is the last one of 33 x 17, so a clear that covered too small an area would
    // show here.
    EXPECT_EQ(img.pixel(32, 16), qRgba(255, 0, 0, 255));
    // Noted before destroy, so that the old names can still be looked up afterwards.
    GLuint tex = fb.texture(), name = fb.framebuffer();
    fb.destroy();
    EXPECT_FALSE(isTextureName(tex));
    EXPECT_FALSE(isFramebufferName(name));
    EXPECT_FALSE(fb.isValid());
}

TEST_F(GLTest, ImpossibleTargetIsLoggedAndKeepsNothing) {
    mirelo::LogCapture log;
    Framebuffer fb;
    EXPECT_FALSE(fb.create("slot 5", 0, 240));
    EXPECT_FALSE(fb.isValid());
    EXPECT_TRUE(log.contains("slot 5"));
    // A width of 1 << 20 is 1048576 texels, which the driver refuses, while the zero width above
    // is impossible in itself.
    EXPECT_FALSE(fb.create("huge", 1 << 20, 4));
    EXPECT_FALSE(fb.isValid());
    // Reading the error here also clears it, so TearDown finds none pending.
    logErrors("expected");  // the oversized texture raises GL_INVALID_VALUE
}

TEST_F(GLTest, UploadsArgb32BytesInMemoryOrder) {
    // Two pixels: opaque red, then half-transparent blue; bytes A, R, G, B.
    const uint8_t px[] = {255, 255, 0, 0, 128, 0, 0, 255, /* padding */ 9, 9};
    Texture tex;
    // Two pixels take 8 bytes and the row length is 10, so the two bytes of 9 must not reach the
    // texture.
    ASSERT_TRUE(tex.upload(PixelLayout::ARGB32, px, 2, 1, 10));
    Framebuffer fb;
    ASSERT_TRUE(fb.create("t", 2, 1));
    drawTexture(fb, tex);
    QImage img = readPixels(fb);
    EXPECT_EQ(img.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qBlue(img.pixel(1, 0)), 255);
    EXPECT_EQ(qRed(img.pixel(1, 0)), 0);
    EXPECT_NEAR(qAlpha(img.pixel(1, 0)), 128, 1);
    tex.destroy();
    fb.destroy();
}

TEST_F(GLTest, OpaqueArgb32IgnoresItsAlphaUntilUploadedWithAlphaAgain) {
    // The same texture filled three times: the alpha byte (0 here) means nothing while the
    // picture is opaque, and counts again once it is not.
    struct Case {
        Alpha alpha;
        int expectedAlpha;
    };
    const uint8_t px[] = {0, 10, 200, 30};
    Texture tex;
    Framebuffer fb;
    ASSERT_TRUE(fb.create("t", 1, 1));
    for (const Case& c :
         {Case{Alpha::Opaque, 255}, Case{Alpha::Keep, 0}, Case{Alpha::Opaque, 255}}) {
        ASSERT_TRUE(tex.upload(PixelLayout::ARGB32, px, 1, 1, 4, c.alpha));
        drawTexture(fb, tex);
        // The colour stays 10, 200, 30 in all three passes, even with alpha 0, so it is not
        // multiplied by alpha. The third pass shows that Keep does not stick to the reused
        // texture.
        EXPECT_EQ(readPixels(fb).pixel(0, 0), qRgba(10, 200, 30, c.expectedAlpha))
            << "uploaded " << (c.alpha == Alpha::Opaque ? "opaque" : "keeping alpha");
    }
    tex.destroy();
    fb.destroy();
}

// Each pixel is a 16-bit word in the processor's own byte order: the top bit is alpha, then five
// bits each of red, green and blue. Opaque red is 0xFC00, green 0x83E0 and blue 0x801F, and a full
// 31 reads back as 255.
TEST_F(GLTest, UploadsRgb555InProcessorOrderRowsTopDown) {
    // 2 x 2: top row red, green; bottom row blue, white. Row length 6 bytes (padding).
    const uint16_t red = 0x8000 | (31 << 10), green = 0x8000 | (31 << 5), blue = 0x8000 | 31;
    const uint16_t white = 0xFFFF;
    // The third word of each row is padding. If the row length were ignored, the bottom row would
    // start at that 0 instead of at blue.
    uint16_t rows[2][3] = {{red, green, 0}, {blue, white, 0}};
    Texture tex;
    ASSERT_TRUE(tex.upload(PixelLayout::ARGB1555, rows, 2, 2, 6));
    Framebuffer fb;
    ASSERT_TRUE(fb.create("t", 2, 2));
    drawTexture(fb, tex);
    QImage img = readPixels(fb);
    EXPECT_EQ(img.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgba(0, 255, 0, 255));
    EXPECT_EQ(img.pixel(0, 1), qRgba(0, 0, 255, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgba(255, 255, 255, 255));

    // A screen image whose top bit carries nothing is uploaded opaque.
    const uint16_t screen[1] = {31 << 10};
    // The word is 0x7C00, red with the top bit clear; uploaded as opaque it still reads back with
    // alpha 255.
    ASSERT_TRUE(tex.upload(PixelLayout::ARGB1555, screen, 1, 1, 2, Alpha::Opaque));
    Framebuffer one;
    ASSERT_TRUE(one.create("t", 1, 1));
    drawTexture(one, tex);
    EXPECT_EQ(readPixels(one).pixel(0, 0), qRgba(255, 0, 0, 255));
    tex.destroy();
    fb.destroy();
    one.destroy();
}

// GL's unpack row length counts whole pixels, so rows of 5 bytes with 4-byte pixels cannot be
// described to it. Row 1 starts at byte 5 and is yellow; read as tightly packed, it would start at
// byte 4 with the padding value 7.
TEST_F(GLTest, OddRowLengthIsUploadedRowByRow) {
    // 1 x 2 ARGB32 with 5-byte rows (not a whole number of pixels).
    const uint8_t px[] = {255, 0, 255, 0, 7, 255, 255, 255, 0, 7};
    Texture tex;
    ASSERT_TRUE(tex.upload(PixelLayout::ARGB32, px, 1, 2, 5));
    Framebuffer fb;
    ASSERT_TRUE(fb.create("t", 1, 2));
    drawTexture(fb, tex);
    QImage img = readPixels(fb);
    EXPECT_EQ(img.pixel(0, 0), qRgba(0, 255, 0, 255));
    EXPECT_EQ(img.pixel(0, 1), qRgba(255, 255, 0, 255));
    tex.destroy();
    fb.destroy();
}

TEST_F(GLTest, RefusesRowsShorterThanThePicture) {
    const uint8_t px[8] = {};
    Texture tex;
    // Two pixels need 8 bytes and the row has 7. The next call has the right length but no data.
    // Both are refused before a texture is made, so the name stays 0.
    EXPECT_FALSE(tex.upload(PixelLayout::ARGB32, px, 2, 1, 7));
    EXPECT_FALSE(tex.upload(PixelLayout::ARGB32, nullptr, 2, 1, 8));
    EXPECT_EQ(tex.name(), 0u);
}

TEST_F(GLTest, AccumulationLoadsAccumulatesAndReturns) {
    Framebuffer red, blue, out;
    // Fills one source with red and one with blue, both with alpha 1, so each expected value below
    // follows from the factors alone.
    for (auto [fb, r, b] : {std::tuple{&red, 1.0f, 0.0f}, std::tuple{&blue, 0.0f, 1.0f}}) {
        ASSERT_TRUE(fb->create("src", 8, 8));
        fb->bind();
        glClearColor(r, 0, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ASSERT_TRUE(out.create("out", 8, 8));
    AccumulationBuffer accum;
    ASSERT_TRUE(accum.ensure(8, 8));

    struct Case {
        const char* name;
        std::vector<std::pair<Framebuffer*, float>> ops;  // first loads, the rest accumulate
        float value;
        QRgb expected;
    };
    // All four channels are scaled, alpha too: 0.25 + 0.5 of red gives 0.75 x 255 = 191 in both
    // red and alpha. In the last case the sums are red 2, blue 2 and alpha 4, and a factor of 0.25
    // brings them to 0.5, 0.5 and 1. The buffer must hold values above 1 for this, as clamping at
    // 1 would give 64 for red.
    const Case cases[] = {
        {"half and half", {{&red, 0.5f}, {&blue, 0.5f}}, 1.0f, qRgba(128, 0, 128, 255)},
        {"three quarters red", {{&red, 0.25f}, {&red, 0.5f}}, 1.0f, qRgba(191, 0, 0, 191)},
        {"sum scaled back",
         {{&red, 1.0f}, {&red, 1.0f}, {&blue, 2.0f}},
         0.25f,
         qRgba(128, 0, 128, 255)},
    };
    for (const Case& c : cases) {
        accum.clear();
        accum.load(*c.ops[0].first, c.ops[0].second);
        for (size_t i = 1; i < c.ops.size(); ++i)
            accum.accumulate(*c.ops[i].first, c.ops[i].second);
        // returnTo is given no target and draws into the bound framebuffer, so out must be bound
        // first. The green fill shows whether the old contents are replaced, since green is
        // expected to be 0 in each case.
        out.bind();
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        accum.returnTo(c.value);
        QRgb p = readPixels(out).pixel(4, 4);
        // A tolerance of 1 allows for rounding, as half of 255 is 127.5.
        EXPECT_NEAR(qRed(p), qRed(c.expected), 1) << c.name;
        EXPECT_NEAR(qGreen(p), qGreen(c.expected), 1) << c.name;
        EXPECT_NEAR(qBlue(p), qBlue(c.expected), 1) << c.name;
        EXPECT_NEAR(qAlpha(p), qAlpha(c.expected), 1) << c.name;
    }
    accum.destroy();
    red.destroy();
    blue.destroy();
    out.destroy();
}

}  // namespace
