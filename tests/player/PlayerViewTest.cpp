// The player's window on bundles made with the bundle library: opening and refusing bundles,
// the pictures it draws read back from its GL surface, the pointer of older bundles, the pair
// popup, the window's size and the retina setting.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <fstream>

#include "platform/foundation/Settings.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/UserInteraction.h"
#include "player/MyController.h"
#include "player/kapView.h"
#include "tests/support/KapFixture.h"
#include "tests/support/Waits.h"

namespace kap = mirelo::kap;
using namespace kapfixture;

namespace {

// 8-bit colour of a stored pixel as the screen shows it.
QRgb screenColour(uint16_t v, bool currentFormat) {
    auto expand = [](int c, int bits) {
        return (c * 255 + ((1 << bits) - 1) / 2) / ((1 << bits) - 1);
    };
    if (currentFormat)
        return qRgb(expand((v >> 10) & 31, 5), expand((v >> 5) & 31, 5), expand(v & 31, 5));
    return qRgb(expand(v >> 11, 5), expand((v >> 5) & 63, 6), expand(v & 31, 5));
}

bool near(QRgb a, QRgb b, int tolerance = 9) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string describe(QRgb c) {
    return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " +
           std::to_string(qBlue(c)) + ")";
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class PlayerViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        controller.applicationWillFinishLaunching();
    }
    void TearDown() override {
        if (controller.window()) controller.window()->hide();
    }

    kapView& view() { return *controller.view(); }
    QWidget& window() { return *controller.window(); }

    // The picture as drawn, in the view's own pixels.
    QImage drawn() {
        QCoreApplication::processEvents();
        return view().grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }

    // Four big blocks, each slot changing one of them: colours survive the view's scaling.
    static Recording blocks() {
        Recording rec;
        rec.width = 160;
        rec.height = 100;
        rec.seconds = 0.2;  // 5 slots at 25 a second
        rec.bySlot = {
            {{{0, 0, 160, 100}, c555(4, 4, 20)}},
            {{{0, 0, 80, 50}, c555(31, 0, 0)}},
            {},
            {{{80, 50, 80, 50}, c555(0, 31, 0)}, {{80, 0, 80, 50}, c555(31, 31, 0)}},
            {{{0, 50, 80, 50}, c555(0, 0, 31)}},
        };
        return rec;
    }

    // Checks the centre of each block of the drawn picture against the truth of slot k.
    void expectBlocks(const Recording& rec, int k, bool currentFormat) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const QImage image = drawn();
        ASSERT_FALSE(image.isNull());
        const kap::KapFrameBuffer truth = pictureOf(rec, k, currentFormat);
        for (const auto& [fx, fy] :
             {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
            const QRgb want = screenColour(
                truth.pixel(uint32_t(fx * rec.width), uint32_t(fy * rec.height)), currentFormat);
            const QRgb got = image.pixel(int(fx * image.width()), int(fy * image.height()));
            EXPECT_TRUE(near(got, want)) << "at " << fx << ", " << fy << ": " << describe(got)
                                         << " instead of " << describe(want);
        }
    }

    QTemporaryDir dir;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scope{&ui};
    MyController controller;
};

TEST_F(PlayerViewTest, OpensABundleAndDrawsItsSlotsPlayingAndJumping) {
    const Recording rec = blocks();
    const std::string path = writeBundle(dir.path().toStdString(), "Demo 1", rec, true);
    ASSERT_TRUE(controller.application_openFile(path));
    EXPECT_TRUE(ui.alerts.empty());
    EXPECT_TRUE(controller.launchedFromDocument());
    EXPECT_EQ(view().frameWidth(), 160u);
    EXPECT_EQ(view().frameHeight(), 100u);
    EXPECT_FLOAT_EQ(view().framesPerSecond(), 25.0f);
    EXPECT_EQ(window().windowTitle().toStdString(),
              "Demo 1.kap   00:00:00   25.0 fps   160 x 100   ");
    EXPECT_EQ(window().size(), kapView::contentSizeFor(160, 100));

    // Playing forward one slot at a time, then jumps back, onto a quiet slot and to the end.
    for (int k = 1; k <= 5; ++k) {
        view().setPlayhead(view().k2time(k));
        expectBlocks(rec, k, true);
    }
    for (int k : {2, 4, 3, 1, 5}) {
        view().setPlayhead(view().k2time(k));
        expectBlocks(rec, k, true);
        EXPECT_EQ(view().frame().shownSlot(), k);
    }
    view().setPlayhead(view().elapsedTime());
    expectBlocks(rec, 5, true);

    // The slider is the playhead.
    auto* slider = window().findChild<QSlider*>();
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->maximum(), 200);
    slider->setValue(40);  // 0.04 s: slot 2
    EXPECT_DOUBLE_EQ(view().playhead(), 0.04);
    expectBlocks(rec, 2, true);
    EXPECT_EQ(view().frame().shownSlot(), 2);
}

