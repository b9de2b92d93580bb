// The title editor window under Xvfb: its size for a title, typing through Qt's events, where
// saves go (the bound clip and its package only), what reading writes (nothing), unreadable
// and unwritable packages, and a save cut off midway.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "MediaFixtures.h"
#include "editing/MRTitleEditor.h"
#include "editing/MRTitleEditorView.h"
#include "model/MRClip.h"
#include "model/MRMovie.h"
#include "model/MRTrack.h"
#include "platform/foundation/UserInteraction.h"
#include "platform/text/RtfTextDocument.h"
#include "render/MRCanvas.h"
#include "tests/support/Waits.h"
#include "tests/support/WithoutFileOverride.h"

namespace fs = std::filesystem;

namespace {

// The monitor and the inspector, counting the refreshes a save asks for.
struct Services : MRMonitorService, MRInspectorService {
    int canvasRefreshes = 0, inspectorGets = 0;
    std::shared_ptr<MRClip> selected;
    Services() {
        MRServices::setMonitor(this);
        MRServices::setInspector(this);
    }
    ~Services() override {
        MRServices::setMonitor(nullptr);
        MRServices::setInspector(nullptr);
    }
    MRCanvas* canvas() override { return nullptr; }
    bool inExport() const override { return false; }
    void playNPause() override {}
    double canvasTime() const override { return 1.5; }
    void setCanvasTime(double) override { ++canvasRefreshes; }
    std::shared_ptr<MRClip> selectedClip() override { return selected; }
    void get() override { ++inspectorGets; }
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TitleEditorTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    MRPlainPrefs prefs;
    Services services;
    mirelo::ScriptedInteraction ui;
    mirelo::ScopedInteraction scoped{&ui};
    std::unique_ptr<MRTitleEditor> editor;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("tl"));
        prefs.mProjectPath = dir.path().toStdString();
        MRServices::setPrefs(&prefs);
        editor = std::make_unique<MRTitleEditor>();
    }
    void TearDown() override {
        editor.reset();
        MRServices::setPrefs(nullptr);
    }

    std::string picture(int n) const {
        return dir.filePath(QString::asprintf("tl/t_%04d.tiff", n)).toStdString();
    }
    static QString package(const std::string& picture) {
        return QString::fromStdString(fs::path(picture).replace_extension(".rtfd").string());
    }
    // A title clip on its placeholder picture, as a new title starts.
    std::shared_ptr<MRClip> titleClip(int n) {
        EXPECT_TRUE(mirelo::testing::writeStill(picture(n), 60, 45, {200, 200, 200}));
        auto clip = MRClip::initWithMovie(MRMovie::initWithPath(picture(n)));
        clip->setType(MRClipTypeBigStill);
        clip->useTitleEditor();
        QImage placeholder(60, 45, QImage::Format_ARGB32_Premultiplied);
        placeholder.fill(Qt::gray);
        clip->reloadForTitleEditor(placeholder);
        clip->setTitleSize({60, 45});
        return clip;
    }
    void writePackage(const std::string& picture, const QString& text) {
        QTextDocument d;
        d.setDefaultFont(QFont("DejaVu Sans", 20));
        d.setPlainText(text);
        std::string error;
        ASSERT_TRUE(mirelo::text::writeRtfdPackage(package(picture), d, &error)) << error;
    }
    // The timeline's double-click on a title.
    void openTitle(const std::shared_ptr<MRClip>& clip, float width = 300, float height = 60) {
        const std::string path = clip->movie()->path();
        editor->close();
        editor->openRTFDFile(package(path).toStdString(), width, height);
        editor->bindClip(clip);
        editor->setSavePath(path);
        editor->save(false);
        editor->showWindow();
    }
    void showAndFocus() {
        editor->showWindow();
        QWidget* w = editor->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, mirelo::test::kWaitMs));
        w->activateWindow();
        (void)QTest::qWaitForWindowActive(w, 2000);
        editor->titleEditorView()->focusText();
    }
    void type(const QString& text) { QTest::keyClicks(editor->titleEditorView(), text); }
};

