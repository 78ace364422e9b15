/*
 * Feeds log-like texts to redacted() and checks that the secrets are masked while harmless fields
 * stay as they were.
 */
#include "Redact.h"

#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

using Quillet::redacted;

TEST(Redact, SecretsNeverSurvive)
{
    // The same kinds of secret appear in plain JSON, in JSON escaped inside a string, in HTTP
    // headers and in a URL query, because each form has different characters around the value.
    const QString cases[] = {
        QStringLiteral("{\"sessionToken\":\"S3CR3T\",\"sessionCode\":\"ABCD\"}"),
        QStringLiteral("{\"data\":{\"accessToken\" : \"S3CR3T\"}}"),
        QStringLiteral("[\"{\\\"userToken\\\":\\\"S3CR3T\\\",\\\"type\\\":\\\"ping\\\"}\"]"),
        QStringLiteral("a[\"{\\\"password\\\":\\\"S3CR3T\\\"}\"]"),
        QStringLiteral("{\"deviceAccessToken\":\"S3CR3T\"}"),
        QStringLiteral("HTTP/1.1 200 OK\r\nSet-Cookie: JSESSIONID=S3CR3T; path=/\r\n\r\n"),
        QStringLiteral("POST /x HTTP/1.1\r\nCookie: a=S3CR3T; b=S3CR3T; \r\n"),
        QStringLiteral("https://host/login?user=me&password=S3CR3T&x=1"),
        QStringLiteral("{\"token\":12345}"),
        // Event-bus addresses and senders are built on tokens.
        QStringLiteral("{\"type\":\"register\",\"address\":\"S3CR3T.presenter.S3CR3T\"}"),
        QStringLiteral("a[\"{\\\"type\\\":\\\"publish\\\",\\\"address\\\":\\\"S3CR3T.learner\\\"}\"]"),
        QStringLiteral("{\"body\":{\"from\":\"S3CR3T\",\"type\":\"join\",\"client\":{\"token\":\"S3CR3T\"}}}"),
    };
    for (const QString& text : cases) {
        const QString out = redacted(text);
        // One surviving copy is enough to fail, so both cookies of a header must go. The 12345
        // stands for a token written without quotes.
        EXPECT_FALSE(out.contains(QStringLiteral("S3CR3T")) || out.contains(QStringLiteral("12345")))
            << out.toStdString();
        // The mask must be present, so returning an empty text would not pass.
        EXPECT_TRUE(out.contains(QStringLiteral("***"))) << out.toStdString();
    }
    // Everything else stays readable.
    EXPECT_EQ(redacted(QStringLiteral("{\"sessionCode\":\"ABCD\",\"type\":\"poll\"}")),
              QStringLiteral("{\"sessionCode\":\"ABCD\",\"type\":\"poll\"}"));
    // Only the neighbouring field is checked here: masking must stop at the end of the token's
    // value.
    EXPECT_TRUE(redacted(QStringLiteral("{\"sessionToken\":\"S\",\"type\":\"poll\"}")).contains("\"type\":\"poll\""));
}