TEST_F(PlayerViewTest, AnOlderBundleShowsItsPixelsAndThePointer) {
    // 540 wide: the view shows the recording at its own size, pixel for pixel.
    Recording rec;
    rec.width = 540;
    rec.height = 300;
    rec.seconds = 0.08;
    const uint16_t background = c555(31, 0, 0), patch = c555(0, 16, 31);
    rec.bySlot = {{{{0, 0, 540, 300}, background}}, {{{0, 0, 40, 40}, patch}}};
    rec.pointers = {{300, 200, 4, 5}, {100, 60, 6, 1}};
    const std::string path = writeBundle(dir.path().toStdString(), "old", rec, false);
    ASSERT_TRUE(controller.application_openFile(path));
    ASSERT_EQ(view().size(), QSize(540, 300));
    ASSERT_EQ(view().devicePixelRatioF(), 1.0);

    QImage image = drawn();
    const QRgb red = screenColour(to565(background), false);
    EXPECT_TRUE(near(image.pixel(10, 10), red)) << describe(image.pixel(10, 10));
    EXPECT_TRUE(near(image.pixel(500, 280), red));
    // The I-beam with its hot spot (4, 5) on (300, 200): its dark stem runs down column 300,
    // its light serif starts at (296, 195).
    EXPECT_LT(qGray(image.pixel(300, 200)), 60) << describe(image.pixel(300, 200));
    EXPECT_LT(qGray(image.pixel(300, 206)), 60);
    EXPECT_GT(qGray(image.pixel(296, 195)), 200) << describe(image.pixel(296, 195));
    EXPECT_TRUE(near(image.pixel(292, 200), red));  // left of the picture
    EXPECT_TRUE(near(image.pixel(300, 215), red));  // below it

    // Slot 2: the 5-6-5 patch, and the pointing hand at (100, 60); the I-beam is gone.
    view().setPlayhead(view().k2time(2));
    image = drawn();
    EXPECT_TRUE(near(image.pixel(20, 20), screenColour(to565(patch), false)))
        << describe(image.pixel(20, 20));
    EXPECT_TRUE(near(image.pixel(300, 203), red)) << describe(image.pixel(300, 203));
    bool handDrawn = false;
    for (int y = 59; y < 80 && !handDrawn; ++y)
        for (int x = 94; x < 115 && !handDrawn; ++x) handDrawn = !near(image.pixel(x, y), red, 40);
    EXPECT_TRUE(handDrawn);
}