TEST_F(TitleEditorTest, TheTextAreaIsAsWideAsTheTitle) {
    struct Case {
        bool retina;
        float width;  // of the title, pixels
        double text;  // the text area, points
        int window;   // the window's width
        bool half;    // the 50 % view
    } cases[] = {
        {false, 300, 300, MRTitleEditor::kMinWindowWidth, false},
        {false, 454, 454, MRTitleEditor::kMinWindowWidth, false},
        {false, 700, 700, 700 + MRTitleEditor::kChromeWidth, false},
        {false, 1000, 1000, 500 + MRTitleEditor::kChromeWidth, true},
        {true, 600, 300, MRTitleEditor::kMinWindowWidth, false},
        {true, 2000, 1000, 1000 + MRTitleEditor::kChromeWidth, false},  // never at 50 %
    };
    auto clip = titleClip(1);
    writePackage(picture(1), "Sized");
    for (const Case& c : cases) {
        prefs.mRetina = c.retina;
        openTitle(clip, c.width, 60);
        QWidget* w = editor->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w, mirelo::test::kWaitMs));
        QApplication::processEvents();
        MRTitleEditorView* view = editor->titleEditorView();
        const std::string name = std::to_string(int(c.width)) + (c.retina ? " retina" : "");
        EXPECT_EQ(editor->zoom50(), c.half) << name;
        EXPECT_EQ(view->textWidth(), c.text) << name;
        // What the view shows is the text's width at its scale.
        EXPECT_EQ(view->viewport()->width() / view->scale(), c.text) << name;
        EXPECT_EQ(w->width(), c.window) << name;
        const int pane = editor->outlets().splitView->sizes().at(1);
        EXPECT_EQ(pane, std::max(0, c.window - MRTitleEditor::kChromeWidth - int(c.text))) << name;
        // The title shows the picture's size in pixels.
        const int pixels = c.retina ? int(c.text) * 2 : int(c.text);
        EXPECT_TRUE(
            w->windowTitle().startsWith(QString::asprintf("Title Editor   -   %04d x ", pixels)))
            << w->windowTitle().toStdString();
        EXPECT_EQ(clip->titleSize().width, float(pixels)) << name;
    }
}

TEST_F(TitleEditorTest, TypingChangesTheOpenedTitleOnly) {
    auto a = titleClip(1), b = titleClip(2);
    writePackage(picture(1), "A");
    openTitle(a);
    showAndFocus();
    services.selected = b;  // the user selects another clip; the editor stays with A
    const int refreshes = services.canvasRefreshes;
    QTextCursor end(&editor->document());
    end.movePosition(QTextCursor::End);
    editor->titleEditorView()->setTextCursor(end);
    type("bc");
    EXPECT_EQ(editor->document().toPlainText(), "Abc");
    QTextDocument saved;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), saved));
    EXPECT_EQ(saved.toPlainText(), "Abc");
    EXPECT_FALSE(fs::exists(package(picture(2)).toStdString()));
    EXPECT_EQ(b->titleSize().width, 60);
    EXPECT_EQ(b->PBufferSize().width, 60);
    EXPECT_EQ(a->titleSize().width, 300);
    EXPECT_EQ(a->titleLetterRectCount(), 3);
    EXPECT_GT(services.canvasRefreshes, refreshes);  // the canvas draws the changed title
    EXPECT_GT(services.inspectorGets, 0);

    // The screen shows the text.
    QTest::qWait(50);
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(editor->titleEditorView()->viewport()->winId())
                            .toImage();
    shot.save(dir.filePath("title-editor.png"));
    int ink = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < std::min(shot.width(), 60); ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++ink;
    EXPECT_GT(ink, 20);
}

