// The RTF reader: a single pass over the bytes with a stack of group states.

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_set>

#include "platform/text/Rtf.h"

namespace mirelo::text {

namespace {

// Says where decoded characters go: Text adds them to the current paragraph, FontTable builds font
// names, ColorTable reacts to ';' alone and Skip drops them.
enum class Destination : uint8_t { Text, FontTable, ColorTable, Skip };

// The defaults are what \plain returns to, except for the font. A font of -1 means none was
// chosen, so format() takes mDefaultFont; 24 half points are 12 points; colour 0 gives no colour
// at all.
struct CharState {
    int font = -1;
    int halfPoints = 24;
    bool bold = false, italic = false, underline = false;
    int color = 0;
};

// Pushed as a copy of the enclosing group at '{' and popped at '}', so a group inherits everything
// around it and its own changes end with it.
struct Group {
    CharState chars;
    RtfAlignment alignment = RtfAlignment::Left;
    int unicodeSkip = 1;  // \uc
    Destination destination = Destination::Text;
    bool first = true;  // no control word seen yet in this group
};

// An entry without any component keeps set false, which lets format() tell "no colour given" from
// an explicit black, where all three are 0 too.
struct ColorEntry {
    int red = 0, green = 0, blue = 0;
    bool set = false;
};

// Destinations whose content is not text of the document.
const std::unordered_set<std::string_view>& skippedDestinations() {
    // The views point at string literals, which live as long as the program, and a word still
    // lying in the input can be looked up without copying it.
    static const std::unordered_set<std::string_view> words{"stylesheet",
                                                            "info",
                                                            "pict",
                                                            "object",
                                                            "header",
                                                            "headerl",
                                                            "headerr",
                                                            "headerf",
                                                            "footer",
                                                            "footerl",
                                                            "footerr",
                                                            "footerf",
                                                            "footnote",
                                                            "fldinst",
                                                            "listtable",
                                                            "listoverridetable",
                                                            "revtbl",
                                                            "rsidtbl",
                                                            "xmlnstbl",
                                                            "themedata",
                                                            "colorschememapping",
                                                            "latentstyles",
                                                            "datastore",
                                                            "generator",
                                                            "NeXTGraphic",
                                                            "bkmkstart",
                                                            "bkmkend",
                                                            "comment",
                                                            "annotation",
                                                            "atnid",
                                                            "atnauthor",
                                                            "title",
                                                            "author",
                                                            "operator",
                                                            "keywords",
                                                            "subject",
                                                            "doccomm",
                                                            "nonshppict",
                                                            "shp",
                                                            "shpinst",
                                                            "pgdsctbl",
                                                            "listtext",
                                                            "pntext",
                                                            "pntxta",
                                                            "pntxtb",
                                                            "field_inst",
                                                            "template",
                                                            "filetbl",
                                                            "company",
                                                            "creatim",
                                                            "revtim",
                                                            "printim",
                                                            "buptim",
                                                            "userprops",
                                                            "mmathPr"};
    return words;
}

// Serves one run() only, since its members hold the state of the pass. It borrows the caller's
// bytes, so the QByteArray must outlive it unchanged.
class Reader {
  public:
    explicit Reader(const QByteArray& bytes)
        : mData(reinterpret_cast<const uint8_t*>(bytes.constData())), mSize(size_t(bytes.size())) {}

    // The document is moved into the result only after the whole input has parsed. On failure the
    // result carries an error and no partly read text.
    RtfReadResult run() {
        RtfReadResult result;
        if (mSize > size_t(kRtfMaxBytes)) {
            result.error = kRtfTooLarge;
            return result;
        }
        size_t start = 0;
        while (start < mSize && isSpace(mData[start])) ++start;
        // Five bytes of signature and at least one more, so "{\rtf}" is the shortest input let
        // through. The length test comes first and keeps memcmp inside the data.
        if (mSize - start < 6 || std::memcmp(mData + start, "{\\rtf", 5) != 0) {
            result.error = "the file is not RTF";
            return result;
        }
        mPos = start;
        if (!parse(result.error)) return result;
        result.document = std::move(mDocument);
        return result;
    }