// Playing forward, the view's texture takes only the parts each slot changed. What it shows
// must still be the whole picture built for the slot, every pixel: shown at its own size, each
// drawn pixel is the slot's pixel in 8 bits. Changes in the middle, at odd places and sizes
// (an image lands on whole units of two pixels, so it may change a pixel past its rectangle),
// on the right and bottom edges, far apart in one slot, many in one slot, several slots
// between two draws, a quiet slot, jumps back (a rebuild) and a replay.
TEST_F(PlayerViewTest, ChangedPartsDrawnAloneGiveTheWholePictureOfEachSlot) {
    const uint16_t grey = c555(12, 12, 12);
    auto colour = [](int i) { return c555((i * 7) % 32, (i * 13 + 5) % 32, (i * 3 + 11) % 32); };
    std::vector<Paint> many;
    for (int i = 0; i < 24; ++i)
        many.push_back({{float(10 + 21 * i), float(5 + 11 * i), 6, 4}, colour(i)});
    const std::vector<std::vector<Paint>> changes = {
        {{{0, 0, 540, 300}, grey}},
        {{{100, 60, 40, 30}, colour(1)}},
        {{{7, 5, 9, 3}, colour(2)}},  // odd place and size
        {{{9, 5, 2, 3}, colour(13)}},
        {{{7, 5, 1, 3}, colour(14)}},                                  // its image changes pixel 9
        {{{500, 260, 40, 40}, colour(3)}, {{0, 0, 2, 2}, colour(4)}},  // both corners
        {},                                                            // nothing new
        {{{530, 0, 10, 300}, colour(5)}},                              // the right edge
        {{{0, 299, 540, 1}, colour(6)}},                               // the bottom row
        many,                                                          // more than a few
        {{{101, 61, 37, 29}, colour(7)}},
        {{{250, 140, 60, 40}, colour(8)}},
        {{{251, 141, 58, 38}, colour(9)}},
        {{{0, 0, 540, 300}, colour(10)}, {{300, 200, 20, 20}, colour(11)}},
        {{{11, 13, 17, 19}, colour(12)}},
    };
    Recording rec;
    rec.width = 540;  // the view shows it pixel for pixel
    rec.height = 300;
    rec.bySlot = changes;
    rec.seconds = double(rec.bySlot.size()) / 25;
    const std::string path = writeBundle(dir.path().toStdString(), "parts", rec, true);
    ASSERT_TRUE(controller.application_openFile(path));
    ASSERT_EQ(view().size(), QSize(540, 300));
    ASSERT_EQ(view().devicePixelRatioF(), 1.0);

    auto expectWholePicture = [&](int k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        view().setPlayhead(view().k2time(k));
        const QImage image = drawn();
        ASSERT_EQ(image.size(), QSize(540, 300));
        ASSERT_EQ(view().frame().shownSlot(), k);
        const kap::KapFrameBuffer& built = view().frame().buffer();
        // What is drawn is the picture built (the recording's, until the images at odd
        // places).
        if (k <= 2) {
            EXPECT_EQ(differences(built, pictureOf(rec, k, true)), 0);
        }
        int wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < rec.height; ++y)
            for (uint32_t x = 0; x < rec.width; ++x) {
                const QRgb want = screenColour(built.pixel(x, y), true);
                const QRgb got = image.pixel(int(x), int(y));
                if (qRgb(qRed(got), qGreen(got), qBlue(got)) == want) continue;
                if (wrong++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) +
                            "): " + describe(got) + " instead of " + describe(want);
            }
        EXPECT_EQ(wrong, 0) << "first at " << first;
    };
    const int N = int(rec.bySlot.size());
    for (int k = 1; k <= N; ++k) expectWholePicture(k);
    // Several slots' changes between two draws, back (rebuilt) and forward again.
    for (int k : {2, 6, 10, 14, 1, 3, 4, 5, 9, 13, N}) expectWholePicture(k);
}

