// Fuzz target: LaTeX to MathML in both dialects. A conversion that succeeds
// must give well-formed XML that the other direction reads back.
#include "Transcode.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The big operators are the only named entities the converter writes.
const char kDoctype[] = "<!DOCTYPE math [<!ENTITY sum '&#x2211;'><!ENTITY int '&#x222B;'>"
                        "<!ENTITY prod '&#x220F;'>]>";

void requireWellFormed(const QString& latex, const QString& mathml)
{
    QXmlStreamReader reader(QLatin1String(kDoctype) + mathml);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError()) {
        std::fprintf(stderr, "malformed output for %s:\n%s\n%s\n", latex.toUtf8().constData(),
                     mathml.toUtf8().constData(), reader.errorString().toUtf8().constData());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(Transcode::MaxInputLength) + 1)
        return 0;
    const QString latex = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const bool passThrough = latex.contains(QLatin1String("<math"));
    for (const bool handset : {false, true}) {
        QString mathml;
        if (Transcode::translateLatexToMml(latex, mathml, handset) || latex.isEmpty())
            continue;
        if (!passThrough) {
            requireWellFormed(latex, mathml);
            QString back;
            if (Transcode::translateMmlToLatex(mathml, back, handset)) {
                std::fprintf(stderr, "own output not read back: %s\n", mathml.toUtf8().constData());
                std::abort();
            }
        }
    }
    return 0;
}
