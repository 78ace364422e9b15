/*
 * Decides whether credentials may use a given channel. Without TLS, isSecureChannel() and
 * allowCleartext() both fall back on isLoopbackHost(), and SecureCookieJar asks isSecureChannel()
 * at each lookup, so cookies and transports follow one rule.
 */
#include "SecureChannel.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QUrl>

namespace Quillet {

bool isLoopbackHost(const QString& host)
{
    QString name = host;
    // QHostAddress takes IPv6 without brackets: "[::1]" has 5 characters, so mid(1, 3) leaves
    // "::1".
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Any other name gives a null address and counts as remote; nothing is resolved.
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

bool isSecureChannel(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    return isLoopbackHost(url.host());
}

bool allowCleartext(const char* who, const QString& host, bool tls)
{
    if (tls || isLoopbackHost(host))
        return true;
    qWarning().noquote() << QLatin1String(who)
                         << "Refused: the session would travel in clear text to" << host
                         << "(TLS is required for any host but this machine)";
    return false;
}

QList<QNetworkCookie> SecureCookieJar::cookiesForUrl(const QUrl& url) const
{
    if (!isSecureChannel(url))
        return {};
    return QNetworkCookieJar::cookiesForUrl(url);
}

} // namespace Quillet
