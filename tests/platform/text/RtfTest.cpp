// The RTF codec on its model: files written by hand from the format's rules read to the
// documents they describe, refusals, and round trips through the writer.
#include <gtest/gtest.h>

#include "platform/text/Rtf.h"

using namespace mirelo::text;

namespace {

// Sizes are in half-points, so 40 means 20 pt. Leaving out the colour means "none given", which is
// not the same as black.
RtfCharFormat fmt(const char* font, int halfPoints, std::optional<uint32_t> color = {},
                  bool bold = false, bool italic = false, bool underline = false) {
    RtfCharFormat f;
    f.fontName = QString::fromUtf8(font);
    f.halfPoints = halfPoints;
    f.color = color;
    f.bold = bold;
    f.italic = italic;
    f.underline = underline;
    return f;
}

RtfRun run(const char16_t* text, const RtfCharFormat& f) {
    return {QString::fromUtf16(text), f};
}

// Prints a document for failure messages, a line for each paragraph: a red 20 pt run shows as
// {Helvetica 40 #16711680|Café €5}, the colour in decimal. The paragraph's own format is left out,
// so a mismatch confined to it shows as two equal listings.
std::string describe(const RtfDocument& d) {
    std::string out;
    for (const RtfParagraph& p : d.paragraphs) {
        out += "[" + std::to_string(int(p.alignment)) + "]";
        for (const RtfRun& r : p.runs)
            out += "{" + r.format.fontName.toStdString() + " " +
                   std::to_string(r.format.halfPoints) + (r.format.bold ? " b" : "") +
                   (r.format.italic ? " i" : "") + (r.format.underline ? " u" : "") +
                   (r.format.color ? " #" + std::to_string(*r.format.color) : "") + "|" +
                   r.text.toStdString() + "}";
        out += "\n";
    }
    return out;
}

TEST(Rtf, HandWrittenFilesReadToTheirDocuments) {
    // The colour table opens with an empty entry 0, then white, then red, so \cf2 is red, while
    // \cf0 in the next paragraph means no colour.
    const RtfCharFormat helveticaRed = fmt("Helvetica", 40, 0xFF0000);
    // At this level the PostScript name stays whole; bold comes from the \b in the file.
    const RtfCharFormat lucidaBold = fmt("LucidaGrande-Bold", 48, {}, true);
    // The second case gives no \fs, so its size is RTF's default of 24 half-points, and \deff1
    // makes entry 1, Arial, the font that \plain returns to.
    const RtfCharFormat arial = fmt("Arial", 24);
    RtfCharFormat arialItalic = arial, arialUnder = arial;
    arialItalic.italic = true;
    arialUnder.underline = true;
    // Files without a font table read with an empty font name, not a made-up one.
    const RtfCharFormat plain = fmt("", 24);

    struct Case {
        const char* name;
        // Bytes given as \'xx can't be decoded one by one: in code page 932, 82 and A0 together
        // make one letter. After \bin3 the next three bytes are data, so those "}}}" close no
        // group.
        const char* rtf;
        std::vector<RtfParagraph> expected;
    } cases[] = {
        {"font table without inner braces, PostScript names, colours, centred, skipped "
         "destinations, backslash-newline paragraph ends, \\'e9 and \\uc0\\u8364",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf1038\\cocoasubrtf360\n"
         "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;\\f1\\fnil\\fcharset0 LucidaGrande-Bold;}\n"
         "{\\colortbl;\\red255\\green255\\blue255;\\red255\\green0\\blue0;}\n"
         "{\\*\\expandedcolortbl;;\\csgenericrgb\\c100000\\c0\\c0;}\n"
         "\\pard\\tx560\\tx1120\\pardirnatural\\qc\n"
         "{\\*\\comment not text {\\b nested}}\n"
         "\\f0\\fs40 \\cf2 Caf\\'e9 \\uc0\\u8364 5\\\n"
         "\\pard\\ql\n"
         "\\f1\\b\\fs48 \\cf0 Bold}",
         {{RtfAlignment::Center, {run(u"Café €5", helveticaRed)}, helveticaRed},
          {RtfAlignment::Left, {run(u"Bold", lucidaBold)}, lucidaBold}}},
        {"font table entries in braces with an inner destination, Mac code page, \\deff, "
         "\\plain, groups, underline, line break, tab, empty last paragraph",
         "{\\rtf1\\mac\\deff1{\\fonttbl{\\f0\\froman Times;}"
         "{\\f1\\fswiss{\\*\\panose 020b0604020202020204}Arial;}}\n"
         "\\plain Pl\\'8an {\\i it} \\ul under\\ulnone\\line x\\tab y\\par}",
         {{RtfAlignment::Left,
           {run(u"Plän ", arial), run(u"it", arialItalic), run(u" ", arial),
            run(u"under", arialUnder), run(u"\u2028x\ty", arial)},
           arial},
          {RtfAlignment::Left, {}, arial}}},
        {"\\uN with a fallback of one, negative N, escapes, right and justified",
         "{\\rtf1\\uc1\\qr \\u-3913?\\u8364\\'80 \\{\\}\\\\\\par\\qj "
         "{\\uc2\\u20320 ab}c}",
         {{RtfAlignment::Right, {run(u"\uF0B7€ {}\\", plain)}, plain},
          {RtfAlignment::Justified, {run(u"你c", plain)}, plain}}},
        {"a multi-byte code page",
         "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}",
         {{RtfAlignment::Left, {run(u"あい", plain)}, plain}}},
        {"binary data and unknown words are not text",
         "{\\rtf1 a{\\*\\blipuid 12}\\bin3 }}}b\\unknownword12 c\\-d}",
         {{RtfAlignment::Left, {run(u"abcd", plain)}, plain}}},
    };
    for (const Case& c : cases) {
        const RtfReadResult read = readRtf(QByteArray(c.rtf));
        ASSERT_TRUE(read.document) << c.name << ": " << read.error;
        const RtfDocument expected{c.expected};
        EXPECT_EQ(*read.document, expected) << c.name << "\nread:\n"
                                            << describe(*read.document) << "expected:\n"
                                            << describe(expected);
    }
}

TEST(Rtf, UnreadableFilesAreRefusedWithAReason) {
    // The root group plus kRtfMaxDepth more is one level too many. None of them is closed, so the
    // expected message also shows that depth is refused before the missing ends are noticed.
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < kRtfMaxDepth; ++i) deep += "{";
    // The loops start at 1 because the root group counts too: kRtfMaxDepth - 1 inner groups reach
    // the limit exactly.
    std::string deepEnough = "{\\rtf1 ";
    for (int i = 1; i < kRtfMaxDepth; ++i) deepEnough += "{";
    deepEnough += "x";
    for (int i = 1; i < kRtfMaxDepth; ++i) deepEnough += "}";
    deepEnough += "}";
    // The 7 bytes of header and the closing brace come on top of kRtfMaxBytes, so the file is 8
    // bytes over.
    QByteArray huge = "{\\rtf1 ";
    huge.append(QByteArray(kRtfMaxBytes, 'a'));
    huge.append('}');

