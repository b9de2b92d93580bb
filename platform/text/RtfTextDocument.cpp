/*
 * Carries text between RTF bytes, the RtfDocument model and a QTextDocument, and loads or saves it
 * as one file inside a package folder. Reading parses into the model first and fills the document
 * only if that succeeded; writing converts the document to the model and then to bytes. A font
 * name from RTF is resolved to a family plus bold and italic, while the original name travels
 * along as a property of the character format, so writing can give it back as long as it still
 * fits. Functions that can fail return false and fill the error string if one was passed.
 */
#include "platform/text/RtfTextDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSaveFile>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <unordered_map>

namespace mirelo::text {

namespace {

// The list is built at the first call and kept, so fonts installed later are not noticed while the
// program runs. Names are case-folded on both sides, which makes the match ignore case.
bool installedFamily(const QString& family) {
    static const QSet<QString> families = [] {
        QSet<QString> set;
        for (const QString& f : QFontDatabase::families()) set.insert(f.toCaseFolded());
        return set;
    }();
    return families.contains(family.toCaseFolded());
}

// Takes known words off the front until nothing is left; one unknown piece rejects the whole.
// "BoldItalic" is Bold and then Italic, whereas "Bold2" fails at the "2". On false, including for
// an empty style, both flags stay untouched.
bool styleWord(const QString& style, bool& bold, bool& italic) {
    static const char* const words[] = {"Regular",  "Roman",  "Book",    "Medium",    "Light",
                                        "Bold",     "Italic", "Oblique", "Black",     "Heavy",
                                        "Semibold", "Demi",   "Thin",    "Condensed", "Plain",
                                        "Normal",   "Ultra",  "Extra",   "Semi",      "Narrow"};
    QString rest = style;
    bool any = false;
    while (!rest.isEmpty()) {
        bool matched = false;
        for (const char* w : words) {
            const QString word = QString::fromLatin1(w);
            if (rest.startsWith(word, Qt::CaseInsensitive)) {
                rest.remove(0, word.size());
                matched = any = true;
                break;
            }
        }
        if (!matched) return false;
    }
    if (!any) return false;
    // There is just one bold flag, so all heavy weights map to it. Light, Thin and the widths are
    // accepted as style words but change nothing.
    bold = style.contains(u"Bold", Qt::CaseInsensitive) ||
           style.contains(u"Black", Qt::CaseInsensitive) ||
           style.contains(u"Heavy", Qt::CaseInsensitive) ||
           style.contains(u"Demi", Qt::CaseInsensitive);
    italic = style.contains(u"Italic", Qt::CaseInsensitive) ||
             style.contains(u"Oblique", Qt::CaseInsensitive);
    return true;
}

// "TimesNewRoman" -> "Times New Roman".
QString splitCamelCase(const QString& s) {
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Splits only between a small and a capital letter, so a run of capitals stays together:
        // "ABCFont" is left as it is.
        if (i > 0 && s[i].isUpper() && s[i - 1].isLower()) out.append(u' ');
        out.append(s[i]);
    }
    return out;
}

Qt::Alignment qtAlignment(RtfAlignment a) {
    switch (a) {
        case RtfAlignment::Center:
            return Qt::AlignHCenter;
        case RtfAlignment::Right:
            return Qt::AlignRight;
        case RtfAlignment::Justified:
            return Qt::AlignJustify;
        case RtfAlignment::Left:
            break;
    }
    return Qt::AlignLeft;
}

RtfAlignment rtfAlignment(Qt::Alignment a) {
    // The value is a set of flags, so single bits are tested; without one of these three the
    // result is Left.
    if (a & Qt::AlignHCenter) return RtfAlignment::Center;
    if (a & Qt::AlignJustify) return RtfAlignment::Justified;
    if (a & Qt::AlignRight) return RtfAlignment::Right;
    return RtfAlignment::Left;
}

// A font table holds no control characters and no ';': a name read with them is taken without
// them, so the document never holds a font its own writer could not name again.
QString tableFontName(const QString& name) {
    QString clean;
    for (QChar c : name)
        if (c != u';' && c.unicode() >= 0x20) clean.append(c);
    return clean.trimmed();
}

// Fields without a usable value are left unset, and the document's default font then fills them
// in.
QTextCharFormat qtFormat(const RtfCharFormat& f) {
    QTextCharFormat cf;
    const QString name = tableFontName(f.fontName);
    const FontNameFamily family = familyForFontName(name);
    if (!family.family.isEmpty()) cf.setFontFamilies(QStringList{family.family});
    // Remembered only when it says more than the family does. "Arial-BoldMT" resolves to Arial and
    // bold, and rtfFormat() needs the full name to write it again.
    if (!name.isEmpty() && name != family.family) cf.setProperty(kRtfFontNameProperty, name);
    if (f.halfPoints > 0) cf.setFontPointSize(std::min(f.halfPoints / 2.0, kRtfMaxPointSize));
    // The family alone no longer carries the style that was part of the name, so it is added to
    // the flags of the text.
    cf.setFontWeight(f.bold || family.bold ? QFont::Bold : QFont::Normal);
    cf.setFontItalic(f.italic || family.italic);
    cf.setFontUnderline(f.underline);
    // The model holds red, green and blue only; without the added alpha byte the colour would be
    // fully transparent.
    if (f.color) cf.setForeground(QColor(QRgb(0xFF000000u | *f.color)));
    return cf;
}

RtfCharFormat rtfFormat(const QTextCharFormat& cf, const QFont& base) {
    RtfCharFormat f;
    // Attributes missing from the format come from the document's default font, so the model gets
    // the values the text is really shown with.
    const QFont font = cf.font().resolve(base);
    const QStringList families = font.families();
    const QString family = families.isEmpty() ? font.family() : families.front();
    f.bold = font.weight() >= QFont::DemiBold;
    f.italic = font.italic();
    f.underline = font.underline();
    f.fontName = family;
    // The name as read, while the font it names is still the one used.
    const QString read = cf.property(kRtfFontNameProperty).toString();
    if (!read.isEmpty()) {
        const FontNameFamily named = familyForFontName(read);
        // The old name is dropped once its style no longer holds. If bold was switched off in text
        // read as "Arial-BoldMT", writing that name would make it bold again, so "Arial" is
        // written.
        if (named.family == family && (!named.bold || f.bold) && (!named.italic || f.italic))
            f.fontName = read;
    }
    // A font sized in pixels reports a point size of -1; 12 points stand in for it.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 12.0;
    // Sizes are rounded to the nearest half point: 10.3 points give 20.6 and are stored as 21.
    f.halfPoints = int(std::lround(points * 2.0));
    if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
        f.color = cf.foreground().color().rgb() & 0xFFFFFFu;
    return f;
}

// insertText() would start a new block at these characters, and the blocks would no longer match
// the model's paragraphs. Object replacement characters go because no object stands behind them.
QString documentText(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) c = QChar::LineSeparator;
    out.remove(QChar::ObjectReplacementCharacter);
    return out;
}

}  // namespace

