/*
 * Keeps one current REST client, chosen by its URL, and forwards account operations to it.
 * getPresenter, also reached through checkServer, sets the client up; the login, token and session
 * calls use whatever client is current and return false or an empty string when there is none. A
 * caller therefore has to go through getPresenter or checkServer first.
 */
#include "QuilletController.h"

#include "PresenterClient.h"

#include <QByteArray>

namespace Nuvrasystem {

namespace {

// An environment value as 8-bit text up to its first NUL byte.
QString environmentText(const char* name)
{
    const QByteArray value = qgetenv(name);
    return QString::fromLatin1(value.constData());
}

} // namespace

QuilletController* QuilletController::instance()
{
    // Built on the first call and destroyed when the process exits.
    static QuilletController controller;
    return &controller;
}

QuilletController::QuilletController() = default;

QuilletController::~QuilletController()
{
    // Deletes the current client only; earlier ones go with the QObject base, as its children.
    delete m_presenter;
}

PresenterClient* QuilletController::getPresenter(const QString& url)
{
    // The pointer is tested too, because deletePresenter leaves m_url as it was: asking for the
    // same URL after it must build a new client.
    if (m_presenter && url == m_url)
        return m_presenter;
    m_url = url;
    m_presenter = new PresenterClient(this, url);
    // Each arg() fills the lowest marker left, so the text becomes 2.2.19.
    m_presenter->version = QStringLiteral("%0.%1.%2").arg(2).arg(2).arg(19);
    return m_presenter;
}

void QuilletController::deletePresenter()
{
    delete m_presenter;
    m_presenter = nullptr;
}

bool QuilletController::checkServer(const QString& url, const QString& user, const QString& password)
{
    return getPresenter(url)->checkServer(user, password);
}

bool QuilletController::doLogin(const QString& userId, const QString& password)
{
    return m_presenter && m_presenter->doLogin(userId, password);
}

bool QuilletController::doLoginWithToken(const QString& userId, const QString& deviceAccessToken)
{
    // The token is sent with the device id, the same one that doGetAccessToken passes when it asks
    // for a token.
    return m_presenter && m_presenter->doLogin(userId, getDeviceId(), deviceAccessToken);
}

bool QuilletController::doLoginWithOAuth(const QString& provider, const QString& code, QString& registration)
{
    return m_presenter && m_presenter->doLoginWithOAuth(provider, code, registration);
}

QString QuilletController::doGetAccessToken(const QString& userId, const QString& password)
{
    if (!m_presenter)
        return QString();
    return m_presenter->doGetAccessToken(userId, password, getDeviceId(), getDeviceName());
}

QString QuilletController::doGetOAuthAccessToken(const QString& provider, const QString& code,
                                                 QString& registration)
{
    if (!m_presenter)
        return QString();
    return m_presenter->doGetOAuthAccessToken(provider, code, getDeviceId(), getDeviceName(), registration);
}

bool QuilletController::doLogout()
{
    if (!m_presenter)
        return false;
    // The session is stopped while the user is still logged in. Its result is ignored, so a failed
    // stop does not prevent the logout.
    m_presenter->doStopSession();
    return m_presenter->doLogout();
}

bool QuilletController::stopSession()
{
    return m_presenter && m_presenter->doStopSession();
}

bool QuilletController::startSession()
{
    return m_presenter && m_presenter->doStartSession(QString());
}

QString QuilletController::doGetUserName()
{
    return m_presenter ? m_presenter->doGetUserName() : QString();
}

QString QuilletController::getLastError()
{
    return m_presenter ? m_presenter->lastError : QString();
}

QString QuilletController::getDeviceId()
{
    QString user = environmentText("USER");
    if (user.isEmpty())
        user = environmentText("USERNAME");
    return user;
}

QString QuilletController::getDeviceName()
{
    // The device has no name of its own here; id and name are both the login name.
    return getDeviceId();
}

} // namespace Nuvrasystem
