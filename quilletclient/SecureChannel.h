// Where credentials may travel: over TLS, or in clear text to this machine
// only. Shared by the REST client and every SockJS transport.
#pragma once

#include "QuilletExport.h"

#include <QList>
#include <QNetworkCookieJar>
#include <QString>

class QNetworkCookie;
class QUrl;

namespace Quillet {

// 127.0.0.0/8, ::1 or "localhost".
QUILLET_EXPORT bool isLoopbackHost(const QString& host);

// https or wss, or any scheme to a loopback host.
QUILLET_EXPORT bool isSecureChannel(const QUrl& url);

// The same for a transport given as host and TLS flag. When the channel is
// not secure, logs why under the given prefix and returns false.
QUILLET_EXPORT bool allowCleartext(const char* who, const QString& host, bool tls);

// Cookies are held for every URL but handed out only over a secure channel,
// so a session cookie never travels in clear text to another machine.
class QUILLET_EXPORT SecureCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    explicit SecureCookieJar(QObject* parent = nullptr) : QNetworkCookieJar(parent) {}
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
};

} // namespace Quillet