FontNameFamily familyForFontName(const QString& name,
                                 const std::function<bool(const QString&)>& knownFamily) {
    const auto known = [&](const QString& f) {
        return knownFamily ? knownFamily(f) : installedFamily(f);
    };
    FontNameFamily out;
    const QString trimmed = name.trimmed();
    // A name that is already a family is taken whole, so a dash or an ending such as "MT" that
    // belongs to it is not cut off.
    if (trimmed.isEmpty() || known(trimmed)) {
        out.family = trimmed;
        return out;
    }
    QString base = trimmed;
    const qsizetype dash = trimmed.lastIndexOf(u'-');
    // A dash in front does not count, since cutting there would leave an empty name.
    if (dash > 0) {
        // "TimesNewRomanPS-BoldItalicMT": the maker's suffix ends the style part.
        QString style = trimmed.mid(dash + 1);
        if (style.endsWith(u"MT")) style.chop(2);
        // The name is cut only if everything behind the dash is understood as style; otherwise the
        // dash is part of the family name.
        if (styleWord(style, out.bold, out.italic)) base = trimmed.left(dash);
    }
    // The longest suffix has to come first: with "MT" ahead of it, "TimesNewRomanPSMT" would end
    // as "TimesNewRomanPS". A name with spaces is left alone.
    for (const char* suffix : {"PSMT", "MT", "PS"}) {
        const QString s = QString::fromLatin1(suffix);
        if (base.size() > s.size() && base.endsWith(s) && !base.contains(u' ')) {
            base.chop(s.size());
            break;
        }
    }
    const QString spaced = splitCamelCase(base);
    // The spaced form is used only if it is known and the compact one is not. When neither is
    // known, the compact name is returned.
    out.family = (!known(base) && spaced != base && known(spaced)) ? spaced : base;
    return out;
}

