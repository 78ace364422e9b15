// Fuzz target: MathML to LaTeX in both dialects, and the LaTeX it writes back
// through the other direction.
#include "Transcode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(Transcode::MaxInputLength) + 1)
        return 0;
    const QString mathml = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const bool handset : {false, true}) {
        QString latex;
        if (Transcode::translateMmlToLatex(mathml, latex, handset))
            continue;
        QString back;
        Transcode::translateLatexToMml(latex, back, handset);
    }
    return 0;
}