    struct Case {
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"", "the file is not RTF"},
        {"plain text", "the file is not RTF"},
        {"{\\rtf1 Hello", "the file is truncated"},
        {"{\\rtf1 Hello\\", "the file is truncated"},
        {"{\\rtf1 Caf\\'e", "the file is truncated"},
        {"{\\rtf1 \\bin100 abc}", "the file is truncated"},
        {"{\\rtf1 {\\b Hello}", "the file is truncated"},
        {"{\\rtf1 Hello}}", "the braces are unbalanced"},
        {"{\\rtf1 Hello} more", "the braces are unbalanced"},
        {QByteArray::fromStdString(deep), "the groups are nested too deeply"},
        {huge, "the file is larger than 64 MiB"},
    };
    for (const Case& c : cases) {
        const RtfReadResult read = readRtf(c.bytes);
        // The message shows just the first 40 bytes, or a failure of the huge case would print the
        // whole file.
        EXPECT_FALSE(read.document) << c.bytes.left(40).toStdString();
        EXPECT_EQ(read.error, c.error) << c.bytes.left(40).toStdString();
    }
    // The deepest nesting allowed, and trailing white space after the document, still read.
    EXPECT_TRUE(readRtf(QByteArray::fromStdString(deepEnough)).document);
    EXPECT_TRUE(readRtf("{\\rtf1 x}\r\n").document);
}