// A click below the text, where the view is empty, leaves the keyboard with the text: what is
// typed next goes to the end of the line level with the click, the last one.
TEST_F(TitleEditorTest, AClickBelowTheTextKeepsTheKeyboardInIt) {
    auto a = titleClip(1);
    writePackage(picture(1), "One\nTwo");
    openTitle(a, 300, 200);
    showAndFocus();
    MRTitleEditorView* view = editor->titleEditorView();
    QWidget* port = view->viewport();
    const double textBottom = editor->document().size().height() * view->scale();
    ASSERT_LT(textBottom + 20, port->height());
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(port->width() - 10, port->height() - 5));
    EXPECT_TRUE(view->hasFocus());
    type("!");
    EXPECT_EQ(editor->document().toPlainText().toStdString(), "One\nTwo!");
    // Beside the first line, past its end: the end of that line.
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(port->width() - 10, 8));
    type("?");
    EXPECT_EQ(editor->document().toPlainText().toStdString(), "One?\nTwo!");
}

// A fresh editor's controls show the typing format, the default family among them, not the
// first family of the list.
TEST_F(TitleEditorTest, AFreshEditorShowsTheTypingFamily) {
    const MRTitleEditor::Outlets& o = editor->outlets();
    const QString family = QFontInfo(editor->document().defaultFont()).family();
    EXPECT_EQ(o.fontPopUp->currentText().toStdString(), family.toStdString());
    EXPECT_EQ(o.sizeField->value(), int(editor->document().defaultFont().pointSizeF()));
}

TEST_F(TitleEditorTest, TypingChangesTheTitleInTheCanvas) {
    prefs.mWidth = 320;
    prefs.mHeight = 120;
    auto title = titleClip(1);
    title->setStartPt(0);
    title->setStillImageDurationF(2.0);
    auto tracks = std::make_shared<MRTracksArray>();
    tracks->push_back(MRTrack::initWithType(MRTrackTypeVideo));
    ASSERT_TRUE((*tracks)[0]->addClip(title));
    MRCanvas canvas;
    canvas.resize(320, 120);
    canvas.p_setTracksArray(tracks);
    const auto redPixels = [&] {
        (*tracks)[0]->setInScrubMode(true);
        (*tracks)[0]->preparePlayback();
        title->clipTask(0.5);
        canvas.setInScrubMode(true);
        canvas.setTime(0.5);
        EXPECT_TRUE(canvas.drawFrame());
        const QImage frame = canvas.readTarget();
        int red = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb p = frame.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) ++red;
            }
        return red;
    };
    ASSERT_TRUE(canvas.drawFrame());  // the first draw starts the playhead
    openTitle(title);
    showAndFocus();
    EXPECT_EQ(redPixels(), 0);
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    red.setFontPointSize(40);
    QTextCursor c(&editor->document());
    c.setCharFormat(red);
    editor->titleEditorView()->setTextCursor(c);
    type("MMM");
    EXPECT_GT(redPixels(), 200);
}

TEST_F(TitleEditorTest, WithoutABoundClipTypingWritesNothing) {
    auto clip = titleClip(1);
    editor->setSavePath(picture(1));  // a path, but no clip
    services.selected = clip;
    showAndFocus();
    type("lost");
    EXPECT_EQ(editor->document().toPlainText(), "lost");
    EXPECT_FALSE(fs::exists(package(picture(1)).toStdString()));
    EXPECT_EQ(clip->titleSize().width, 60);

    // Bound, but after a project was read the save path is empty: still nothing.
    editor->bindClip(clip);
    editor->setSavePath("");
    type("more");
    EXPECT_FALSE(fs::exists(package(picture(1)).toStdString()));
}