TEST_F(PlayerViewTest, ABundleThatCannotPlayIsRefusedAndTheOpenOneStays) {
    const Recording rec = blocks();
    const std::string good = writeBundle(dir.path().toStdString(), "good", rec, true);
    ASSERT_TRUE(controller.application_openFile(good));

    const std::string base = dir.path().toStdString();
    // What stands at "CC".
    enum class Entry { Text, None, LinkLoop, LinkToNothing, Fifo };
    struct Case {
        const char* name;
        Entry entry;
        const char* index;
        const char* reason;  // in the alert; nullptr: any
    };
    const Case cases[] = {
        {"noindex", Entry::None, nullptr, "has no index file \"CC\""},
        {"garbage", Entry::Text, "\x01\x02\xff not an index", nullptr},
        {"noslots", Entry::Text, "{{0, 0}, {64, 48}}\n-\n0\n-\n-\n1.000000\n-\n\n", nullptr},
        {"nolength", Entry::Text, "{{0, 0}, {64, 48}}\n-\n1\n0\n-\nX X X X\n-\n0.000000\n-\n\n",
         nullptr},
        {"nosize", Entry::Text, "{{0, 0}, {0, 0}}\n-\n1\n0\n-\nX X X X\n-\n1.000000\n-\n\n",
         nullptr},
        // A picture no screen records: refused before anything is made for it.
        {"huge", Entry::Text, "{{0, 0}, {16384, 16384}}\n-\n1\n0\n-\nX X X X\n-\n1.000000\n-\n\n",
         "16384 x 16384 pixels is larger than the player shows"},
        {"loop", Entry::LinkLoop, nullptr,
         "is a link that leads to no file (Too many levels of symbolic links)"},
        {"dangling", Entry::LinkToNothing, nullptr,
         "is a link that leads to no file (No such file or directory)"},
        {"fifo", Entry::Fifo, nullptr, "is not a file but a FIFO or a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = base + "/" + c.name + ".kap";
        std::filesystem::create_directories(path);
        switch (c.entry) {
            case Entry::Text:
                writeText(path + "/CC", c.index);
                break;
            case Entry::None:
                break;
            case Entry::LinkLoop:
                std::filesystem::create_symlink("CC2", path + "/CC");
                std::filesystem::create_symlink("CC", path + "/CC2");
                break;
            case Entry::LinkToNothing:
                std::filesystem::create_symlink("gone", path + "/CC");
                break;
            case Entry::Fifo:
                ASSERT_EQ(mkfifo((path + "/CC").c_str(), 0600), 0);
                break;
        }
        ui.alerts.clear();
        EXPECT_FALSE(view().setPath(path));
        ASSERT_EQ(ui.alerts.size(), 1u);
        EXPECT_EQ(ui.alerts[0].title, "The screen movie cannot be opened.");
        if (c.reason) {
            EXPECT_NE(ui.alerts[0].message.find(c.reason), std::string::npos)
                << ui.alerts[0].message;
        }
        EXPECT_EQ(view().path(), kap::KapBundle(good).path());
    }
    ui.alerts.clear();
    EXPECT_FALSE(view().setPath(base + "/missing.kap"));
    EXPECT_EQ(ui.alerts.size(), 1u);
    expectBlocks(rec, 1, true);
}

TEST_F(PlayerViewTest, ThePairPopupFollowsThePairFilesAndTheSelection) {
    const Recording rec = blocks();
    const std::string path = writeBundle(dir.path().toStdString(), "pairs", rec, true);
    const kap::KapBundle bundle(path);
    ASSERT_TRUE(bundle.writePair(1, {0.04, 0.12}));
    ASSERT_TRUE(bundle.writePair(4, {0.08, -1}));
    ASSERT_TRUE(bundle.writePairSlots(4, {3, -1}));
    ASSERT_TRUE(bundle.writeSelectedPair(4));
    ASSERT_TRUE(controller.application_openFile(path));

    auto* popUp = window().findChild<QComboBox*>();
    ASSERT_TRUE(popUp);
    ASSERT_EQ(popUp->count(), 4);
    EXPECT_EQ(popUp->itemText(3), "#4");
    EXPECT_EQ(view().selectedPair(), 4);
    EXPECT_DOUBLE_EQ(view().inPoint(), view().k2time(3));
    EXPECT_EQ(view().outPoint(), -1);
    std::vector<std::string> texts;
    for (QLabel* label : window().findChildren<QLabel*>())
        texts.push_back(label->text().toStdString());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "00:00:00;02 In"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "- Out"), texts.end());

    popUp->setCurrentIndex(0);
    view().popup(0);
    EXPECT_NEAR(view().inPoint(), 0.04, 1e-6);
    EXPECT_NEAR(view().outPoint(), 0.12, 1e-6);
    // Pair 2 has no file: no points.
    popUp->setCurrentIndex(1);
    view().popup(1);
    EXPECT_EQ(view().inPoint(), -1);

    // The selection goes back into the bundle when the window closes; a bundle whose "sg"
    // names a pair the popup lacks opens on pair 1.
    window().close();
    EXPECT_EQ(bundle.selectedPair(), 2);
    EXPECT_TRUE(bundle.isEdited());
    const std::string other = writeBundle(dir.path().toStdString(), "other", rec, true);
    ASSERT_TRUE(kap::KapBundle(other).writeSelectedPair(3));
    ASSERT_TRUE(view().setPath(other));
    EXPECT_EQ(popUp->count(), 1);
    EXPECT_EQ(view().selectedPair(), 1);
}

