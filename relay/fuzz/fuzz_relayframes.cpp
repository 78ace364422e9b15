// The relay's client frame decoder and request path mapping over any bytes.
#include "RelayFrames.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (const QString& message : relayframes::decodeSockjs(QString::fromUtf8(bytes)))
        (void)relayframes::encodeSockjs(message);
    QByteArray headers;
    const QString file = relayframes::httpFileFor(bytes, &headers);
    // A mapped file never climbs out of the web folder.
    if (file.split('/').contains(QStringLiteral("..")) || file.startsWith('/'))
        __builtin_trap();
    (void)relayframes::contentTypeFor(file);
    return 0;
}
