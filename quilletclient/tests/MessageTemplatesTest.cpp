/*
 * Checks that MessageTemplates::fill turns a template and a list of values into the JSON text of a
 * message. A value placed between quotation marks is escaped, one placed outside them goes in as
 * it is. Some results are parsed and compared by value, others are compared character by
 * character.
 */
#include "MessageTemplates.h"
#include "QuilletTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Quillet::MessageTemplates;

TEST(MessageTemplates, ValuesAreEscapedInsideStringsAndInsertedOutside)
{
    // One value with a quote, a backslash, texts that look like placeholders, a line feed, a
    // control character and characters beyond ASCII. None of them may be replaced again or break
    // the string.
    const QString tricky = QString::fromUtf8("a\"b\\c %1 %0\n\x01 ünï 😀");
    const QString filled = MessageTemplates::fill(MessageTemplates::PASSWORD_LOGIN, {tricky, QStringLiteral("%0")});
    const QVariantMap parsed = QJsonDocument::fromJson(filled.toUtf8()).toVariant().toMap();
    EXPECT_EQ(parsed.value("userId").toString(), tricky);
    EXPECT_EQ(parsed.value("password").toString(), QStringLiteral("%0"));
    EXPECT_EQ(parsed.value("sourceSystem").toString(), QStringLiteral("Scrivo"));
    for (const QChar c : filled)
        EXPECT_LT(c.unicode(), 0x80);

    // Outside quotation marks the value is JSON itself.
    EXPECT_EQ(MessageTemplates::fill(MessageTemplates::PUBLISH_WITH_BODY, {QStringLiteral("S.\"x"), QStringLiteral("{\"a\":1}")}),
              QStringLiteral("{\"type\":\"publish\",\"address\":\"S.\\\"x\",\"body\":{\"a\":1}}"));
    EXPECT_EQ(MessageTemplates::fill(MessageTemplates::CURRENT_CARD,
                                     {QStringLiteral("2"), QStringLiteral("{\"name\":\"1\"}"), QStringLiteral("3")}),
              QStringLiteral("{\"currentCard\":\"2\", \"cards\": [{\"name\":\"1\"}], \"totalCards\":\"3\"}"));
    // Null, empty and missing values are empty strings; the quoted value unfilled stays as it is.
    EXPECT_EQ(MessageTemplates::fill(MessageTemplates::CURRENT_LESSON, {QString()}),
              QStringLiteral("{\"lessonId\":\"\", \"name\":\"\"}"));
    EXPECT_EQ(MessageTemplates::QUOTED_VALUE, QStringLiteral("\"%0\""));
    // The start time goes into both places, the percent sign of "100%" stays.
    const QString poll = MessageTemplates::fill(MessageTemplates::LEGACY_POLL,
                                                {"word-seed", "alpha-upper", "S", "C", "1395358151638", "P",
                                                 "0,1,2", "url('x')"});
    const QVariantMap legacy = QJsonDocument::fromJson(poll.toUtf8()).toVariant().toMap();
    // Text that does not parse gives an empty map, so the test stops here and prints what fill
    // produced.
    ASSERT_FALSE(legacy.isEmpty()) << poll.toStdString();
    // The start time does not fit into 32 bits, hence toLongLong.
    EXPECT_EQ(legacy.value("startTime").toLongLong(), 1395358151638LL);
    EXPECT_EQ(legacy.value("lastUpdatedOn").toLongLong(), 1395358151638LL);
    EXPECT_EQ(legacy.value("metadata").toMap().value("options").toList(), (QVariantList{0, 1, 2}));
    EXPECT_EQ(legacy.value("card").toMap().value("styles").toMap().value("backgroundSize").toString(),
              QStringLiteral("100%"));
    EXPECT_TRUE(legacy.value("lessonId").isNull());
}