  private:
    static bool isSpace(uint8_t c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
    }
    static bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

    // Succeeds only through finish(), when the outermost group closes; running out of bytes
    // earlier is an error. The paragraph added at the start guarantees that character() and
    // endParagraph() find one to work on.
    bool parse(std::string& error) {
        mDocument.paragraphs.emplace_back();
        while (mPos < mSize) {
            const uint8_t c = mData[mPos++];
            if (c == '{') {
                // Pending bytes belong to the group that is still on top. Decoded after the push,
                // they would take the format and destination of the new group.
                flushBytes();
                if (int(mStack.size()) >= kRtfMaxDepth) {
                    error = "the groups are nested too deeply";
                    return false;
                }
                // The new group starts as a copy, but with first set again, because a table is
                // recognised only by the control word that opens its group.
                Group g = mStack.empty() ? Group{} : mStack.back();
                g.first = true;
                mStack.push_back(g);
                // Fallback characters do not reach across a brace, so a count left over is dropped
                // here and at '}'.
                mSkipLeft = 0;
            } else if (c == '}') {
                flushBytes();
                if (mStack.empty()) {
                    error = "the braces are unbalanced";
                    return false;
                }
                closeGroup();
                mSkipLeft = 0;
                if (mStack.empty()) return finish(error);
            } else if (mStack.empty()) {
                error = "text outside the document's group";
                return false;
            } else if (c == '\\') {
                if (!control(error)) return false;
            } else if (c == '\r' || c == '\n') {
                // Line ends in the file are not text.
            } else if (c >= 0x80) {
                if (!skipOne()) mBytes.push_back(char(c));
            } else {
                // Earlier bytes must become text first, or this character would overtake them.
                flushBytes();
                if (!skipOne()) character(QChar(c));
            }
        }
        error = mStack.empty() ? "the file is empty" : "the file is truncated";
        return false;
    }

    // Only white space and NUL bytes may follow the outermost group. The last paragraph is then
    // closed without opening another, so "a\par b" gives two paragraphs and "a\par" gives two as
    // well, the second empty.
    bool finish(std::string& error) {
        while (mPos < mSize) {
            if (!isSpace(mData[mPos])) {
                error = "the braces are unbalanced";
                return false;
            }
            ++mPos;
        }
        endParagraph(false);
        return true;
    }

    // A fallback character of \uN still to skip counts as one.
    bool skipOne() {
        if (mSkipLeft <= 0) return false;
        --mSkipLeft;
        return true;
    }

    // Entered with mPos just behind the backslash. A non-letter is a symbol of one character;
    // otherwise up to 32 letters form the word, followed by an optional signed number and one
    // optional space.
    bool control(std::string& error) {
        if (mPos >= mSize) {
            error = "the file is truncated";
            return false;
        }
        const uint8_t c = mData[mPos];
        if (!isLetter(c)) {
            ++mPos;
            return symbol(c, error);
        }
        size_t begin = mPos;
        while (mPos < mSize && isLetter(mData[mPos]) && mPos - begin < 32) ++mPos;
        const std::string_view word(reinterpret_cast<const char*>(mData + begin), mPos - begin);
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        // The minus belongs to the word only if a digit follows. In "\b-x" it stays in the input
        // and is read as text.
        if (mPos < mSize && mData[mPos] == '-' && mPos + 1 < mSize && isDigit(mData[mPos + 1])) {
            negative = true;
            ++mPos;
        }
        size_t digits = 0;
        while (mPos < mSize && isDigit(mData[mPos])) {
            // Ten digits always fit in 64 bits; later ones are consumed but not counted, so they
            // do not turn into text. 99999999999 becomes 9999999999 and is then clamped to
            // 2147483647.
            if (digits++ < 10) param = param * 10 + (mData[mPos] - '0');
            ++mPos;
            hasParam = true;
        }
        if (negative) param = -param;
        param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
        // Just one space is the delimiter; a second one is text of the document.
        if (mPos < mSize && mData[mPos] == ' ') ++mPos;
        // The word may change the format or the code page, and the bytes before it must still be
        // decoded under the old ones. For "bin", controlWord() flushes itself.
        if (word != "bin") flushBytes();
        return controlWord(word, hasParam, int32_t(param), error);
    }

