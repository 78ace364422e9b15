#include "XhrResponseParser.h"
#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A piece that stands for the server closing the connection.
const QByteArray kClose = "<close>";

// Feeds the pieces one after another and writes the events as text:
// H<status> for a head, F<frame> for a frame, E for an end, ! for an error.
QString eventsOf(const QList<QByteArray>& pieces, XhrResponseParser* parser = nullptr)
{
    XhrResponseParser local;
    XhrResponseParser& p = parser ? *parser : local;
    QString out;
    for (const QByteArray& piece : pieces) {
        for (const XhrResponseParser::Event& event : piece == kClose ? p.connectionClosed() : p.feed(piece)) {
            switch (event.type) {
            case XhrResponseParser::Event::Head: out += QStringLiteral("H%1 ").arg(event.status); break;
            case XhrResponseParser::Event::Frame: out += QStringLiteral("F%1 ").arg(QString::fromUtf8(event.data)); break;
            case XhrResponseParser::Event::End: out += QStringLiteral("E "); break;
            case XhrResponseParser::Event::Error: out += QStringLiteral("! "); break;
            }
        }
        out += QStringLiteral("| ");
    }
    return out.trimmed();
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

} // namespace

TEST(XhrResponseParser, ResponseTable)
{
    struct Case {
        QList<QByteArray> pieces;
        const char* events;
    };
    const QByteArray utf8 = QString::fromUtf8("a[\"é✓\"]\n").toUtf8();
    const Case cases[] = {
        // A chunk "o\n" and the last chunk.
        {{kChunkedHead + "2\r\no\n\r\n0\r\n\r\n"}, "H200 Fo E |"},
        // Content-Length.
        {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no\n"}, "H200 Fo E |"},
        // Neither: the body runs until the server closes, however many reads it takes.
        {{"HTTP/1.1 200 OK\r\n\r\no\n", "a[\"x\"]\nla", "st", kClose}, "H200 Fo | Fa[\"x\"] | | Flast E |"},
        {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nab", kClose, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no\n"},
         "H200 | Fab E | H200 Fo E |"},
        // A body cut short by the close is dropped, never completed.
        {{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", kClose}, "H200 | |"},
        {{kChunkedHead + "5\r\nab", kClose}, "H200 | |"},
        // A head split across reads waits for its empty line.
        {{"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 2\r\n", "\r\no\n"}, "| | H200 Fo E |"},
        // Streaming: frames leave as their line ends arrive; chunk sizes of 1 do not end the body.
        {{kChunkedHead + "5\r\nhhhh\n\r\n", "2\r\no\n\r\n", "1\r\nh\r\n", "2\r\n\n\n\r\n", "0\r\n\r\n"},
         "H200 Fhhhh | Fo | | Fh F | E |"},
        // A chunk split in the middle of a multi-byte character.
        {{kChunkedHead + QByteArray::number(utf8.size(), 16) + "\r\n" + utf8.left(4), utf8.mid(4) + "\r\n0\r\n\r\n"},
         "H200 | Fa[\"é✓\"] E |"},
        // Header names in any case; a line split across chunks is joined.
        {{"HTTP/1.1 200 OK\r\ntransfer-ENCODING: Chunked\r\n\r\n3\r\na[\"\r\n", "4\r\nx\"]\n\r\n0\r\n\r\n"},
         "H200 | Fa[\"x\"] E |"},
        // Two responses in one read; the second ends without a newline.
        {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
         "H200 Fo E H200 Fabc E |"},
        // Interim responses and no-content replies.
        {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"}, "H204 E |"},
        // Malformed input is an error, never a hang.
        {{kChunkedHead + "zz\r\n"}, "H200 ! |"},
        {{kChunkedHead + "2\r\nabXY"}, "H200 ! |"},
        {{"HTTP/1.1 abc\r\n\r\n"}, "! |"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n"}, "H200 ! |"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "H200 E |"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eventsOf(c.pieces), QString::fromUtf8(c.events)) << c.pieces.first().toStdString();
}

TEST(XhrResponseParser, HeadersKeepEveryValueUnderLowerCaseNames)
{
    int status = 0;
    QStringMap headers;
    const QByteArray head = "junk HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-Empty:\r\nbad line\r\n\r\nrest";
    const int used = XhrResponseParser::parseHttpHeaderResponse(head, &status, &headers);
    EXPECT_EQ(used, head.indexOf("rest"));
    EXPECT_EQ(status, 200);
    QStringList cookies = headers.values(QStringLiteral("set-cookie"));
    cookies.sort();
    EXPECT_EQ(cookies, (QStringList{"a=1", "b=2"}));
    EXPECT_TRUE(headers.contains(QStringLiteral("x-empty")));
    EXPECT_EQ(XhrResponseParser::parseHttpHeaderResponse("HTTP/1.1 200 OK\r\nA: b\r\n", &status, &headers), -1);
}

TEST(XhrResponseParser, OversizedInputIsRefused)
{
    XhrResponseParser parser;
    EXPECT_EQ(eventsOf({QByteArray(XhrResponseParser::MAX_HEAD_SIZE + 10, 'x')}, &parser), QStringLiteral("! |"));
    EXPECT_FALSE(parser.hasPartialData());
    EXPECT_EQ(eventsOf({kChunkedHead + "7fffffff\r\n"}), QStringLiteral("H200 ! |"));
}