TEST_F(PlayerViewTest, TheWindowKeepsThePicturesAspectRatio) {
    EXPECT_EQ(kapView::contentSizeFor(1440, 900), QSize(950, 654));
    EXPECT_EQ(kapView::contentSizeFor(640, 400), QSize(540, 398));
    const Recording rec = blocks();  // 160 x 100: 1.6
    ASSERT_TRUE(
        controller.application_openFile(writeBundle(dir.path().toStdString(), "ratio", rec, true)));
    // Too tall for its width: the height holds and the width follows; too wide: the reverse.
    EXPECT_EQ(view().windowWillResize(QSize(800, 900)), QSize(1344, 900));
    EXPECT_EQ(view().windowWillResize(QSize(800, 260)), QSize(800, 560));
    window().resize(800, 260);
    // The window system answers the resize in its own time (late under a slow sanitizer).
    (void)QTest::qWaitFor([&] { return window().size() == QSize(800, 560); },
                          mirelo::test::kWaitMs);
    EXPECT_EQ(window().size(), QSize(800, 560));
    EXPECT_EQ(view().size(), QSize(800, 500));
}

// A click aimed at a control lands on it whatever the fields beside it show.
TEST_F(PlayerViewTest, TheControlsStayWhereTheyAreWhateverTheFieldsShow) {
    ASSERT_TRUE(controller.application_openFile(
        writeBundle(dir.path().toStdString(), "still", blocks(), true)));
    QCoreApplication::processEvents();
    auto places = [&] {
        std::vector<std::pair<std::string, QRect>> out;
        for (QWidget* w : window().findChildren<QWidget*>()) {
            if (!qobject_cast<QToolButton*>(w) && !qobject_cast<QComboBox*>(w) &&
                !qobject_cast<QLabel*>(w) && !qobject_cast<QSlider*>(w))
                continue;
            const QRect at(w->mapTo(&window(), QPoint()), w->size());
            // A field's text may take more room to its right, never its place.
            out.emplace_back(
                qobject_cast<QLabel*>(w) ? "field" : w->property("text").toString().toStdString(),
                qobject_cast<QLabel*>(w) ? QRect(at.topLeft(), QSize(1, 1)) : at);
        }
        return out;
    };
    const auto before = places();
    ASSERT_GE(before.size(), 15u);
    view().setPlayhead(view().k2time(2));
    view().setInPt();
    view().setPlayhead(view().k2time(4));
    view().setOutPt();
    EXPECT_GE(view().inPoint(), 0);
    EXPECT_GT(view().outPoint(), view().inPoint());
    view().play();
    EXPECT_TRUE(view().isPlaying());
    QCoreApplication::processEvents();
    auto after = places();
    view().stop();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(after[i].second, before[i].second)
            << before[i].first << " became " << after[i].first;
}