TEST(Rtf, EveryAttributeAndNonLatinTextSurviveAWriteAndARead) {
    // The three formats differ in every field, so an attribute that leaks from one run into the
    // next shows up.
    RtfCharFormat big = fmt("Helvetica-Bold", 96, 0x123456, true, false, false);
    // An odd count, 41 half-points or 20.5 pt, is lost if a size is ever rounded to whole points.
    RtfCharFormat all = fmt("Times New Roman", 41, 0xFEDCBA, true, true, true);
    // The name holds RTF's own braces and backslash, which would break the font table if written
    // unescaped. Colour 0 is explicit black and must not come back as no colour.
    RtfCharFormat odd = fmt("Brace{Font}\\", 1, 0x000000, false, true, false);
    RtfDocument d;
    // The film clapper lies above U+FFFF, so it is two UTF-16 units and must come back as one
    // pair. The third paragraph's own format differs from its run's, and the last has a format but
    // no runs, so neither can be derived from the text.
    d.paragraphs = {
        {RtfAlignment::Left,
         {run(u"Plain ASCII ", fmt("Menlo-Regular", 24)), run(u"bold", big)},
         big},
        {RtfAlignment::Center,
         {run(u"Ελληνικά 中文 العربية 🎬", all), run(u"tab\there\u2028line", odd)},
         all},
        {RtfAlignment::Right,
         {run(u"{braces} and \\backslash\\", fmt("Menlo-Regular", 24))},
         fmt("", 24)},
        {RtfAlignment::Justified, {}, fmt("Helvetica-Bold", 120, {}, true)},
    };
    const QByteArray bytes = writeRtf(d);
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the test.
    for (char c : bytes) ASSERT_LT(uint8_t(c), 0x80) << "the writer writes ASCII only";
    const RtfReadResult back = readRtf(bytes);
    ASSERT_TRUE(back.document) << back.error << "\n" << bytes.toStdString();
    EXPECT_EQ(*back.document, d) << bytes.toStdString() << "\n" << describe(*back.document);
    EXPECT_EQ(writeRtf(*back.document), bytes);  // deterministic
    EXPECT_TRUE(bytes.contains("\\uc0"));
    EXPECT_TRUE(bytes.contains("Helvetica-Bold;"));
    EXPECT_TRUE(bytes.contains("\\\n"));  // paragraph ends as backslash-newline
}

TEST(Rtf, AnEmptyDocumentIsOneEmptyParagraph) {
    // The inner braces are one default paragraph in the list. A document with no text still has
    // that one, and even a bare "{\rtf1}" reads so.
    const RtfDocument empty{{RtfParagraph{}}};
    const RtfReadResult back = readRtf(writeRtf(empty));
    ASSERT_TRUE(back.document);
    ASSERT_EQ(back.document->paragraphs.size(), 1u);
    EXPECT_TRUE(back.document->paragraphs[0].runs.empty());
    const RtfReadResult bare = readRtf("{\\rtf1}");
    ASSERT_TRUE(bare.document);
    EXPECT_EQ(bare.document->paragraphs.size(), 1u);
}

}  // namespace
