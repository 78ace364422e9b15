// The relay's framing and file mapping as pure functions over text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace relayframes {

// Largest client message once its fragments are joined.
constexpr int maxMessageBytes = 64 * 1024;

// A sockjs-protocol frame from a client: a JSON array of strings gives one
// message per element; any other text is one message, with a leading [" and
// a trailing "] removed.
QStringList decodeSockjs(const QString& frame);

// The array frame of one message: the letter a and a JSON array of one string.
QByteArray encodeSockjs(const QString& message);

// Longest header of a server's websocket frame.
constexpr int maxFrameHeaderBytes = 10;

// Writes the header of one server text frame (final, unmasked, no
// extension bits) for a payload of length bytes; returns its size, 2, 4 or 10.
int putTextFrameHeader(unsigned char* out, quint64 length);
// The size that header takes.
int textFrameHeaderSize(quint64 length);

// The file below the web folder that answers an HTTP request for uri, with
// the extra header lines it carries; empty when the request names nothing
// that may be served (a ".." segment, no leading "/", a NUL or backslash).
QString httpFileFor(const QByteArray& uri, QByteArray* extraHeaders);

// Content type by the text after the last "." of the path.
QByteArray contentTypeFor(const QString& path);

}  // namespace relayframes