// A recording as wide as the screen (or wider) opens in a window that stays on the screen.
TEST_F(PlayerViewTest, TheWindowStaysOnItsScreen) {
    const QRect area = window().screen()->availableGeometry();
    for (const QSize size : {area.size(), area.size() * 2}) {
        SCOPED_TRACE(size.width());
        // Where the window is at launch: centred at its first size.
        window().resize(kapView::contentSizeFor(0, 0));
        QRect frame = window().frameGeometry();
        frame.moveCenter(area.center());
        window().move(frame.topLeft());
        Recording rec;
        rec.width = uint32_t(size.width());
        rec.height = uint32_t(size.height());
        rec.seconds = 0.08;
        rec.bySlot = {{{{0, 0, float(size.width()), float(size.height())}, c555(31, 0, 0)}}, {}};
        const std::string name = "wide " + std::to_string(size.width());
        ASSERT_TRUE(view().setPath(writeBundle(dir.path().toStdString(), name, rec, true)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(window().frameGeometry()))
            << window().frameGeometry().x() << "," << window().frameGeometry().y() << " "
            << window().frameGeometry().width() << "x" << window().frameGeometry().height();
        // The picture keeps the recording's ratio.
        EXPECT_NEAR(double(view().width()) / view().height(), double(size.width()) / size.height(),
                    0.01);
    }
}

// The window made as large as its screen (by the user, or by a window manager's maximize) keeps
// the picture's ratio by shrinking it, not by growing past the screen: the controls under the
// picture stay on the screen.
TEST_F(PlayerViewTest, AWindowAsLargeAsTheScreenKeepsItsControlsOnIt) {
    const QRect area = window().screen()->availableGeometry();
    Recording rec;
    rec.width = uint32_t(area.width());
    rec.height = uint32_t(area.height());
    rec.seconds = 0.08;
    rec.bySlot = {{{{0, 0, float(rec.width), float(rec.height)}, c555(31, 0, 0)}}, {}};
    ASSERT_TRUE(controller.application_openFile(
        writeBundle(dir.path().toStdString(), "screen", rec, true)));
    QCoreApplication::processEvents();
    for (const QPoint at : {area.topLeft(), area.center()}) {
        SCOPED_TRACE(at.y());
        window().move(at);
        window().resize(area.size());
        (void)QTest::qWaitFor(
            [&] {
                return window().size() != area.size() && area.contains(window().frameGeometry());
            },
            mirelo::test::kWaitMs);
        const QRect frame = window().frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (const char* control : {"Play", "In", "Out"}) {
            QToolButton* button = nullptr;
            for (QToolButton* b : window().findChildren<QToolButton*>())
                if (b->text() == control) button = b;
            ASSERT_NE(button, nullptr) << control;
            const QRect placed(button->mapToGlobal(QPoint()), button->size());
            EXPECT_TRUE(area.contains(placed)) << control << " at " << placed.y();
        }
        EXPECT_NEAR(double(view().width()) / view().height(), double(rec.width) / rec.height, 0.01);
    }
}

// Images that went missing or were damaged after the recording: the player plays on over them
// and says so once a bundle, not once a slot.
TEST_F(PlayerViewTest, UnreadableImagesAreToldOnceABundle) {
    Recording rec = blocks();
    for (const char* what : {"missing", "damaged"}) {
        SCOPED_TRACE(what);
        const std::string path = writeBundle(dir.path().toStdString(), what, rec, true);
        const kap::KapBundle bundle(path);
        const std::string image = bundle.imagePath(1);  // slot 2's
        if (std::string(what) == "missing")
            std::filesystem::remove(image);
        else
            writeText(image, "\x07 not an image at all, but long enough to be read");
        ui.alerts.clear();
        ASSERT_TRUE(controller.application_openFile(path));
        drawn();
        EXPECT_TRUE(ui.alerts.empty());  // slot 1 reads
        for (int k = 2; k <= 5; ++k) {
            view().setPlayhead(view().k2time(k));
            drawn();
        }
        view().setPlayhead(view().k2time(2));
        drawn();
        QTest::qWait(50);
        ASSERT_EQ(ui.alerts.size(), 1u);
        EXPECT_EQ(ui.alerts[0].title, "Some pictures of this screen movie are missing or damaged.");
        EXPECT_NE(ui.alerts[0].message.find(bundle.path()), std::string::npos);
    }
}

TEST_F(PlayerViewTest, TimeTexts) {
    EXPECT_EQ(kapView::durationString(3725), "01:02:05");
    EXPECT_EQ(kapView::durationString(0), "00:00:00");
    Recording rec = blocks();
    rec.seconds = 3800;  // 5 slots: any rate; the texts below use the bundle's
    rec.bySlot.resize(5);
    const std::string path = writeBundle(dir.path().toStdString(), "long", rec, true);
    // Rewrite the index at exactly 25 slots a second.
    kap::KapIndex index = *kap::KapBundle(path).readIndex();
    kap::KapIndex at25;
    for (const kap::KapRect& r : index.rects()) at25.appendImage(r);
    for (int k = 1; k <= 100; ++k) at25.appendSlot(k == 1 ? 0 : 0);
    at25.setElapsedSeconds(4.0);
    ASSERT_TRUE(kap::KapBundle(path).writeIndex(at25));
    ASSERT_TRUE(view().setPath(path));
    EXPECT_EQ(view().GetTimeStringEx(3725.96), "01:02:05;24");
    EXPECT_EQ(view().GetTimeStringEx(1.999), "00:00:01;24");
    EXPECT_EQ(view().GetTimeStringEx(0.04), "00:00:00;01");
}

TEST_F(PlayerViewTest, RetinaComesFromTheSettingsFile) {
    const std::string settingsFile = mirelo::paths::settingsFile();
    std::filesystem::remove(settingsFile);
    const std::string path = writeBundle(dir.path().toStdString(), "retina", blocks(), true);
    ASSERT_TRUE(controller.application_openFile(path));
    drawn();
    EXPECT_FALSE(view().isRetina());  // no settings file: the screen's pixel ratio, 1 here

    for (const bool on : {true, false}) {
        {
            auto settings = mirelo::settings::open(settingsFile);
            settings->setValue(mirelo::settings::kRetinaKey, on);
            settings->sync();
        }
        ASSERT_TRUE(view().setPath(path));  // read again at the first draw after opening
        drawn();
        EXPECT_EQ(view().isRetina(), on);
    }
    std::filesystem::remove(settingsFile);
}

}  // namespace