    // Handles the character behind the backslash, which control() has already consumed. The first
    // switch returns for the cases with their own rules about flushing and skipping; the second
    // one turns the rest into text.
    bool symbol(uint8_t c, std::string& error) {
        Group& g = mStack.back();
        switch (c) {
            case '\'': {
                if (mSize - mPos < 2) {
                    error = "the file is truncated";
                    return false;
                }
                const int hi = hexValue(mData[mPos]), lo = hexValue(mData[mPos + 1]);
                mPos += 2;
                g.first = false;
                // Both digits are consumed even when they are not hexadecimal, and such a pair
                // does not use up a fallback count.
                if (hi < 0 || lo < 0) return true;  // not a byte: ignored
                // "\'e9" gives 14 * 16 + 9 = 233. The byte joins the raw bytes of the same
                // stretch, so both spellings are decoded together.
                if (!skipOne()) mBytes.push_back(char(hi * 16 + lo));
                return true;
            }
            case '*':
                // An optional destination: skipped whole, since we keep none of them.
                g.destination = Destination::Skip;
                return true;
            case '\n':
            case '\r':
                // A backslash before a line end acts like \par. With "\r\n" the '\r' ends the
                // paragraph and parse() then ignores the '\n', so there is a single break.
                flushBytes();
                g.first = false;
                if (!skipOne()) paragraphEnd();
                return true;
            default:
                break;
        }
        flushBytes();
        g.first = false;
        // Each of these symbols counts as one fallback item, including those that would have
        // produced no character.
        if (skipOne()) return true;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                character(QChar(c));
                break;
            case '~':
                character(QChar(0x00A0));
                break;
            case '_':
                character(QChar(0x2011));
                break;
            case '-':  // an optional hyphen: only a hint for breaking lines
            default:
                break;
        }
        return true;
    }

