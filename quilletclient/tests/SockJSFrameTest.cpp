/*
 * Checks the static helpers of the SockJS connector and the random id generator without a network.
 * A message is wrapped into a client frame, read back as JSON, and then passed through the
 * unwrapping side as a server frame, so both directions are tested against each other. The tables
 * fix which frames count as messages and how protocol names become a list.
 */
#include "SockJSConnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

using P = SockJSConnector::PROTOCOL_TYPE;

TEST(SockJSFrames, WrappedMessageIsOneAsciiJsonString)
{
    // Covers what escaping must handle: quotes, a backslash, a newline, characters beyond ASCII
    // and a null string.
    const QString messages[] = {
        QStringLiteral("{\"type\":\"ping\",\"address\":\"a.b\"}"),
        QString::fromUtf8("Grüße \"quoted\" back\\slash\nline 日本 😀"),
        QString(),
    };
    for (const QString& message : messages) {
        const QString frame = SockJSConnector::wrapFrame(message);
        // The loop sees UTF-16 units, so the emoji is checked as two surrogates, and both must
        // have been escaped.
        for (QChar c : frame)
            ASSERT_LT(c.unicode(), 0x80) << frame.toStdString();
        EXPECT_TRUE(frame.startsWith(QStringLiteral("[\"")));
        const QJsonArray array = QJsonDocument::fromJson(frame.toUtf8()).array();
        ASSERT_EQ(array.size(), 1);
        // A null message still yields one element, the empty string, and not an empty array.
        EXPECT_EQ(array.at(0).toString(), message.isNull() ? QStringLiteral("") : message);
        // And the array frame of the server carries it back unchanged.
        QStringList back;
        ASSERT_TRUE(SockJSConnector::unwrapFrame(QLatin1Char('a') + frame, &back));
        EXPECT_EQ(back, QStringList{array.at(0).toString()});
    }
}

TEST(SockJSFrames, UnwrapTable)
{
    struct Case {
        const char* frame;
        bool ok;
        QStringList messages;
    };
    // Only an "a" followed by a complete JSON array is accepted. "a[]" succeeds with no messages,
    // so callers must look at the result and not at an empty list to detect failure.
    const Case cases[] = {
        {"a[\"m1\",\"m2\"]", true, {"m1", "m2"}},
        {"a[]", true, {}},
        {"a[\"caf\\u00e9\"]", true, {QString::fromUtf8("café")}},
        {"a{\"x\":1}", false, {}},
        {"a[\"cut", false, {}},
        {"h", false, {}},
        {"o", false, {}},
        {"c[3000,\"Go away!\"]", false, {}},
        {"", false, {}},
        {"a", false, {}},
    };
    for (const Case& c : cases) {
        QStringList messages;
        EXPECT_EQ(SockJSConnector::unwrapFrame(QString::fromUtf8(c.frame), &messages), c.ok) << c.frame;
        EXPECT_EQ(messages, c.messages) << c.frame;
    }
}

TEST(SockJSFrames, ProtocolLists)
{
    EXPECT_EQ(SockJSConnector::GetDefaultProtocols(),
              (QList<P>{SockJSConnector::PROTOCOL_WEBSOCKET, SockJSConnector::PROTOCOL_XHR_STREAMING,
                        SockJSConnector::PROTOCOL_XHR_POLLING}));
    // Order and duplicates are kept, while "Websocket" with its capital letter matches nothing and
    // is dropped: three names in, two protocols out.
    EXPECT_EQ(SockJSConnector::GetProtocolsFromStrings({"xhr-polling", "Websocket", "xhr-polling"}),
              (QList<P>{SockJSConnector::PROTOCOL_XHR_POLLING, SockJSConnector::PROTOCOL_XHR_POLLING}));
    EXPECT_EQ(SockJSConnector::GetProtocolsFromStrings({}), SockJSConnector::GetDefaultProtocols());
    EXPECT_EQ(SockJSConnector::PROTOCOL_TYPE_STR().value(SockJSConnector::PROTOCOL_XHR_STREAMING),
              QStringLiteral("xhr-streaming"));
}

TEST(SockJSFrames, RandomIdsComeFromTheAlphabetAndDiffer)
{
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QString> seen;
    // There are 62^8, about 2 * 10^14, possible ids, so 200 uniform draws practically cannot
    // collide by chance.
    for (int i = 0; i < 200; ++i) {
        const QString id = RANDSTRING::Generate(8);
        ASSERT_EQ(id.size(), 8);
        for (QChar c : id)
            EXPECT_TRUE(alphabet.contains(c));
        seen.insert(id);
    }
    // Drawn within the same second, yet all different.
    EXPECT_EQ(seen.size(), 200);
    EXPECT_TRUE(RANDSTRING::Generate(0).isEmpty());
    EXPECT_TRUE(RANDSTRING::Generate(-3).isEmpty());
}
