#pragma once
// Rich text in RTF, as title documents hold it: a reader of the subset titles use and a
// deterministic writer. The document is a plain model (paragraphs of runs), so the codec needs
// no text engine; RtfTextDocument maps it onto QTextDocument.
//
// Kept: font (by its name in the font table), size, bold, italic, underline, text colour,
// paragraph alignment, Unicode text (\uN with \ucN; \'hh by the document's code page),
// paragraph ends, line breaks and tabs. Other control words and the {\*...} destinations
// are skipped. The reader is bounded: at most kRtfMaxBytes of input and kRtfMaxDepth nested
// groups; a file that is not RTF, truncated or unbalanced is refused with a reason. The title
// package's writer refuses a text above the same size, so whatever it writes reads back.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelo::text {

enum class RtfAlignment : uint8_t { Left, Center, Right, Justified };

struct RtfCharFormat {
    QString fontName;     // as the font table names it; empty without an entry
    int halfPoints = 24;  // \fs: the size in half points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<uint32_t> color;  // 0xRRGGBB; none: the default text colour
    bool operator==(const RtfCharFormat&) const = default;
};

struct RtfRun {
    QString text;  // UTF-16; U+2028 is a line break inside the paragraph
    RtfCharFormat format;
    bool operator==(const RtfRun&) const = default;
};

struct RtfParagraph {
    RtfAlignment alignment = RtfAlignment::Left;
    std::vector<RtfRun> runs;  // adjacent runs differ in format; none is empty
    RtfCharFormat endFormat;   // the format at the paragraph's end (an empty line's height)
    bool operator==(const RtfParagraph&) const = default;
};

struct RtfDocument {
    std::vector<RtfParagraph> paragraphs;  // at least one after a successful read
    bool operator==(const RtfDocument&) const = default;
};

// Far above any title (its picture shows a few thousand characters at most), yet a size that
// is read at once without harm.
inline constexpr qsizetype kRtfMaxBytes = qsizetype(64) << 20;
inline constexpr const char* kRtfTooLarge = "the file is larger than 64 MiB";
inline constexpr int kRtfMaxDepth = 64;

struct RtfReadResult {
    std::optional<RtfDocument> document;
    std::string error;  // why there is no document
};

RtfReadResult readRtf(const QByteArray& bytes);

// The same document always gives the same bytes: ASCII only, every other character as \uN
// (with \uc0), fonts and colours in tables in the order of first use, font names as given.
QByteArray writeRtf(const RtfDocument& document);

// The character a byte of a code page stands for (1252 and Mac Roman built in, others
// through the platform's converters; unknown code pages read as 1252).
QString decodeCodePage(int codePage, const QByteArray& bytes);

}  // namespace mirelo::text
