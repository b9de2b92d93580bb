// The RTF writer: ASCII output, the same bytes for the same document.

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/text/Rtf.h"

namespace mirelo::text {

namespace {

// The tables come before the text in the output and the text names their entries by position, so
// the constructor walks the whole document once to fill mFonts and mColors, and run() writes
// afterwards. The document is held by reference and must outlive the writer.
class Writer {
  public:
    explicit Writer(const RtfDocument& d) : mDoc(d) {
        auto note = [this](const RtfCharFormat& f) {
            const QString name = fontTableName(f.fontName);
            // Entries keep the order of first use, so the numbering depends on the document alone.
            // Names are compared as cleaned by fontTableName: "A;B" and "AB" share one entry.
            if (std::find(mFonts.begin(), mFonts.end(), name) == mFonts.end())
                mFonts.push_back(name);
            if (f.color && std::find(mColors.begin(), mColors.end(), *f.color) == mColors.end())
                mColors.push_back(*f.color);
        };
        for (const RtfParagraph& p : d.paragraphs) {
            for (const RtfRun& r : p.runs) note(r.format);
            // run() also switches to the end format of each paragraph. Were it left out here,
            // fontIndex and colorIndex could give a number past the end of their table.
            note(p.endFormat);
        }
        // The header names font 0 as the default and run() takes mFonts.front(), so a document
        // without paragraphs still needs one entry, here a nameless one.
        if (mFonts.empty()) mFonts.push_back(QString());
    }

    QByteArray run() {
        mOut += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc0\n{\\fonttbl";
        for (size_t i = 0; i < mFonts.size(); ++i) {
            mOut += "\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
            text(mFonts[i], true);
            mOut += ';';
        }
        // The semicolon straight after the word is entry 0, the default colour. The first
        // collected colour is therefore \cf1, which is why colorIndex adds one. 0xFF8000 is
        // written as \red255\green128\blue0.
        mOut += "}\n{\\colortbl;";
        for (uint32_t c : mColors)
            mOut += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
                    std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ';';
        mOut += "}\n";
        // The state the header leaves: font 0, 12 points, plain, the default colour.
        mState = RtfCharFormat{};
        mState.fontName = mFonts.front();
        std::optional<RtfAlignment> alignment;
        for (size_t i = 0; i < mDoc.paragraphs.size(); ++i) {
            const RtfParagraph& p = mDoc.paragraphs[i];
            // Still empty before the first paragraph, so that one states its alignment in any
            // case; later ones do so only when it changes.
            if (alignment != p.alignment) {
                static const char* const words[] = {"\\ql", "\\qc", "\\qr", "\\qj"};
                mOut += "\\pard";
                mOut += words[int(p.alignment) & 3];
                mOut += ' ';
                alignment = p.alignment;
            }
            for (const RtfRun& r : p.runs) {
                switchTo(r.format);
                text(r.text, false);
            }
            switchTo(p.endFormat);
            // A backslash before a line end is a paragraph break. It goes between paragraphs only:
            // one after the last would read back as an extra empty paragraph.
            if (i + 1 < mDoc.paragraphs.size()) mOut += "\\\n";
        }
        mOut += "}\n";
        return QByteArray(mOut.data(), qsizetype(mOut.size()));
    }

  private:
    // The table cannot hold these characters in a name.
    static QString fontTableName(const QString& name) {
        QString clean;
        for (QChar c : name)
            if (c != u';' && c.unicode() >= 0x20) clean.append(c);
        return clean.trimmed();
    }

    int fontIndex(const QString& name) const {
        const auto it = std::find(mFonts.begin(), mFonts.end(), fontTableName(name));
        return int(it - mFonts.begin());
    }

    int colorIndex(const std::optional<uint32_t>& color) const {
        if (!color) return 0;
        return int(std::find(mColors.begin(), mColors.end(), *color) - mColors.begin()) + 1;
    }

    void switchTo(const RtfCharFormat& f) {
        // Most runs keep the format of the one before: nothing to compare beyond that.
        if (f == mState) return;
        std::string words;
        // Two names may differ and still share a table entry; switching between them needs no
        // word.
        if (f.fontName != mState.fontName &&
            fontTableName(f.fontName) != fontTableName(mState.fontName))
            words += "\\f" + std::to_string(fontIndex(f.fontName));
        if (f.halfPoints != mState.halfPoints) words += "\\fs" + std::to_string(f.halfPoints);
        if (f.bold != mState.bold) words += f.bold ? "\\b" : "\\b0";
        if (f.italic != mState.italic) words += f.italic ? "\\i" : "\\i0";
        if (f.underline != mState.underline) words += f.underline ? "\\ul" : "\\ulnone";
        if (f.color != mState.color) words += "\\cf" + std::to_string(colorIndex(f.color));
        mState = f;
        // The formats can differ by such a name alone. Nothing may be written then, as the space
        // below would turn into text: it is swallowed only as the end of a control word.
        if (words.empty()) return;
        mOut += words;
        mOut += ' ';
    }

    void text(const QString& s, bool inTable) {
        // Appended a character at a time to a plain string, without temporaries: titles are
        // written on every keystroke, and a long one holds millions of characters.
        mOut.reserve(mOut.size() + size_t(s.size()));
        for (QChar qc : s) {
            const char16_t c = qc.unicode();
            if (c == u'\\' || c == u'{' || c == u'}') {
                mOut += '\\';
                mOut += char(c);
            } else if (c == u'\t' && !inTable) {
                mOut += "\\tab ";
            } else if (c == 0x2028 && !inTable) {
                mOut += "\\line ";
            } else if (c >= 0x20 && c < 0x7F) {
                mOut += char(c);
            } else {
                char word[16] = "\\u";
                const auto end = std::to_chars(word + 2, word + sizeof word - 1,
                                               c > 0x7FFF ? int(c) - 0x10000 : int(c))
                                     .ptr;
                *end = ' ';
                mOut.append(word, end + 1 - word);
            }
        }
    }

    const RtfDocument& mDoc;
    std::vector<QString> mFonts;
    std::vector<uint32_t> mColors;
    RtfCharFormat mState;
    std::string mOut;
};

}  // namespace

QByteArray writeRtf(const RtfDocument& document) {
    return Writer(document).run();
}

}  // namespace mirelo::text
