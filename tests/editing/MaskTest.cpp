// Mask links in a temporary project: the link made in "mk", set twice, kept while another
// clip (in the tracks, a container's child, or one kept only for undo) uses it, removed with
// its companions otherwise, a name clash with another picture, a picture inside "mk" refused,
// and a mask path outside "mk" never removed.

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include "../platform/media/MediaFixtures.h"
#include "InspectorFixtures.h"

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

class Masks : public InspectorTest {
  protected:
    QTemporaryDir dir;
    fs::path project, pictures, mk;
    std::shared_ptr<MRClip> clip;

    Masks() {
        project = fs::path(dir.path().toStdString()) / "P.mrlo";
        pictures = fs::path(dir.path().toStdString()) / "pictures";
        mk = project / "mk";
        fs::create_directories(project);
        fs::create_directories(pictures / "other");
        prefs.mProjectPath = project.string();
        EXPECT_TRUE(mirelo::testing::writeStill((pictures / "m.tiff").string(), 8, 8, {255, 0, 0}));
        EXPECT_TRUE(mirelo::testing::writeStill((pictures / "other" / "m.tiff").string(), 8, 8,
                                                {0, 0, 255}));
        clip = inTrack(spanClip(0, 4));
        show(clip);
    }
    std::shared_ptr<MRClip> inTrack(std::shared_ptr<MRClip> c) {
        const double start = (*tracks)[0]->clipCount() * 10.0;
        c->setStartPt(start);
        EXPECT_TRUE((*tracks)[0]->addClip(c));
        c->setClipNotInTrackF(false);
        return c;
    }
    static bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }
    void companions(const fs::path& link) {
        for (const char* s : {"_256.tiff", "_512.tiff", "_1024.tiff"}) {
            QFile f(QString::fromStdString((mk / (link.stem().string() + s)).string()));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    bool hasCompanions(const fs::path& link) const {
        return fs::exists(mk / (link.stem().string() + "_512.tiff"));
    }
};

}  // namespace

TEST_F(Masks, LinkMadeInTheMaskFolderAndRemovedWithItsCompanions) {
    ui.openAnswers = {{(pictures / "m.tiff").string()}};
    inspector.setMask();
    const fs::path link = mk / "m.tiff";
    EXPECT_EQ(clip->maskImagePath(), link.string());
    ASSERT_TRUE(isLink(link));
    EXPECT_EQ(fs::read_symlink(link), pictures / "m.tiff");
    EXPECT_FALSE(clip->maskThumbnail().isNull());
    // Set again from the same file: the same link.
    inspector.setMask((pictures / "m.tiff").string());
    EXPECT_EQ(clip->maskImagePath(), link.string());
    EXPECT_TRUE(isLink(link));
    companions(link);
    inspector.deleteMask();
    EXPECT_EQ(clip->maskImagePath(), "");
    EXPECT_FALSE(isLink(link));
    EXPECT_FALSE(hasCompanions(link));
    EXPECT_TRUE(fs::exists(pictures / "m.tiff"));  // the picture itself stays
}

TEST_F(Masks, SharedLinksStay) {
    const fs::path link = mk / "m.tiff";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> share;
    } cases[] = {
        {"clip in a track",
         [&](const std::string& p) { inTrack(spanClip(0, 1))->setMaskImagePath(p); }},
        {"child of a container",
         [&](const std::string& p) {
             auto container = inTrack(spanClip(0, 1, MRClipTypeBigStill));
             container->useAsContainerClip();
             auto child = spanClip(0, 1, MRClipTypeStill);
             child->setMaskImagePath(p);
             container->insertChildClip(child, 0);
         }},
        {"clip kept for undo",
         [&](const std::string& p) {
             auto gone = spanClip(0, 1);
             gone->setMaskImagePath(p);
             services.pool.push_back(gone);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inspector.setMask((pictures / "m.tiff").string());
        ASSERT_TRUE(isLink(link));
        companions(link);
        c.share(link.string());
        inspector.deleteMask();
        EXPECT_EQ(clip->maskImagePath(), "");
        EXPECT_TRUE(isLink(link));
        EXPECT_TRUE(hasCompanions(link));
        // Once nobody else uses it, it goes.
        while ((*tracks)[0]->clipCount() > 1) (*tracks)[0]->removeClipAtIndex(1);
        services.pool.clear();
        inspector.setMask((pictures / "m.tiff").string());
        inspector.deleteMask();
        EXPECT_FALSE(isLink(link));
    }
}

TEST_F(Masks, SameNameOfAnotherPictureGetsANumber) {
    auto second = inTrack(spanClip(0, 1));
    clip->setMaskImagePath("");
    inspector.setMask((pictures / "m.tiff").string());
    show(second);
    inspector.setMask((pictures / "other" / "m.tiff").string());
    EXPECT_EQ(second->maskImagePath(), (mk / "m 2.tiff").string());
    EXPECT_EQ(fs::read_symlink(mk / "m 2.tiff"), pictures / "other" / "m.tiff");
    EXPECT_EQ(fs::read_symlink(mk / "m.tiff"), pictures / "m.tiff");
    EXPECT_EQ(clip->maskImagePath(), (mk / "m.tiff").string());
    // Blue, the picture chosen, not the first clip's red one.
    const QColor c = second->maskThumbnail().pixelColor(4, 4);
    EXPECT_GT(c.blue(), 200);
    EXPECT_LT(c.red(), 50);
}

TEST_F(Masks, NothingOutsideTheMaskFolderIsRemoved) {
    // An old path outside "mk" (another project's, a plain file): kept on removal.
    const fs::path outside = pictures / "m.tiff";
    clip->setMaskImagePath(outside.string());
    inspector.deleteMask();
    EXPECT_EQ(clip->maskImagePath(), "");
    EXPECT_TRUE(fs::exists(outside));
    // A regular file in "mk" under the mask's name is no link: it stays too.
    fs::create_directories(mk);
    fs::copy_file(outside, mk / "plain.tiff");
    clip->setMaskImagePath((mk / "plain.tiff").string());
    inspector.deleteMask();
    EXPECT_TRUE(fs::exists(mk / "plain.tiff"));
    // A picture inside "mk" itself is refused.
    ui.alerts.clear();
    inspector.setMask((mk / "plain.tiff").string());
    EXPECT_EQ(clip->maskImagePath(), "");
    EXPECT_EQ(ui.alerts.size(), 1u);
    // Cancelling the panel changes nothing.
    inspector.setMask();
    EXPECT_EQ(clip->maskImagePath(), "");
}