TEST_F(TitleEditorTest, ReadingTitlesWritesNothing) {
    auto a = titleClip(1), b = titleClip(2);
    writePackage(picture(1), "One line");
    writePackage(picture(2), "Two\nlines");
    const QByteArray bytesA = readFile(mirelo::text::rtfdTextPath(package(picture(1))));
    const QByteArray bytesB = readFile(mirelo::text::rtfdTextPath(package(picture(2))));
    const auto timeA =
        fs::last_write_time(mirelo::text::rtfdTextPath(package(picture(1))).toStdString());
    services.selected = a;  // whatever is selected, each title renders into its own clip
    // As the archive does for every title it reads.
    for (const auto& clip : {a, b}) {
        const std::string path = clip->movie()->path();
        editor->openRTFDFile(package(path).toStdString(), 200, 100);
        editor->setSavePath(path);
        editor->saveF(clip);
        clip->reloadForTitleEditor(editor->image());
        editor->setSavePath("");
    }
    EXPECT_EQ(a->titleSize().width, 200);
    EXPECT_EQ(b->titleSize().width, 200);
    EXPECT_GT(b->titleSize().height, 1.5 * a->titleSize().height);  // two lines against one
    EXPECT_EQ(a->titleLetterRectCount(), 8);
    EXPECT_EQ(b->titleLetterRectCount(), 9);
    EXPECT_EQ(a->PBufferSize().height, a->titleSize().height);
    EXPECT_EQ(readFile(mirelo::text::rtfdTextPath(package(picture(1)))), bytesA);
    EXPECT_EQ(readFile(mirelo::text::rtfdTextPath(package(picture(2)))), bytesB);
    EXPECT_EQ(fs::last_write_time(mirelo::text::rtfdTextPath(package(picture(1))).toStdString()),
              timeA);
    EXPECT_EQ(services.canvasRefreshes, 0);  // quiet saves
}

TEST_F(TitleEditorTest, AnUnreadablePackageIsNeverWrittenOver) {
    auto a = titleClip(1), b = titleClip(2), c = titleClip(3);
    writePackage(picture(1), "Previous title");
    openTitle(a);
    ASSERT_EQ(editor->document().toPlainText(), "Previous title");

    const QString bad = package(picture(2));
    ASSERT_TRUE(QDir().mkpath(bad));
    {
        QFile f(mirelo::text::rtfdTextPath(bad));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\\rtf1 {\\b cut off");
    }
    const QByteArray before = readFile(mirelo::text::rtfdTextPath(bad));
    openTitle(b);
    EXPECT_TRUE(editor->documentUnreadable());
    EXPECT_TRUE(editor->document().isEmpty());  // never A's text
    EXPECT_TRUE(editor->image().isNull());
    EXPECT_EQ(b->PBufferSize().width, 60);  // the placeholder stays
    EXPECT_EQ(b->titleSize().width, 60);
    // Selecting, resizing, typing, pasting and formatting: the text stays as it is on disk.
    editor->titleEditorView()->setTextCursor(QTextCursor(&editor->document()));
    editor->save(false);
    showAndFocus();
    type("New");
    QTest::keyClick(editor->titleEditorView(), Qt::Key_A, Qt::ControlModifier);
    type("x");
    editor->outlets().bold->click();
    editor->outlets().align[2]->click();
    EXPECT_TRUE(editor->document().isEmpty());
    EXPECT_TRUE(editor->documentUnreadable());
    EXPECT_EQ(readFile(mirelo::text::rtfdTextPath(bad)), before);
    EXPECT_EQ(b->titleSize().width, 60);
    QTextDocument first;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), first));
    EXPECT_EQ(first.toPlainText(), "Previous title");

    // A new title of the project is editable again, and starts empty.
    editor->bindClip(c);
    editor->setSavePath(picture(3));
    editor->save(true);
    EXPECT_FALSE(editor->documentUnreadable());
    showAndFocus();
    type("Third");
    QTextDocument third;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(3)), third));
    EXPECT_EQ(third.toPlainText(), "Third");
    EXPECT_EQ(readFile(mirelo::text::rtfdTextPath(bad)), before);
}

// A title's text of several mebibytes: typed into the editor, saved, and whole when the title
// is opened again by another editor (as after a restart).
TEST_F(TitleEditorTest, ATitleOfSeveralMebibytesIsSavedAndOpenedWhole) {
    auto a = titleClip(1);
    openTitle(a);
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QString("Paragraph %1 ").arg(i) + QString(900, QChar(0x0416 + i % 9)) + "\n";
    text += "the end";
    QTextCursor c(&editor->document());
    c.insertText(text);
    const QString txt = mirelo::text::rtfdTextPath(package(picture(1)));
    ASSERT_GT(QFileInfo(txt).size(), qint64(1) << 21) << "the text is not large enough";

    editor.reset();
    editor = std::make_unique<MRTitleEditor>();
    openTitle(a);
    EXPECT_FALSE(editor->documentUnreadable());
    EXPECT_EQ(editor->document().toPlainText(), text);
    // Typing goes on from the whole text.
    QTextCursor end(&editor->document());
    end.movePosition(QTextCursor::End);
    end.insertText("!");
    QTextDocument saved;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), saved));
    EXPECT_EQ(saved.toPlainText(), text + "!");
}

