// Clips with 3D models drawn by the canvas on Mesa: a cube painted with a clip's picture, its
// size and 3D scale, the outline of the selected clip in wireframe mode, a composition clip's
// model, a model whose file has gone; the placement arithmetic on its own.

#include <gtest/gtest.h>
#include <QApplication>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Log.h"
#include "render/MR3DModel.h"
#include "render/MRCanvas.h"
#include "tests/render/CompositorFixtures.h"

using namespace compositor;

namespace {

constexpr int kW = 160, kH = 120;
constexpr QRgb kBlack = qRgba(0, 0, 0, 0);

// A unit cube about the origin, the whole picture on every face (v runs down the picture).
const char* kCube =
    "v -0.5 -0.5 0.5\nv -0.5 0.5 0.5\nv 0.5 0.5 0.5\nv 0.5 -0.5 0.5\n"
    "v -0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\nv 0.5 0.5 -0.5\nv 0.5 -0.5 -0.5\n"
    "vt 0 0\nvt 0 1\nvt 1 1\nvt 1 0\n"
    "f 1/1 2/2 3/3 4/4\nf 8/1 7/2 6/3 5/4\nf 5/1 6/2 2/3 1/4\n"
    "f 4/1 3/2 7/3 8/4\nf 5/1 1/2 4/3 8/4\nf 2/1 6/2 7/3 3/4\n";
// The same cube with plain indices: the picture lies flat on it.
const char* kPlainCube =
    "v -0.5 -0.5 0.5\nv -0.5 0.5 0.5\nv 0.5 0.5 0.5\nv 0.5 -0.5 0.5\n"
    "v -0.5 -0.5 -0.5\nv -0.5 0.5 -0.5\nv 0.5 0.5 -0.5\nv 0.5 -0.5 -0.5\n"
    "f 1 2 3 4\nf 8 7 6 5\nf 5 6 2 1\nf 4 3 7 8\nf 5 1 4 8\nf 2 6 7 3\n";

::testing::AssertionResult near(QRgb got, QRgb want, int tol = 8) {
    return compositor::colourNear(got, want, tol);
}

// Pixels in the outline's colour.
int outlinePixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) > 80 && qBlue(p) < 200) ++n;
        }
    return n;
}

class ModelTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        quarterMovie = dir.filePath("quarters.mov").toStdString();
        ASSERT_TRUE(writeMovie(quarterMovie, 64, 48, 10,
                               [](int x, int y) { return quarters(x, y, 64, 48); }));
        canvas = std::make_unique<MRCanvas>();  // lets clips open their models
        canvas->resize(kW, kH);
        tracks = std::make_shared<MRTracksArray>();
        for (int i = 0; i < 2; ++i) tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
        tracks->push_back(MRTrack::initWithType(MRTrackTypeAudio));
        canvas->p_setTracksArray(tracks);
    }
    void TearDown() override {
        canvas.reset();
        tracks.reset();
    }

    std::string model(const std::string& name, const std::string& text) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The quarters picture as an 80 x 80 clip centred in the frame, with the model given.
    std::shared_ptr<MRClip> centredClip(const std::string& modelPath) {
        auto clip = movieClip(quarterMovie, 0, 1, {40, 20, 0}, {80, 80});
        if (!modelPath.empty()) clip->setModelWithPath(modelPath);
        return clip;
    }
    MRTrack& track(size_t i) { return *(*tracks)[i]; }
    void clearTrack(size_t i) {
        while (track(i).clipCount() > 0) track(i).removeClipAtIndex(0);
    }

    QImage drawAt(double t) { return scrubAndDraw(*canvas, *tracks, t, primed); }

    Services services;
    mirelo::LogCapture log;
    QTemporaryDir dir;
    std::string quarterMovie;
    std::unique_ptr<MRCanvas> canvas;
    std::shared_ptr<MRTracksArray> tracks;
    bool primed = false;
};