void toTextDocument(const RtfDocument& model, QTextDocument& document) {
    const bool undo = document.isUndoRedoEnabled();
    // Keeps the loading from becoming an undo step. Switching undo off also discards the existing
    // history, which refers to the replaced text.
    document.setUndoRedoEnabled(false);
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (size_t i = 0; i < model.paragraphs.size(); ++i) {
        const RtfParagraph& p = model.paragraphs[i];
        QTextBlockFormat block;
        block.setAlignment(qtAlignment(p.alignment));
        const QTextCharFormat end = qtFormat(p.endFormat);
        // A cleared document still has one block, which takes the first paragraph; inserting a
        // block here would leave an empty line at the top.
        if (i == 0) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(end);
        } else {
            cursor.insertBlock(block, end);
        }
        for (const RtfRun& r : p.runs) cursor.insertText(documentText(r.text), qtFormat(r.format));
    }
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

RtfDocument fromTextDocument(const QTextDocument& document) {
    RtfDocument model;
    const QFont base = document.defaultFont();
    // A document holds a few formats, shared by thousands of paragraphs and fragments: each
    // is converted once (a long title is written on every keystroke).
    std::unordered_map<int, RtfCharFormat> converted;
    const auto format = [&](int index, const QTextCharFormat& cf) -> const RtfCharFormat& {
        auto it = converted.find(index);
        // References into an unordered_map survive later insertions, so the one returned stays
        // valid while more formats are added. The indexes are meaningful within this document
        // only.
        if (it == converted.end()) it = converted.emplace(index, rtfFormat(cf, base)).first;
        return it->second;
    };
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        RtfParagraph p;
        p.alignment = rtfAlignment(b.blockFormat().alignment());
        p.endFormat = format(b.charFormatIndex(), b.charFormat());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.length() == 0) continue;
            const RtfCharFormat& f = format(fragment.charFormatIndex(), fragment.charFormat());
            QString text = fragment.text();
            text.remove(QChar::ObjectReplacementCharacter);
            if (text.isEmpty()) continue;
            // Fragments may differ in Qt properties the model does not carry. Once converted their
            // formats are equal, and they are joined into one run.
            if (!p.runs.empty() && p.runs.back().format == f)
                p.runs.back().text += text;
            else
                p.runs.push_back({text, f});
        }
        model.paragraphs.push_back(std::move(p));
    }
    if (model.paragraphs.empty()) model.paragraphs.emplace_back();
    return model;
}

bool readRtf(const QByteArray& bytes, QTextDocument& document, std::string* error) {
    RtfReadResult read = readRtf(bytes);
    if (!read.document) {
        if (error) *error = read.error;
        return false;
    }
    toTextDocument(*read.document, document);
    return true;
}

QByteArray writeRtf(const QTextDocument& document) {
    return writeRtf(fromTextDocument(document));
}

QString rtfdTextPath(const QString& packagePath) {
    return QDir(packagePath).filePath(QStringLiteral("TXT.rtf"));
}

bool readRtfdPackage(const QString& path, QTextDocument& document, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!QFileInfo(path).isDir()) return fail("there is no title document");
    QFile file(rtfdTextPath(path));
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString().toStdString());
    // As much as the file holds, never more than the limit (plus one byte to see it passed).
    const qint64 size = file.size();
    if (size > kRtfMaxBytes) return fail(kRtfTooLarge);
    const QByteArray bytes = file.read(size + 1);
    // A failed read can look like a short file, so the error state is checked before the bytes are
    // parsed.
    if (file.error() != QFileDevice::NoError) return fail(file.errorString().toStdString());
    if (bytes.size() > kRtfMaxBytes) return fail(kRtfTooLarge);
    return readRtf(bytes, document, error);
}

bool writeRtfdPackage(const QString& path, const QTextDocument& document, std::string* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why.toStdString();
        return false;
    };
    // Never a text the reader would refuse: the previous file stays instead.
    const QByteArray bytes = writeRtf(document);
    // Checked before the disk is touched, so a text that is too large does not even create the
    // folder.
    if (bytes.size() > kRtfMaxBytes) return fail(QStringLiteral("the text is larger than 64 MiB"));
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) return fail(QStringLiteral("a file is in the way"));
    if (!info.exists() && !QDir().mkpath(path))
        return fail(QStringLiteral("the folder could not be made"));
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure on
    // the way leaves the earlier text intact.
    QSaveFile file(rtfdTextPath(path));
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // Fetched before cancelling, so the message reported is that of the failed write.
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

}  // namespace mirelo::text
