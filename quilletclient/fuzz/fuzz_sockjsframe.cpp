// Fuzz target: the SockJS receive path, from raw HTTP response bytes through
// the response parser to the connector's frame unwrapping.
#include "SockJSConnector.h"
#include "XhrResponseParser.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    XhrResponseParser parser;
    // Fed in uneven pieces, as reads arrive.
    int offset = 0;
    int piece = 1;
    while (offset < bytes.size()) {
        for (const XhrResponseParser::Event& event : parser.feed(bytes.mid(offset, piece))) {
            if (event.type == XhrResponseParser::Event::Frame) {
                QStringList messages;
                SockJSConnector::unwrapFrame(QString::fromUtf8(event.data), &messages);
            }
        }
        offset += piece;
        piece = piece * 3 % 17 + 1;
    }
    QStringList messages;
    SockJSConnector::unwrapFrame(QString::fromUtf8(bytes), &messages);
    return 0;
}