TEST(ModelPlacement, OriginUnitAndScale) {
    struct Case {
        _MRSize size;
        int32_t scale;
        MRModelPlacement want;
    };
    const Case cases[] = {
        {{640, 360}, 100, {320, 180, 360, 1}},
        {{300, 400}, 100, {150, 200, 300, 1}},
        {{300, 400}, 50, {150, 200, 300, 0.5f}},
        {{81, 81}, 250, {40.5f, 40.5f, 81, 2.5f}},
        {{0, 360}, 100, {}},
        {{640, -1}, 100, {}},
    };
    for (const Case& c : cases) {
        const MRModelPlacement p = modelPlacement(c.size, c.scale);
        EXPECT_FLOAT_EQ(p.originX, c.want.originX);
        EXPECT_FLOAT_EQ(p.originY, c.want.originY);
        EXPECT_FLOAT_EQ(p.unit, c.want.unit);
        if (c.want.unit != 0) {
            EXPECT_FLOAT_EQ(p.scale, c.want.scale);
        }
    }
    // The flat picture: the model's point under the clip's top-left corner reads (0, 0), the
    // one under its bottom-right (1, 1).
    const MRModelPicture flat = flatModelPicture({200, 100}, 64, 48);
    auto uv = [&](float x, float y) {
        return std::pair{flat.planeU[0] * x + flat.planeU[1] * y + flat.planeU[3],
                         flat.planeV[0] * x + flat.planeV[1] * y + flat.planeV[3]};
    };
    EXPECT_EQ(uv(-1, -0.5f), std::pair(0.0f, 0.0f));
    EXPECT_EQ(uv(1, 0.5f), std::pair(1.0f, 1.0f));
    EXPECT_EQ(flat.width, 64.0f);
}

// The clip's picture (64 x 48, drawn on an 80 x 80 clip) covers the cube's front face, which
// stands 40 pixels before the clip's plane and so looks larger than the flat clip would.
TEST_F(ModelTest, CubeIsPaintedWithTheClipsPicture) {
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{"texture coordinates", kCube}, Case{"plain indices", kPlainCube}}) {
        SCOPED_TRACE(c.name);
        clearTrack(0);
        auto clip = centredClip(model("cube.obj", c.text));
        ASSERT_TRUE(clip->model());
        track(0).addClip(clip);
        const QImage img = drawAt(0.5);
        EXPECT_TRUE(near(img.pixel(60, 40), kRed));
        EXPECT_TRUE(near(img.pixel(100, 40), kGreen));
        EXPECT_TRUE(near(img.pixel(60, 80), kBlue));
        EXPECT_TRUE(near(img.pixel(100, 80), kWhite));
        // Outside the flat clip (x from 40), inside the nearer face (from 36.5).
        EXPECT_TRUE(near(img.pixel(38, 30), kRed));
        EXPECT_TRUE(near(img.pixel(121, 98), kWhite));
        EXPECT_EQ(img.pixel(34, 60), kBlack);
        EXPECT_EQ(img.pixel(80, 14), kBlack);
    }
    // The model stands in the picture's place: without it the flat clip starts at x = 40.
    track(0).clipAtIndex(0)->setModelWithPath("");
    EXPECT_EQ(drawAt(0.5).pixel(38, 30), kBlack);
    EXPECT_FALSE(log.contains("gl error"));
}

TEST_F(ModelTest, ThreeDScaleAndOpacity) {
    auto clip = centredClip(model("cube.obj", kCube));
    track(0).addClip(clip);
    // Half the size: the front face 20 before the plane, 41.7 pixels wide about (80, 60).
    clip->setScale3DModel(50);
    QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(62, 42), kRed));
    EXPECT_TRUE(near(img.pixel(98, 78), kWhite));
    EXPECT_EQ(img.pixel(56, 60), kBlack);
    EXPECT_EQ(img.pixel(80, 37), kBlack);

    clip->setScale3DModel(100);
    clip->setOpacity(0.5f);
    EXPECT_TRUE(near(drawAt(0.5).pixel(60, 40), qRgba(128, 0, 0, 128)));
}

// A face with texture coordinates and the same face with normals only cover the same pixels.
TEST_F(ModelTest, FaceWithAndWithoutTextureCoordinates) {
    const std::string tables =
        "v -0.5 -0.5 0\nv -0.5 0.5 0\nv 0.5 0.5 0\n"
        "vt 0 0\nvt 0 1\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";
    auto coverage = [&](const std::string& face) {
        clearTrack(0);
        track(0).addClip(centredClip(model("tri.obj", tables + face)));
        const QImage img = drawAt(0.5);
        std::vector<bool> covered;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) covered.push_back(qAlpha(img.pixel(x, y)) > 0);
        return covered;
    };
    const std::vector<bool> full = coverage("f 1/1/1 2/2/2 3/3/3\n");
    EXPECT_EQ(full, coverage("f 1//1 2//2 3//3\n"));
    // The lower-left half of the clip (40..120 x 20..100).
    EXPECT_TRUE(full[size_t(90 * kW + 45)]);
    EXPECT_FALSE(full[size_t(30 * kW + 115)]);
}