// The text the editor holds becomes a new title's text within its project only: a title of
// another project starts empty, in the editor's own font, size and colour.
TEST_F(TitleEditorTest, ANewTitleOfAnotherProjectStartsEmpty) {
    auto a = titleClip(1);
    {
        QTextDocument d;
        ASSERT_TRUE(mirelo::text::readRtf(
            "{\\rtf1{\\fonttbl\\f0 DejaVu Serif;}{\\colortbl;\\red200\\green0\\blue0;}"
            "\\qc\\f0\\b\\cf1\\fs144 Project A\\par Second line}",
            d));
        ASSERT_TRUE(mirelo::text::writeRtfdPackage(package(picture(1)), d));
    }
    openTitle(a);
    ASSERT_EQ(editor->document().toPlainText(), "Project A\nSecond line");
    const float heightA = a->titleSize().height;
    ASSERT_GT(heightA, 100);

    // Project B: its first title.
    QTemporaryDir other;
    ASSERT_TRUE(QDir(other.path()).mkpath("tl"));
    prefs.mProjectPath = other.path().toStdString();
    const std::string pictureB = other.filePath("tl/t_0001.tiff").toStdString();
    ASSERT_TRUE(mirelo::testing::writeStill(pictureB, 60, 45, {200, 200, 200}));
    auto b = MRClip::initWithMovie(MRMovie::initWithPath(pictureB));
    b->setType(MRClipTypeBigStill);
    b->useTitleEditor();
    // As the timeline's new title does.
    editor->showWindow();
    editor->bindClip(b);
    editor->setSavePath(pictureB);
    editor->save(true);
    const QSizeF size = editor->textViewSize();
    b->setTitleSize({float(size.width()), float(size.height())});
    editor->save(false);
    EXPECT_TRUE(editor->document().isEmpty());
    EXPECT_EQ(b->titleSize().height, 4);  // the empty text
    showAndFocus();
    type("B");
    QTextDocument saved;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(pictureB), saved));
    EXPECT_EQ(saved.toPlainText(), "B");
    QTextCursor at(&saved);
    at.setPosition(1);
    const QTextCharFormat f = at.charFormat();
    EXPECT_NE(f.fontWeight(), QFont::Bold);
    EXPECT_EQ(f.fontPointSize(), 20);
    EXPECT_EQ(f.foreground().color(), QColor(Qt::white));  // a new title's, not A's red
    EXPECT_NE(saved.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_LT(b->titleSize().height, heightA / 2);
    EXPECT_EQ(editor->outlets().sizeField->value(), 20);
    EXPECT_FALSE(editor->outlets().bold->isChecked());
    // Project A's title is as it was.
    QTextDocument first;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), first));
    EXPECT_EQ(first.toPlainText(), "Project A\nSecond line");
}

TEST_F(TitleEditorTest, ANewTitleTakesTheTextAndAnEmptyTextIsBlue) {
    auto a = titleClip(1);
    // As the timeline's new title does.
    editor->showWindow();
    editor->bindClip(a);
    editor->setSavePath(picture(1));
    editor->save(true);
    editor->save(false);
    EXPECT_TRUE(fs::exists(mirelo::text::rtfdTextPath(package(picture(1))).toStdString()));
    EXPECT_EQ(a->titleSize().width, 4);  // the empty text
    EXPECT_EQ(a->titleSize().height, 4);
    EXPECT_EQ(a->PBufferSize().width, 4);
    EXPECT_EQ(a->titleLetterRectCount(), 0);
    EXPECT_TRUE(editor->window()->windowTitle().endsWith("x 0000 px"))
        << editor->window()->windowTitle().toStdString();

    // 250 letters: 201 rectangles offered, 199 kept.
    QTextCursor c(&editor->document());
    c.insertText(QString(250, u'w'));
    EXPECT_EQ(editor->offeredLetterRects().size(), 201u);
    EXPECT_EQ(a->titleLetterRectCount(), kMRMaxTitleLetterRects);
    EXPECT_GT(a->titleSize().height, 4);
}

