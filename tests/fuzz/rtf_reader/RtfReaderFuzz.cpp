// Input: any bytes as an RTF file. A document read must survive our writer: written, read
// and written again it gives the same bytes, and its text is kept.
#include "platform/text/Rtf.h"

#include <cstdlib>

using namespace mirelo::text;

namespace {

QString text(const RtfDocument& d) {
    QString out;
    for (const RtfParagraph& p : d.paragraphs) {
        for (const RtfRun& r : p.runs) out += r.text;
        out += u'\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RtfReadResult read =
        readRtf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!read.document) {
        if (read.error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (read.document->paragraphs.empty()) std::abort();
    const QByteArray once = writeRtf(*read.document);
    const RtfReadResult again = readRtf(once);
    if (!again.document || text(*again.document) != text(*read.document)) std::abort();
    if (writeRtf(*again.document) != once) std::abort();
    return 0;
}