TEST_F(ModelTest, OutlineOfTheSelectedClipInWireframeMode) {
    auto clip = centredClip(model("cube.obj", kCube));
    track(0).addClip(clip);
    struct Case {
        bool wireframe, selected, outlined;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false},
                          Case{false, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "wireframe " << c.wireframe << " selected " << c.selected);
        canvas->setWireframeMode(c.wireframe);
        if (c.selected)
            clip->select();
        else
            clip->deselect();
        const QImage img = drawAt(0.5);
        if (!c.outlined) {
            EXPECT_EQ(outlinePixels(img), 0);
            continue;
        }
        // Along the front face's left edge (x = 36.5) and top edge (y = 16.5), over the
        // picture, not inside it.
        EXPECT_GT(outlinePixels(img), 150);
        for (auto [x, y] : {std::pair{37, 60}, std::pair{80, 17}, std::pair{123, 40}}) {
            const QRgb p = img.pixel(x, y);
            EXPECT_TRUE(qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) > 80) << x << "," << y;
        }
        EXPECT_TRUE(near(img.pixel(60, 40), kRed));
    }
    EXPECT_FALSE(log.contains("gl error"));
}

// A composition clip with a model shows its surface on the model and draws no composition quad.
TEST_F(ModelTest, CompositionClipDrawsItsModelInsteadOfItsQuad) {
    // V1 (track 1): a blue square in the middle of the frame, drawn into the surface.
    auto blue = movieClip(quarterMovie, 0, 1, {60, 40, 0}, {40, 40});
    blue->setCrop({0, 50, 0, 50});  // the picture's bottom-left quarter only: blue
    track(1).addClip(blue);
    auto comp = plainClip(MRClipTypeComposition, 0, 1);
    comp->setSize({kW, kH});
    comp->composition()["V1"] = true;
    track(0).addClip(comp);
    EXPECT_TRUE(near(drawAt(0.5).pixel(65, 45), kBlue));  // the quad shows the surface

    // A small cube (12 pixels) at the centre shows the middle of the surface.
    comp->setModelWithPath(model("cube.obj", kPlainCube));
    comp->setScale3DModel(10);
    const QImage img = drawAt(0.5);
    EXPECT_TRUE(near(img.pixel(80, 60), kBlue));
    EXPECT_EQ(img.pixel(65, 45), kBlack);
    EXPECT_TRUE(blue->usedForComp);
}

// In a transition's tail the incoming clip's model stands in the clip's place (late in the
// dissolve, where the incoming clip is all but fully shown).
TEST_F(ModelTest, ModelOfAClipInATransitionZone) {
    auto outgoing = movieClip(quarterMovie, 0, 1, {0, 0, 0}, {20, 20});
    outgoing->setTransition({2, 0});
    track(0).addClip(outgoing);
    auto incoming = movieClip(quarterMovie, 1, 3, {40, 20, 0}, {80, 80});
    incoming->setModelWithPath(model("cube.obj", kCube));
    track(0).addClip(incoming, true);
    const QImage img = drawAt(1.995);
    EXPECT_TRUE(near(img.pixel(60, 40), kRed));
    EXPECT_TRUE(near(img.pixel(100, 80), kWhite));
    EXPECT_TRUE(near(img.pixel(121, 98), kWhite));
    EXPECT_FALSE(log.contains("gl error"));
}

// Kinds that show a model; the others (a title among them) show nothing while they have one.
TEST_F(ModelTest, KindsThatShowTheirModel) {
    struct Case {
        int16_t kind;
        bool title, shows;
    };
    const Case cases[] = {
        {MRClipTypeVideo, false, true},       {MRClipTypeStill, false, true},
        {MRClipTypeScreenMovie, false, true}, {MRClipTypeComposition, false, true},
        {MRClipTypeBigStill, false, true},    {MRClipTypeBigStill, true, false},
        {MRClipTypeTransition, false, false}, {MRClipTypeAudio, false, false},
    };
    for (const Case& c : cases) {
        auto clip = plainClip(c.kind, 0, 1);
        if (c.title) clip->useTitleEditor();
        EXPECT_EQ(showsModel(*clip), c.shows) << c.kind << " title " << c.title;
    }
}

TEST_F(ModelTest, ModelWhoseFileHasGoneDrawsNothing) {
    const std::string path = model("cube.obj", kCube);
    auto clip = centredClip(path);
    track(0).addClip(clip);
    EXPECT_TRUE(near(drawAt(0.5).pixel(60, 40), kRed));
    std::filesystem::remove(path);
    const QImage img = drawAt(0.5);
    EXPECT_EQ(img.pixel(60, 40), kBlack);  // neither the model nor the flat picture
    EXPECT_EQ(img.pixel(80, 60), kBlack);
    ASSERT_TRUE(clip->model());
    EXPECT_EQ(clip->model()->path(), path);
}

}  // namespace
