// Client end of the SockJS session that carries the lesson service's event
// bus: session URLs, frame wrapping, transport choice and fallback, idle close.
#pragma once

#include "QuilletExport.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QTimer;
class SockJSXHRPolling;
class libwebsocketQt;

class QUILLET_EXPORT RANDSTRING {
public:
    // Characters drawn from the system's cryptographic generator.
    static QString Generate(int length);
};

class QUILLET_EXPORT QSystemConfigurationProxyFactory {
public:
    static QNetworkProxy getPrimaryProxy();
    static QString getProxyString();
};

class QUILLET_EXPORT SockJSConnector : public QObject {
    Q_OBJECT
public:
    enum PROTOCOL_TYPE { PROTOCOL_WEBSOCKET = 1, PROTOCOL_XHR_STREAMING = 2, PROTOCOL_XHR_POLLING = 4 };

    static const int INACTIVITY_CHECK_MS = 1800000;
    static const int INACTIVITY_LIMIT_S = 3600;
    // error(): the URL asks for clear text to another machine; nothing was sent.
    static constexpr int ERROR_INSECURE_CONNECTION = 1;

    explicit SockJSConnector(QObject* parent);
    ~SockJSConnector() override;

    static QList<PROTOCOL_TYPE> GetDefaultProtocols();
    static QList<PROTOCOL_TYPE> GetProtocolsFromStrings(QStringList names);
    static QMap<PROTOCOL_TYPE, QString> PROTOCOL_TYPE_STR();

    // The SockJS array frame of one message: pure ASCII.
    static QString wrapFrame(const QString& message);
    // The messages of one incoming array frame; false for any other frame.
    static bool unwrapFrame(const QString& frame, QStringList* messages);

    void open(QUrl url, QList<PROTOCOL_TYPE> protocols);
    void close();
    void sendMessage(QString message, bool isPing);
    void sendMessage(QVariantMap message);

    bool bConnected = false;

    // Read-only views for the owner and the tests.
    QString sessionPath() const;
    QString currentSessionId() const { return sessionId; }
    QString currentHost() const { return host; }
    int currentPort() const { return port; }
    bool usesSsl() const { return bSsl; }
    QDateTime lastSend() const { return lastSendTime; }
    bool hasWebsocket() const { return websocket != nullptr; }
    bool hasXhr() const { return xhr != nullptr; }
    bool inactivityCheckRunning() const;

signals:
    void connected();
    void sockJSMessage(QString message);
    void error(int errorCode);
    void closed(bool bClosedForInactivity);

protected slots:
    void onConnected();
    void onClosed();
    void onTextMessageReceived(QString message);
    void onTimeout();

protected:
    bool tryNextProtocol();
    bool openWebsocket();
    bool openXHRPolling(bool streaming);

    QList<PROTOCOL_TYPE> protocols;
    int protocolIndex = 0;
    bool bSsl = false;
    int port = 0;
    QString host;
    QString sessionId;
    QString path;
    bool bClosedForInactivity = false;
    QDateTime lastSendTime;
    QTimer* inactivityTimer = nullptr;
    bool bClosing = false;
    libwebsocketQt* websocket = nullptr;
    SockJSXHRPolling* xhr = nullptr;
};
