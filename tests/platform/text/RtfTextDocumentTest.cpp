// RTF on QTextDocument: font names to families, every attribute through a document and back,
// and the title package on disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <sys/stat.h>

#include "platform/text/RtfTextDocument.h"
#include "tests/support/WithoutFileOverride.h"

using namespace mirelo::text;

namespace {

TEST(RtfTextDocument, FontNamesStandForTheirFamilies) {
    // A fixed list takes the place of the machine's fonts, so the results don't depend on what is
    // installed.
    const auto known = [](const QString& f) {
        static const QStringList installed{"Helvetica", "Times New Roman", "Lucida Grande",
                                           "DejaVu Sans"};
        return installed.contains(f, Qt::CaseInsensitive);
    };
    // "TimesNewRomanPS-BoldItalicMT" gives family "Times New Roman" and both flags: the style
    // moves out of the name, and the run-together words are matched to an installed family. An
    // ending that is no style leaves the name whole.
    struct Case {
        const char* name;
        const char* family;
        bool bold, italic;
    } cases[] = {
        {"Helvetica", "Helvetica", false, false},
        {"Helvetica-Bold", "Helvetica", true, false},
        {"Helvetica-BoldOblique", "Helvetica", true, true},
        {"TimesNewRomanPSMT", "Times New Roman", false, false},
        {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", true, true},
        {"LucidaGrande", "Lucida Grande", false, false},
        {"DejaVu Sans", "DejaVu Sans", false, false},
        {"Menlo-Regular", "Menlo", false, false},    // not installed: its family still
        {"Some-Thing", "Some-Thing", false, false},  // "Thing" is no style
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        const FontNameFamily f = familyForFontName(QString::fromUtf8(c.name), known);
        EXPECT_EQ(f.family.toStdString(), c.family) << c.name;
        EXPECT_EQ(f.bold, c.bold) << c.name;
        EXPECT_EQ(f.italic, c.italic) << c.name;
    }
}

// A document with every attribute, built through Qt's own cursor.
void fill(QTextDocument& d) {
    // The second run names no family, so it takes this font, and the round trip must bring it
    // back.
    d.setDefaultFont(QFont("DejaVu Sans", 20));
    QTextCursor c(&d);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.setBlockFormat(centred);
    QTextCharFormat big;
    big.setFontFamilies({"DejaVu Serif"});
    big.setFontPointSize(36);
    big.setFontWeight(QFont::Bold);
    big.setForeground(QColor(255, 0, 0));
    // These 7 characters fill positions 0 to 6; the round-trip test picks its cursor positions by
    // that.
    c.insertText("Título ", big);
    QTextCharFormat styled;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    // RTF counts half-points, so 14.5 pt is 29 and survives exactly.
    styled.setFontPointSize(14.5);
    c.insertText(QString::fromUtf8("日本語 и ελληνικά"), styled);
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    c.insertBlock(right);
    // Without a format of its own, this text takes the cursor's current one, so it is italic and
    // underlined as well.
    c.insertText("right");
    QTextBlockFormat justified;
    justified.setAlignment(Qt::AlignJustify);
    // The last block stays empty, so a paragraph without runs makes the trip too.
    c.insertBlock(justified);
}

TEST(RtfTextDocument, EveryAttributeSurvivesADocumentRoundTrip) {
    QTextDocument original;
    fill(original);
    const QByteArray bytes = writeRtf(original);
    QTextDocument back;
    // Same default font as the original, so whatever the file leaves unsaid falls back to the same
    // values in both documents.
    back.setDefaultFont(QFont("DejaVu Sans", 20));
    std::string error;
    ASSERT_TRUE(readRtf(bytes, back, &error)) << error;
    EXPECT_EQ(back.toPlainText(), original.toPlainText());
    ASSERT_EQ(back.blockCount(), 3);
    // The mask drops the vertical and other alignment bits, leaving just the horizontal ones to
    // compare.
    EXPECT_EQ(back.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(back.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(back.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignJustify);

    QTextCursor at(&back);
    // charFormat() describes the character before the cursor, so position 2 falls inside the first
    // run and position 9, two characters past its end, inside the second.
    at.setPosition(2);
    const QTextCharFormat big = at.charFormat();
    EXPECT_EQ(big.fontFamilies().toStringList(), QStringList{"DejaVu Serif"});
    EXPECT_EQ(big.fontPointSize(), 36);
    EXPECT_EQ(big.fontWeight(), QFont::Bold);
    EXPECT_EQ(big.foreground().color(), QColor(255, 0, 0));
    at.setPosition(9);
    const QTextCharFormat styled = at.charFormat();
    EXPECT_TRUE(styled.fontItalic());
    EXPECT_TRUE(styled.fontUnderline());
    EXPECT_EQ(styled.fontPointSize(), 14.5);
    // fill() set no family on this run; the default font was written out by name and comes back as
    // an explicit family.
    EXPECT_EQ(styled.fontFamilies().toStringList(), QStringList{"DejaVu Sans"});
    EXPECT_EQ(styled.fontWeight(), QFont::Normal);
    // The text had no colour, so none may be set on reading: not even black, which would stop it
    // following the default.
    EXPECT_FALSE(styled.hasProperty(QTextFormat::ForegroundBrush));
    // The same document writes the same bytes.
    EXPECT_EQ(writeRtf(back), bytes);
}

TEST(RtfTextDocument, AFontNameIsKeptWhileItsFontIsUnchanged) {
    QTextDocument d;
    ASSERT_TRUE(readRtf("{\\rtf1{\\fonttbl\\f0\\fnil Helvetica-Bold;}\\f0\\b\\fs40 Hi there}", d));
    QTextCursor c(&d);
    c.setPosition(1);
    // The style in the name has become the bold weight and the family is bare, yet the next line
    // expects the full name to be written again.
    EXPECT_EQ(c.charFormat().fontFamilies().toStringList(), QStringList{"Helvetica"});
    EXPECT_TRUE(writeRtf(d).contains("Helvetica-Bold;"));
    // "there" no longer bold: named by its family, else it would read back bold.
    c.setPosition(3);
    // Selects "there", which starts at position 3 of "Hi there".
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextCharFormat plain;
    plain.setFontWeight(QFont::Normal);
    // Merging changes the weight alone; the other properties these letters got from the reader
    // stay on them.
    c.mergeCharFormat(plain);
    QTextDocument back;
    ASSERT_TRUE(readRtf(writeRtf(d), back));
    QTextCursor b(&back);
    // Position 5 lies in "there" and position 1 just after the "H", so both sides of the change
    // are checked.
    b.setPosition(5);
    EXPECT_EQ(b.charFormat().fontWeight(), QFont::Normal);
    b.setPosition(1);
    EXPECT_EQ(b.charFormat().fontWeight(), QFont::Bold);
}

// A font table entry the writer cannot name again (control characters, nothing else) must not
// become a family of the document: the text written once then reads and writes the same.
TEST(RtfTextDocument, AFontNamedOnlyByControlCharactersIsTheDefaultFont) {
    static const char raw[] =
        "{\\rtf1{\\fonttbl\\f0\\fnil Helvetica;\\f1\\fnil \0\0\x01;}"
        "\\f0 one \\f1\\b two}";
    // The length is passed because the text holds zero bytes, at which a plain C string would end;
    // the 1 taken off is the literal's own terminator.
    const QByteArray unnamed(raw, sizeof raw - 1);
    QTextDocument d;
    ASSERT_TRUE(readRtf(unnamed, d));
    const QByteArray once = writeRtf(d);
    QTextDocument again;
    ASSERT_TRUE(readRtf(once, again));
    EXPECT_EQ(again.toPlainText(), d.toPlainText());
    // Compared with the first output rather than the input, since the unnameable entry may change
    // once but must then stay stable.
    EXPECT_EQ(writeRtf(again), once) << once.toStdString();
}

TEST(RtfTextDocument, PackagesAreWrittenAtomicallyAndReadBounded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The "tl" folder doesn't exist yet, so the write has to create both levels.
    const QString package = dir.filePath("tl/t_0001.rtfd");
    QTextDocument d;
    fill(d);
    std::string error;
    ASSERT_TRUE(writeRtfdPackage(package, d, &error)) << error;  // makes the folders
    QTextDocument back;
    ASSERT_TRUE(readRtfdPackage(package, back, &error)) << error;
    EXPECT_EQ(back.toPlainText(), d.toPlainText());
    // TXT.rtf must be the only file listed, so no visible working file may stay behind.
    EXPECT_EQ(QDir(package).entryList(QDir::Files), QStringList{"TXT.rtf"});

    // Unreadable packages leave the document as it was.
    struct Case {
        const char* name;
        QByteArray content;  // of TXT.rtf; empty: no file
        bool folder;
        // The oversized file is nothing but spaces and so isn't RTF either; expecting the size
        // message pins the bound as checked before the content.
        std::string error;
    } cases[] = {
        {"missing.rtfd", {}, false, "there is no title document"},
        {"garbage.rtfd", "\x89PNG not a text", true, "the file is not RTF"},
        {"cut.rtfd", "{\\rtf1 {\\b half", true, "the file is truncated"},
        {"huge.rtfd", QByteArray(kRtfMaxBytes + 1, ' '), true, "the file is larger than 64 MiB"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
            // The file closes at the end of this block, which gets its bytes to disk before the
            // package is read.
            QFile f(rtfdTextPath(path));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        // Cleared so that a message left by the previous case can't pass for this one's.
        error.clear();
        EXPECT_FALSE(readRtfdPackage(path, back, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The document still holds the good text read earlier, so a refused read that emptied or
        // half-filled it would show here.
        EXPECT_EQ(back.toPlainText(), d.toPlainText()) << c.name;
    }

    // A file in the package's place, and a folder that cannot be written: refused, the old
    // text kept.
    QFile blocker(dir.filePath("file.rtfd"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(writeRtfdPackage(dir.filePath("file.rtfd"), d, &error));
    {
        // Reading inside a lambda closes the file before the folder's mode changes.
        const QByteArray before = [&] {
            QFile f(rtfdTextPath(package));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Without write permission on the folder no file can be created or renamed in it, though
        // TXT.rtf itself may still be writable. A writer that overwrote the file in place could
        // succeed here, so the refusal also guards the atomic replacement.
        ASSERT_EQ(chmod(package.toLocal8Bit().constData(), 0555), 0);
        QTextDocument other;
        other.setPlainText("replaced");
        error.clear();
        {
            // Mode bits don't hold back a privileged process, so the write runs under this guard,
            // whose scope ends before the mode is restored.
            WithoutFileOverride asUser;
            EXPECT_FALSE(writeRtfdPackage(package, other, &error));
        }
        EXPECT_FALSE(error.empty());
        // The temporary folder can't be deleted while this one is read-only. Checks between the
        // two chmod calls must therefore be EXPECT, as a failing ASSERT would return and skip this
        // line.
        chmod(package.toLocal8Bit().constData(), 0755);
        QFile f(rtfdTextPath(package));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
    }
}

// A title far above the old 1 MiB bound: written, closed and read back whole, every paragraph
// with its formats.
TEST(RtfTextDocument, APackageOfSeveralMebibytesIsReadBackWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString package = dir.filePath("tl/t_0001.rtfd");
    QTextDocument d;
    d.setDefaultFont(QFont("DejaVu Sans", 20));
    QTextCursor c(&d);
    QTextCharFormat bold, red;
    bold.setFontWeight(QFont::Bold);
    red.setForeground(QColor(200, 0, 0));
    red.setFontPointSize(36);
    // At 7 bytes or more for each of the 120 letters, 3000 lines take at least 2,520,000 bytes,
    // above the 2,097,152 checked below.
    for (int i = 0; i < 3000; ++i) {
        // A new document already has one block, so the first pass adds none and the count ends at
        // 3000.
        if (i) c.insertBlock();
        c.insertText(QString("Line %1 of a long title, ").arg(i), bold);
        c.insertText(QString(120, QChar(0x4E2D + i % 7)), red);  // 7 or 8 bytes each in RTF
        // The empty format keeps these words from taking on the red of the text before them.
        c.insertText(QString(" and plain words at the end."), {});
    }
    std::string error;
    ASSERT_TRUE(writeRtfdPackage(package, d, &error)) << error;
    EXPECT_GT(QFileInfo(rtfdTextPath(package)).size(), 2 * (qint64(1) << 20));

    QTextDocument back;
    ASSERT_TRUE(readRtfdPackage(package, back, &error)) << error;
    EXPECT_EQ(back.blockCount(), 3000);
    EXPECT_EQ(back.toPlainText(), d.toPlainText());
    // Comparing the models covers the formats, which plain text can't show. The document read back
    // was given no default font, so the file itself must carry each run's font.
    EXPECT_EQ(fromTextDocument(back), fromTextDocument(d));
}

// The writer never leaves a text the reader refuses: above the bound the previous text stays.
TEST(RtfTextDocument, TheWriterRefusesATextTheReaderWouldRefuse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString package = dir.filePath("t_0001.rtfd");
    QTextDocument small;
    small.setPlainText("kept");
    std::string error;
    ASSERT_TRUE(writeRtfdPackage(package, small, &error)) << error;

    // 9.6 million letters written as "\uNNNNN " (8 bytes each): above 64 MiB.
    QTextDocument huge;
    // Even at 7 bytes a letter this would be 67,200,000 bytes, just over the 67,108,864 of 64 MiB.
    huge.setPlainText(QString(qsizetype(9'600'000), QChar(0x4E2D)));
    EXPECT_FALSE(writeRtfdPackage(package, huge, &error));
    EXPECT_EQ(error, "the text is larger than 64 MiB");
    QTextDocument back;
    ASSERT_TRUE(readRtfdPackage(package, back, &error)) << error;
    EXPECT_EQ(back.toPlainText(), "kept");
    // With no earlier package in place, the size has to be refused before any folder is made.
    EXPECT_FALSE(writeRtfdPackage(dir.filePath("new.rtfd"), huge, &error));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new.rtfd")));  // not even the folder
}

}  // namespace
