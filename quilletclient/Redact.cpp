#include "Redact.h"

#include <QRegularExpression>

namespace Quillet {

namespace {

const QString kMask = QStringLiteral("***");

// Names of members whose values never appear in a diagnostic line.
const QString kSecretName = QStringLiteral("[A-Za-z0-9_.-]*(?:[Tt]oken|TOKEN|[Pp]assword|PASSWORD|[Pp]asswd|[Ss]ecret|"
                                           "[Cc]ookie|[Aa]uthorization|[Ss]ession[Ii]d|SESSIONID|[Aa]ddress|[Ff]rom)[A-Za-z0-9_.-]*");

} // namespace

QString redacted(const QString& text)
{
    // JSON members, with their quotes escaped any number of times: "k":"v", \"k\":\"v\".
    static const QRegularExpression jsonString(
        QStringLiteral("(\\\\*\")(%1)(\\\\*\"\\s*:\\s*)(\\\\*\")(.*?)(\\4)").arg(kSecretName));
    // Non-string JSON values (numbers) of secret members.
    static const QRegularExpression jsonNumber(
        QStringLiteral("(\\\\*\")(%1)(\\\\*\"\\s*:\\s*)([0-9.eE+-]+)").arg(kSecretName));
    // Header lines.
    static const QRegularExpression header(
        QStringLiteral("((?:^|[\\r\\n])\\s*(?:Set-Cookie|Cookie|Authorization|Proxy-Authorization)\\s*:)[^\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption);
    // name=value fields of forms, queries and cookies.
    static const QRegularExpression field(QStringLiteral("(^|[?&;\\s])(%1)=([^&;\\s\"\\\\]*)").arg(kSecretName));

    QString out = text;
    out.replace(jsonString, QStringLiteral("\\1\\2\\3\\4%1\\6").arg(kMask));
    out.replace(jsonNumber, QStringLiteral("\\1\\2\\3\"%1\"").arg(kMask));
    out.replace(header, QStringLiteral("\\1 %1").arg(kMask));
    out.replace(field, QStringLiteral("\\1\\2=%1").arg(kMask));
    return out;
}

} // namespace Quillet