namespace {

TEST_F(PlayerViewTest, StartedAloneItSaysWhatItIsAndOpensFromItsPanel) {
    controller.applicationDidFinishLaunching();
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "This is the player application for kapto named kap_player.");
    EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
    // It says how bundles open here, and sends the user to no other platform's file browser
    // nor to a guide that is not there.
    const std::string& message = ui.alerts[0].message;
    EXPECT_NE(message.find("from your file manager"), std::string::npos) << message;
    EXPECT_NE(message.find("Ctrl+O"), std::string::npos) << message;
    for (const char* word : {"Finder", "Mac", "user's guide"})
        EXPECT_EQ(message.find(word), std::string::npos) << word << ": " << message;
    EXPECT_FALSE(view().hasBundle());

    const Recording rec = blocks();
    const std::string path = writeBundle(dir.path().toStdString(), "chosen", rec, true);
    ui.openAnswers.push_back({dir.path().toStdString()});  // not a bundle: a beep
    controller.open_menuItem();
    EXPECT_EQ(ui.sounds, std::vector<std::string>{"beep"});
    ui.openAnswers.push_back({path});
    controller.open_menuItem();
    EXPECT_EQ(view().path(), path);
    expectBlocks(rec, 1, true);
}

TEST_F(PlayerViewTest, FourDigitImageNamesAreRenamedBeforeReading) {
    const Recording rec = blocks();
    const std::string path = writeBundle(dir.path().toStdString(), "oldnames", rec, true);
    const kap::KapBundle bundle(path);
    for (int n = 0; n < 5; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/C_%04d", n);
        std::filesystem::rename(bundle.imagePath(uint32_t(n)), path + name);
    }
    ASSERT_TRUE(controller.application_openFile(path));
    EXPECT_FALSE(std::filesystem::exists(path + "/C_0000"));
    EXPECT_TRUE(std::filesystem::exists(bundle.imagePath(4)));
    view().setPlayhead(view().k2time(5));
    expectBlocks(rec, 5, true);
}

}  // namespace

namespace {

TEST_F(PlayerViewTest, AnAbsurdLengthOrRateOpensWithoutOverflow) {
    for (const char* seconds : {"1000000000000000.000000", "0.000100"}) {
        SCOPED_TRACE(seconds);
        const Recording rec = blocks();
        const std::string path = writeBundle(dir.path().toStdString(), "absurd", rec, true);
        std::string index = "{{0, 0}, {160, 100}}\n-\n2\n0\n0\n-\nX X X X\nX X X X\n-\n";
        index += std::string(seconds) + "\n-\n\n";
        writeText(path + "/CC", index);
        ASSERT_TRUE(view().setPath(path));
        view().setPlayhead(view().elapsedTime());
        EXPECT_FALSE(view().GetTimeStringEx(view().playhead()).empty());
        expectBlocks(rec, 1, true);
    }
}

}  // namespace
