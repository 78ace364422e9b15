// Fuzz target: the LZMA frame reader in its raw, base64 and byte-list forms.
#include "Lzma.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    if (Lzma::decompress(data, static_cast<unsigned long>(size), &bytes, &length)) {
        if (bytes[length] != 0)
            __builtin_trap();
        Lzma::SzFree(nullptr, bytes);
    }
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    QString text;
    Lzma::decompress64(QString::fromLatin1(input), &text);
    Lzma::decompress(QString::fromLatin1(input), &text);
    return 0;
}
