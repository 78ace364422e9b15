/*
 * Holds the message texts with numbered gaps and puts values into them. A caller picks a template
 * and passes it to fill with a list whose positions match the digits; fill tracks whether it is
 * inside quotation marks and sends values that land there through escaped. The templates are
 * constant and fill keeps no state between calls. Values for unquoted gaps must already be JSON
 * text, since they go in unchanged.
 */
#include "MessageTemplates.h"

#include "JsonSerializer.h"

namespace Quillet {

// The address is escaped, while %1 stands outside quotation marks and needs complete JSON such as
// an object.
const QString MessageTemplates::PUBLISH_WITH_BODY = QStringLiteral("{\"type\":\"publish\",\"address\":\"%0\",\"body\":%1}");
const QString MessageTemplates::PING = QStringLiteral("{\"type\":\"ping\"}");
const QString MessageTemplates::REGISTER = QStringLiteral("{\"type\":\"register\",\"address\":\"%0\"}");
// %3 is quoted, so JSON passed here arrives as one string inside the array, not as a nested
// object.
const QString MessageTemplates::PUBLISH_WITH_DATA = QStringLiteral(
    "{\"type\":\"publish\",\"address\":\"%0\",\"body\":{\"from\":\"%1\",\"type\":\"%2\",\"data\":[\"%3\"]}}");
// The digit selects the list position, not the order of appearance: the options are value 6 though
// they come third in the text, and value 4 is used twice. The sign in "100%" stays because no
// digit follows it.
const QString MessageTemplates::LEGACY_POLL = QStringLiteral(
    "{\"type\":\"%0\",\"expressionQuestionId\":1,\"metadata\":{\"ordinalType\":\"%1\",\"options\":[%6]},"
    "\"id\":\"%5\",\"sessionToken\":\"%2\",\"sessionCode\":\"%3\",\"lessonId\":null,\"startTime\":%4,"
    "\"lastUpdatedOn\":%4,\"card\":{\"segment\":\"fake-id\",\"tracks\":[{\"placeholder\":true}],\"visible\":true,"
    "\"ordinal\":1395358139515,\"styles\":{\"backgroundColor\":\"\",\"backgroundImage\":\"%7\","
    "\"backgroundSize\":\"100%\"},\"components\":[]},\"unrespondedUsers\":[]}");
const QString MessageTemplates::IMAGE_CARD = QStringLiteral(
    "{\"segment\":{\"id\":\"%0\"},\"isTeacherCard\":true,\"autoSend\":true,\"notes\":null,\"tracks\":[],"
    "\"visible\":true,\"ordinal\":1,\"styles\":{\"backgroundColor\":\"\",\"backgroundImage\":\"\"},"
    "\"components\":[{\"ordinal\":1397148149039,\"styles\":{\"anchor\":false,\"width\":770,\"left\":15,"
    "\"height\":570,\"top\":15},\"blob\":{\"url\":\"%1\"},\"type\":\"image\"}],\"trackSortSeq\":0,"
    "\"_tId\":\"DF8A71DA-3EF2-44E3-9B2F-F651C7A8B0F9\",\"hasStudentCards\":false}");
const QString MessageTemplates::QUOTED_VALUE = QStringLiteral("\"%0\"");
const QString MessageTemplates::CURRENT_LESSON = QStringLiteral("{\"lessonId\":\"%0\", \"name\":\"%1\"}");
// The card list is inserted raw and must be comma-separated JSON; the total is quoted and so is
// sent as a string.
const QString MessageTemplates::CURRENT_CARD =
    QStringLiteral("{\"currentCard\":\"%0\", \"cards\": [%1], \"totalCards\":\"%2\"}");
const QString MessageTemplates::CARD_NAME = QStringLiteral("{\"name\":\"%0\"}");
// These two are HTML around a formula, with plain quotation marks that need escaping once the text
// goes into a JSON string.
const QString MessageTemplates::MATH_SPAN_START = QStringLiteral("<span class=\"mathquill-embedded-latex\">");
const QString MessageTemplates::MATH_SPAN_END = QStringLiteral("</span>");

const QString MessageTemplates::PASSWORD_LOGIN =
    QStringLiteral("{\"userId\":\"%0\",\"password\":\"%1\",\"sourceSystem\":\"Scrivo\"}");
const QString MessageTemplates::DEVICE_TOKEN_LOGIN = QStringLiteral(
    "{\"userId\":\"%0\",\"deviceId\":\"%1\",\"deviceAccessToken\":\"%2\",\"sourceSystem\":\"Scrivo\"}");
const QString MessageTemplates::ACCESS_TOKEN = QStringLiteral(
    "{\"userId\":\"%0\",\"password\":\"%1\",\"deviceId\":\"%2\",\"deviceName\":\"%3\",\"sourceSystem\":\"Scrivo\"}");
const QString MessageTemplates::OAUTH_LOGIN =
    QStringLiteral("{\"code\":\"%0\",\"callbackUrl\":\"%1\",\"sourceSystem\":\"Scrivo\"}");
const QString MessageTemplates::OAUTH_ACCESS_TOKEN = QStringLiteral(
    "{\"code\":\"%0\",\"callbackUrl\":\"%1\",\"deviceId\":\"%2\",\"deviceName\":\"%3\",\"sourceSystem\":\"Scrivo\"}");
const QString MessageTemplates::SESSION_TOKEN = QStringLiteral("{\"sessionToken\":\"%0\"}");
const QString MessageTemplates::SESSION_START = QStringLiteral(
    "{\"sessionCode\": \"%0\",\"serverUrl\":\"%1\",\"sourceSystem\":\"Scrivo\",\"version\":\"%2\"}");
const QString MessageTemplates::PRESENTER_JOIN = QStringLiteral(
    "{\"userName\":\"SessionStarter\",\"sessionCode\":\"%0\",\"mode\":\"presenter\","
    "\"deviceName\":\"%1_SessionStarter\",\"deviceType\":\"presenter\"}");
const QString MessageTemplates::EMPTY_OBJECT = QStringLiteral("{}");
// A fragment, not a document: the leading comma means it has to follow an existing member.
const QString MessageTemplates::REGISTRATION_PAIR = QStringLiteral(",\"sourceSystem\":\"Scrivo\"");

QString MessageTemplates::escaped(const QString& text)
{
    // quoted() returns the text with its two quotation marks, which are cut off here. Reading the
    // result as Latin-1 relies on its bytes being ASCII.
    const QByteArray quoted = JsonSerializer::quoted(text);
    return QString::fromLatin1(quoted.mid(1, quoted.size() - 2));
}

// Inserted values are not scanned again, so a percent sign in one is harmless: {"a":"%0","b":%1}
// with the values x"%1 and 5 gives {"a":"x\"%1","b":5}.
QString MessageTemplates::fill(const QString& json, const QStringList& values)
{
    QString out;
    out.reserve(json.size());
    bool inString = false;
    for (int i = 0; i < json.size(); ++i) {
        const QChar c = json.at(i);
        // One digit is read, so "%12" means value 1 followed by the character 2.
        if (c == QLatin1Char('%') && i + 1 < json.size() && json.at(i + 1).isDigit()) {
            const int index = json.at(i + 1).digitValue();
            // value() returns an empty string for a position past the end of the list instead of
            // asserting.
            const QString value = values.value(index);
            out += inString ? escaped(value) : value;
            ++i;
            continue;
        }
        // An escaped pair is copied whole; otherwise the quotation mark in \" would flip inString
        // and the following gaps would be treated the wrong way round.
        if (inString && c == QLatin1Char('\\') && i + 1 < json.size()) {
            out += c;
            out += json.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            inString = !inString;
        out += c;
    }
    return out;
}

} // namespace Quillet