    static int hexValue(uint8_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The order of the tests matters: binary data first, then skipped groups, then the words that
    // switch the destination, then the tables' own words, and formatting last. The reference g
    // stays valid because nothing called here pushes or pops a group.
    bool controlWord(std::string_view w, bool hasParam, int32_t p, std::string& error) {
        Group& g = mStack.back();
        const bool first = g.first;
        g.first = false;
        if (w == "bin") {
            // Binary data follows; never text.
            flushBytes();
            // Done even inside a skipped group, since the raw bytes may contain braces or
            // backslashes that would upset the group stack. A missing or negative length counts as
            // 0.
            const int64_t n = hasParam ? std::max<int64_t>(p, 0) : 0;
            if (uint64_t(n) > mSize - mPos) {
                error = "the file is truncated";
                return false;
            }
            mPos += size_t(n);
            return true;
        }
        if (g.destination == Destination::Skip) return true;
        if (first && w == "fonttbl") {
            g.destination = Destination::FontTable;
            return true;
        }
        if (first && w == "colortbl") {
            g.destination = Destination::ColorTable;
            // Colour numbers are positions in the table, so a new table has to start from an empty
            // list.
            mColors.clear();
            mColor = {};
            return true;
        }
        // Unlike the two tables, these words need not come first: from here on the rest of the
        // group is dropped, along with groups opened inside it, which copy the destination.
        if (skippedDestinations().count(w)) {
            g.destination = Destination::Skip;
            return true;
        }
        if (g.destination == Destination::FontTable) {
            // Starts the next entry and stores the previous one if its ';' was missing. In
            // "\f0\fswiss Helvetica;" the unknown \fswiss is ignored and font 0 becomes
            // "Helvetica".
            if (w == "f") {
                finishFontName();
                mFontNumber = hasParam ? p : 0;
                mFontName.clear();
                mFontNamePending = true;
            } else if (w == "u") {
                unicode(p);
            }
            return true;
        }
        if (g.destination == Destination::ColorTable) {
            // Kept to one byte, because format() shifts the three components next to each other
            // and a larger value would spill into its neighbour.
            const int v = std::clamp<int32_t>(p, 0, 255);
            if (w == "red")
                mColor.red = v, mColor.set = true;
            else if (w == "green")
                mColor.green = v, mColor.set = true;
            else if (w == "blue")
                mColor.blue = v, mColor.set = true;
            return true;
        }

        CharState& s = g.chars;
        // A switch without a number turns on: "\b" and "\b1" set bold, "\b0" clears it.
        const bool on = !hasParam || p != 0;
        if (w == "par" || w == "row" || w == "page" || w == "sect") {
            if (!skipOne()) paragraphEnd();
        } else if (w == "pard") {
            // Resets the alignment alone; the character format carries on until \plain or another
            // word changes it.
            g.alignment = RtfAlignment::Left;
        } else if (w == "ql" || w == "qnatural") {
            g.alignment = RtfAlignment::Left;
        } else if (w == "qc") {
            g.alignment = RtfAlignment::Center;
        } else if (w == "qr") {
            g.alignment = RtfAlignment::Right;
        } else if (w == "qj" || w == "qd") {
            g.alignment = RtfAlignment::Justified;
        } else if (w == "plain") {
            s = CharState{};
            s.font = mDefaultFont;
        } else if (w == "f") {
            s.font = hasParam ? p : 0;
        } else if (w == "fs") {
            s.halfPoints = hasParam ? std::clamp<int32_t>(p, 0, 32767) : 24;
        } else if (w == "b") {
            s.bold = on;
        } else if (w == "i") {
            s.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" ||
                   w == "ulth" || w == "ulwave") {
            s.underline = on;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "cf") {
            s.color = hasParam ? p : 0;
        } else if (w == "deff") {
            mDefaultFont = hasParam ? p : 0;
            // A group that has not chosen a font takes the default now; other open groups still at
            // -1 get it later through format().
            if (s.font < 0) s.font = mDefaultFont;
        } else if (w == "ansicpg") {
            if (hasParam && p > 0) mCodePage = p;
        } else if (w == "ansi") {
            mCodePage = 1252;
        } else if (w == "mac") {
            mCodePage = 10000;
        } else if (w == "pc") {
            mCodePage = 437;
        } else if (w == "pca") {
            mCodePage = 850;
        } else if (w == "uc") {
            // The count is kept per group and inherited. The upper bound of 16 limits how much
            // text a wrong value can swallow.
            g.unicodeSkip = std::clamp<int32_t>(hasParam ? p : 1, 0, 16);
        } else if (w == "u") {
            unicode(p);
            mSkipLeft = g.unicodeSkip;
        } else if (!skipOne()) {
            if (w == "line")
                character(QChar(0x2028));
            else if (w == "tab" || w == "cell")
                character(QChar('\t'));
            else if (w == "emdash")
                character(QChar(0x2014));
            else if (w == "endash")
                character(QChar(0x2013));
            else if (w == "emspace")
                character(QChar(0x2003));
            else if (w == "enspace")
                character(QChar(0x2002));
            else if (w == "bullet")
                character(QChar(0x2022));
            else if (w == "lquote")
                character(QChar(0x2018));
            else if (w == "rquote")
                character(QChar(0x2019));
            else if (w == "ldblquote")
                character(QChar(0x201C));
            else if (w == "rdblquote")
                character(QChar(0x201D));
        }
        return true;
    }

    void unicode(int32_t p) {
        int32_t v = p;
        if (v < 0) v += 65536;
        if (v < 0 || v > 0xFFFF) return;
        character(QChar(char16_t(v)));
    }

    // Bytes of the code page collected so far become characters (a multi-byte code page
    // needs them together).
    void flushBytes() {
        // Uses the code page and the top group as they are now, so it has to run before either of
        // them changes.
        if (mBytes.isEmpty()) return;
        const QString text = decodeCodePage(mCodePage, mBytes);
        mBytes.clear();
        for (QChar c : text) character(c);
    }

    void character(QChar c) {
        if (mStack.empty()) return;
        Group& g = mStack.back();
        switch (g.destination) {
            case Destination::Skip:
            case Destination::ColorTable:
                // Each ';' closes an entry, even an empty one, to keep the numbering right.
                // "\colortbl;\red255;" gives entry 0 without a colour and entry 1 as red.
                if (g.destination == Destination::ColorTable && c == u';') {
                    mColors.push_back(mColor);
                    mColor = {};
                }
                return;
            case Destination::FontTable:
                if (c == u';') {
                    // After the ';' no name is pending, so stray characters before the next \f are
                    // dropped.
                    finishFontName();
                } else if (mFontNamePending) {
                    mFontName.append(c);
                }
                return;
            case Destination::Text:
                break;
        }
        RtfParagraph& para = mDocument.paragraphs.back();
        const RtfCharFormat f = format(g.chars);
        // A run grows as long as the format stays equal, so neighbouring runs always differ: "{\b
        // a}{\b b}" gives one run, "ab".
        if (para.runs.empty() || !(para.runs.back().format == f))
            para.runs.push_back({QString(), f});
        para.runs.back().text.append(c);
    }

    void finishFontName() {
        // Called at ';', at the next \f and when a font table group closes. The pending flag makes
        // repeated calls harmless, and a number used twice keeps the later name.
        if (!mFontNamePending) return;
        mFonts[mFontNumber] = mFontName.trimmed();
        mFontNamePending = false;
        mFontName.clear();
    }

    // Looks fonts and colours up in the tables as read so far. An unknown font number leaves the
    // name at its default, and the text is kept all the same.
    RtfCharFormat format(const CharState& s) const {
        RtfCharFormat f;
        const int font = s.font < 0 ? mDefaultFont : s.font;
        if (auto it = mFonts.find(font); it != mFonts.end()) f.fontName = it->second;
        f.halfPoints = s.halfPoints;
        f.bold = s.bold;
        f.italic = s.italic;
        f.underline = s.underline;
        // Number 0, a number beyond the table and an entry without components all leave the colour
        // unset.
        if (s.color > 0 && size_t(s.color) < mColors.size() && mColors[size_t(s.color)].set) {
            const ColorEntry& c = mColors[size_t(s.color)];
            f.color = uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | uint32_t(c.blue);
        }
        return f;
    }

    void closeGroup() {
        const Group closed = mStack.back();
        // The outermost group is kept because finish() closes the last paragraph when the stack is
        // already empty.
        if (mStack.size() == 1) mLastRoot = closed;
        mStack.pop_back();
        // A font table, or an entry of one in braces, may end without its ';'.
        if (closed.destination == Destination::FontTable) finishFontName();
    }

    void paragraphEnd() {
        // A break inside a table or a skipped group is no break of the document. The stack must
        // not be empty; parse() rejects control words outside a group.
        if (mStack.back().destination != Destination::Text) return;
        endParagraph(true);
    }

    // The alignment in force at the end decides for the whole paragraph: "\ql a\qc b\par" is
    // centred. The end format lets a paragraph without runs keep its font and size.
    void endParagraph(bool another) {
        RtfParagraph& para = mDocument.paragraphs.back();
        const Group& g = mStack.empty() ? mLastRoot : mStack.back();
        para.alignment = g.alignment;
        para.endFormat = format(g.chars);
        // Comes last, since adding a paragraph may move the vector's contents and leave para
        // dangling.
        if (another) mDocument.paragraphs.emplace_back();
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    // Empty before the first '{' and again after the matching '}'; the group on top is the current
    // one.
    std::vector<Group> mStack;
    Group mLastRoot;
    RtfDocument mDocument;
    std::map<int, QString> mFonts;
    int mFontNumber = 0;
    QString mFontName;
    bool mFontNamePending = false;
    std::vector<ColorEntry> mColors;
    ColorEntry mColor;
    int mDefaultFont = 0;
    // Applies until the header names another code page.
    int mCodePage = 1252;
    int mSkipLeft = 0;
    QByteArray mBytes;
};

}  // namespace

RtfReadResult readRtf(const QByteArray& bytes) {
    return Reader(bytes).run();
}

}  // namespace mirelo::text
