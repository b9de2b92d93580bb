#pragma once
// RTF on QTextDocument: the codec's model mapped onto Qt's rich text and back, and the title
// package ("name.rtfd", a folder holding "TXT.rtf").
//
// A font is named in RTF as its maker names it, often by a PostScript name
// ("Helvetica-Bold", "TimesNewRomanPSMT"); the document gets the family that name stands for
// and keeps the name itself in kRtfFontNameProperty, so a document written back names the font
// as it was read while its family, weight and slant are unchanged.

#include <QByteArray>
#include <QString>
#include <QTextFormat>

#include <functional>
#include <string>

#include "platform/text/Rtf.h"

class QTextDocument;

namespace mirelo::text {

inline constexpr int kRtfFontNameProperty = QTextFormat::UserProperty + 0x5254;
inline constexpr double kRtfMaxPointSize = 1000.0;  // larger sizes are read as this

// The family a font name stands for, and the weight and slant its style part names. `known`
// answers whether a family is installed (case-insensitive); without it the fonts of the
// system are asked.
struct FontNameFamily {
    QString family;
    bool bold = false;
    bool italic = false;
};
FontNameFamily familyForFontName(const QString& name,
                                 const std::function<bool(const QString&)>& known = {});

// Replaces the document's content with the model's.
void toTextDocument(const RtfDocument& model, QTextDocument& document);
// The document's content as the model, every format resolved against its default font.
RtfDocument fromTextDocument(const QTextDocument& document);

// Replaces the document's content; false, with the reason, when the bytes are not readable
// (the document is then unchanged).
bool readRtf(const QByteArray& bytes, QTextDocument& document, std::string* error = nullptr);
QByteArray writeRtf(const QTextDocument& document);

// The title package. Reading is bounded as the reader is, and the writer refuses a text the
// reader would refuse; writing replaces "TXT.rtf" atomically (a write that fails or is cut off
// leaves the previous file), making the folder when it is missing.
bool readRtfdPackage(const QString& path, QTextDocument& document, std::string* error = nullptr);
bool writeRtfdPackage(const QString& path, const QTextDocument& document,
                      std::string* error = nullptr);
QString rtfdTextPath(const QString& packagePath);

}  // namespace mirelo::text