// A new title's text has the colour the well shows, one that shows on the empty (black)
// composition, and the editor shows it on a ground it can be read on.
TEST_F(TitleEditorTest, ANewTitlesTextIsTheWellsColourOnAGroundItReadsOn) {
    auto a = titleClip(1);
    showAndFocus();
    editor->bindClip(a);
    editor->setSavePath(picture(1));
    editor->save(true);
    editor->save(false);
    editor->titleEditorView()->focusText();
    type("MMMM");
    const auto wellColour = [&] {
        const QImage swatch =
            editor->outlets().colorWell->icon().pixmap(18, 12).toImage().convertToFormat(
                QImage::Format_ARGB32);
        return swatch.pixelColor(swatch.width() / 2, swatch.height() / 2);
    };
    // The letters' colour: the brightest of the picture's most opaque pixels.
    const QImage rendered = editor->image().convertToFormat(QImage::Format_ARGB32);
    ASSERT_GT(rendered.width(), 4);
    QColor letters;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            const QColor c = rendered.pixelColor(x, y);
            if (c.alpha() == 255 && (!letters.isValid() || c.lightness() > letters.lightness()))
                letters = c;
        }
    ASSERT_TRUE(letters.isValid());
    EXPECT_EQ(letters, wellColour());
    EXPECT_GT(letters.lightness(), 200) << "shows on black";

    // On the screen: the ground is far from white and from black, the letters far from it.
    QApplication::processEvents();
    MRTitleEditorView* view = editor->titleEditorView();
    const QImage shown = view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ground = shown.pixelColor(shown.width() - 2, shown.height() - 2);
    EXPECT_GT(std::abs(ground.lightness() - 255), 80);
    EXPECT_GT(ground.lightness(), 80);
    int readable = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (std::abs(shown.pixelColor(x, y).lightness() - ground.lightness()) > 80) ++readable;
    EXPECT_GT(readable, 50) << "the letters stand out";

    // Text without a colour of its own (an older title's) is drawn black: the well says so.
    writePackage(picture(1), "Plain");
    openTitle(a);
    QTextCursor in(&editor->document());
    in.setPosition(2);
    editor->titleEditorView()->setTextCursor(in);
    EXPECT_EQ(wellColour(), QColor(Qt::black));
}

// A new title starts at a new title's width, at full size, with its format controls shown,
// whatever the title opened before had.
TEST_F(TitleEditorTest, ANewTitleStartsWithANewTitlesLayout) {
    auto wide = titleClip(1);
    writePackage(picture(1), "Wide");
    openTitle(wide, 1000, 60);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window(), mirelo::test::kWaitMs));
    QApplication::processEvents();
    ASSERT_TRUE(editor->zoom50());
    ASSERT_EQ(editor->outlets().splitView->sizes().at(1), 0);

    auto fresh = titleClip(2);
    editor->bindClip(fresh);
    editor->setSavePath(picture(2));
    editor->save(true);
    QApplication::processEvents();
    EXPECT_FALSE(editor->zoom50());
    EXPECT_EQ(editor->titleEditorView()->scale(), 1.0);
    EXPECT_EQ(editor->titleEditorView()->textWidth(), 300);
    EXPECT_EQ(editor->window()->width(), MRTitleEditor::kMinWindowWidth);
    EXPECT_GT(editor->outlets().splitView->sizes().at(1), 100);
    EXPECT_EQ(fresh->titleSize().width, 300);
}

