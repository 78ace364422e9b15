// Owner of the one current cloud REST client of the library, and the account
// operations the library's clients call around it.
#pragma once

#include <QObject>
#include <QString>

class PresenterClient;

namespace Nuvrasystem {

class Q_DECL_EXPORT QuilletController : public QObject {
    Q_OBJECT
public:
    static QuilletController* instance();

    QuilletController();
    ~QuilletController() override;

    // The client for url: the current one when url is the stored URL, else a
    // new one (an earlier client stays alive as a child of the controller).
    PresenterClient* getPresenter(const QString& url);
    void deletePresenter();

    bool checkServer(const QString& url, const QString& user, const QString& password);
    bool doLogin(const QString& userId, const QString& password);
    bool doLoginWithToken(const QString& userId, const QString& deviceAccessToken);
    bool doLoginWithOAuth(const QString& provider, const QString& code, QString& registration);
    QString doGetAccessToken(const QString& userId, const QString& password);
    QString doGetOAuthAccessToken(const QString& provider, const QString& code, QString& registration);
    bool doLogout();
    bool stopSession();
    bool startSession();
    QString doGetUserName();
    QString getLastError();

    // The login name of the current user: USER, else USERNAME.
    static QString getDeviceId();
    static QString getDeviceName();

private:
    QString m_url;
    PresenterClient* m_presenter = nullptr;
};

} // namespace Nuvrasystem
