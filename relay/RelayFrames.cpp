/*
 * Translates between SockJS frames and plain messages, builds websocket headers for server text
 * frames, and maps request paths to file names and content types. The functions share no state. A
 * sender sizes its buffer with textFrameHeaderSize and then fills it with putTextFrameHeader, so
 * the length limits in the two must stay equal. Paths are judged by their text alone; nothing here
 * looks at the disk.
 */
#include "RelayFrames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace relayframes {

QStringList decodeSockjs(const QString& frame)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(frame.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isArray()) {
        QStringList messages;
        // One element that is not a string discards those collected so far and sends the whole
        // frame to the fallback: ["a",1] becomes the single message a",1].
        bool allText = true;
        for (const QJsonValue& v : doc.array()) {
            if (!v.isString()) {
                allText = false;
                break;
            }
            messages << v.toString();
        }
        if (allText)
            return messages;
    }
    QString text = frame;
    if (text.startsWith(QLatin1String("[\""))) {
        text.remove(0, 2);
        if (text.endsWith(QLatin1String("\"]")))
            text.chop(2);
    }
    return {text};
}

QByteArray encodeSockjs(const QString& message)
{
    return 'a' + QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
}

int textFrameHeaderSize(quint64 length)
{
    return length < 126 ? 2 : length <= 0xFFFF ? 4 : 10;
}

int putTextFrameHeader(unsigned char* out, quint64 length)
{
    out[0] = 0x81;   // FIN and the text opcode
    if (length < 126) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    // The length goes out high byte first: 300 gives 126, 1, 44.
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    return 10;
}

QString httpFileFor(const QByteArray& uri, QByteArray* extraHeaders)
{
    if (extraHeaders)
        extraHeaders->clear();
    if (uri == "/")
        return QStringLiteral("index.html");
    if (uri == "/info") {
        if (extraHeaders)
            *extraHeaders = "Access-Control-Allow-Credentials:true\r\n"
                            "Access-Control-Allow-Origin:*\r\n"
                            "Cache-Control:no-store, no-cache, must-revalidate, max-age=0\r\n";
        return QStringLiteral("info.json");
    }
    if (!uri.startsWith('/') || uri.contains('\0') || uri.contains('\\'))
        return QString();
    const QString path = QString::fromUtf8(uri.mid(1));
    if (path.isEmpty())
        return QString();
    for (const QString& segment : path.split('/')) {
        // Whole segments are compared, so /a/../b is refused while /a..b passes.
        if (segment == QLatin1String("..") || segment == QLatin1String("."))
            return QString();
    }
    return path;
}

QByteArray contentTypeFor(const QString& path)
{
    // The last dot may lie in a folder name: a.b/c has the suffix .b/c and falls through to
    // text/plain. Case counts too, so .PNG is plain text.
    const int dot = path.lastIndexOf('.');
    if (dot < 0)
        return "text/plain";
    const QString suffix = path.mid(dot);
    if (suffix == QLatin1String(".png"))
        return "image/png";
    if (suffix == QLatin1String(".jpg"))
        return "image/jpg";
    if (suffix == QLatin1String(".gif"))
        return "image/gif";
    if (suffix == QLatin1String(".html"))
        return "text/html";
    if (suffix == QLatin1String(".css"))
        return "text/css";
    if (suffix == QLatin1String(".json"))
        return "application/json";
    return "text/plain";
}

}  // namespace relayframes