TEST_F(TitleEditorTest, FormatControlsFollowTheTextAndApplyToIt) {
    auto a = titleClip(1);
    openTitle(a);
    showAndFocus();
    type("Hi");
    const MRTitleEditor::Outlets& o = editor->outlets();
    EXPECT_EQ(o.sizeField->value(), 20);
    QTextCursor all(&editor->document());
    all.select(QTextCursor::Document);
    editor->titleEditorView()->setTextCursor(all);
    o.bold->click();
    o.sizeField->setValue(48);
    emit o.sizeField->editingFinished();
    o.align[1]->click();
    QTextCursor at(&editor->document());
    at.setPosition(1);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(at.charFormat().fontPointSize(), 48);
    EXPECT_EQ(o.sizeSlider->value(), 48);
    EXPECT_EQ(editor->document().begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    QTextDocument saved;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), saved));
    QTextCursor s(&saved);
    s.setPosition(1);
    EXPECT_EQ(s.charFormat().fontPointSize(), 48);
    EXPECT_EQ(saved.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    // A family the title names but this system lacks is listed while it is used.
    writePackage(picture(1), "x");
    {
        QTextDocument d;
        ASSERT_TRUE(mirelo::text::readRtf(
            "{\\rtf1{\\fonttbl\\f0 NoSuchFamilyAnywhere;}\\f0\\fs30 Odd}", d));
        ASSERT_TRUE(mirelo::text::writeRtfdPackage(package(picture(1)), d));
    }
    openTitle(a);
    QTextCursor in(&editor->document());
    in.setPosition(1);
    editor->titleEditorView()->setTextCursor(in);
    EXPECT_EQ(o.fontPopUp->currentText(), "NoSuchFamilyAnywhere");
    EXPECT_EQ(o.sizeField->value(), 15);
    in.setPosition(0);
    in.insertText("w", QTextCharFormat());
    QTextCharFormat plain;
    plain.setFontFamilies({QFontDatabase::families().front()});
    in.select(QTextCursor::Document);
    in.mergeCharFormat(plain);
    editor->titleEditorView()->setTextCursor(in);
    EXPECT_EQ(o.fontPopUp->findText("NoSuchFamilyAnywhere"), -1);
}

TEST_F(TitleEditorTest, AnUnwritableProjectIsReportedOnce) {
    auto a = titleClip(1);
    writePackage(picture(1), "Kept");
    const QString txt = mirelo::text::rtfdTextPath(package(picture(1)));
    const QByteArray before = readFile(txt);
    openTitle(a);
    showAndFocus();
    QTextCursor end(&editor->document());
    end.movePosition(QTextCursor::End);
    editor->titleEditorView()->setTextCursor(end);
    ASSERT_EQ(chmod(package(picture(1)).toLocal8Bit().constData(), 0555), 0);
    {
        WithoutFileOverride asUser;
        type("!!");
    }
    chmod(package(picture(1)).toLocal8Bit().constData(), 0755);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].title, "The title text could not be saved.");
    EXPECT_EQ(readFile(txt), before);
    EXPECT_EQ(a->titleLetterRectCount(), 6);  // the clip still shows what was typed
    type("?");                                // writable again: saved, no alert
    EXPECT_EQ(ui.alerts.size(), 1u);
    QTextDocument saved;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), saved));
    EXPECT_EQ(saved.toPlainText(), "Kept!!?");
}

TEST_F(TitleEditorTest, ASaveCutOffMidwayLeavesTheOldPackage) {
    auto a = titleClip(1);
    writePackage(picture(1), "Old text");
    const QString txt = mirelo::text::rtfdTextPath(package(picture(1)));
    const QByteArray before = readFile(txt);
    // Opened as on a double-click, but with the window never shown: the child below must
    // not talk to the display over the connection it shares with us.
    editor->openRTFDFile(package(picture(1)).toStdString(), 300, 60);
    editor->bindClip(a);
    editor->setSavePath(picture(1));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The system stops the process once the file would pass 64 bytes.
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        QTextCursor c(&editor->document());
        c.movePosition(QTextCursor::End);
        c.insertText(" and a much longer new text than the old one");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(readFile(txt), before);
    QTextDocument kept;
    ASSERT_TRUE(mirelo::text::readRtfdPackage(package(picture(1)), kept));
    EXPECT_EQ(kept.toPlainText(), "Old text");
}

}  // namespace
