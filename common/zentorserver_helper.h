// Client of the central classroom server: finds the server by its UDP
// announcement or by the configured host name, keeps one TCP connection and
// sends short commands ending in CR, each answered by a length-prefixed reply.
// Built into the manager and (with NUVRA_SYSTEM_LIBRARY) into libnuvrasystem.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

class QNuvraLog;
class QTcpSocket;

class zentorserver_helper : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kDefaultServer = "zentorserver";   // resolved by the site's search domain
    static constexpr int kDefaultPort = 8080;
    static constexpr int kMaximumReply = 1 << 20;

    explicit zentorserver_helper(QObject* parent = nullptr);
    ~zentorserver_helper() override;

    bool connectToController(const QString& host, int port);
    bool checkBroadcast(QList<QHostAddress>& addresses, int& port);
    // An empty reply on a time-out, a reply cut short or a refused length.
    void readFromServer(QByteArray& reply);
    void disconnectFromController();
    bool isConnected() const { return connected_; }

    // Logs through log from now on (the caller keeps it alive); the log this
    // object opened itself is closed.
    void setNuvralogObject(QNuvraLog* log);

    bool requestPIN(QString& pin, const QString& descriptor);
    bool requestPIN(QString& pin, const QString& name, const QString& host, const QString& address, int hubPort,
                    int devicePort);
    void clearSession(const QString& descriptor);
    void clearSession(const QString& name, const QString& host, const QString& address, int hubPort,
                      int devicePort);
    bool connectToSession(const QString& id, QString& result);
    int getRegistrationSessionCount();
    QString getVersion();
    void registerHub(const QString& hub);
    void getHubList(QStringList& list);
    bool isHubInRegistrationMode(const QString& hub);
    void stopBroadcast();

    static QString descriptor(const QString& name, const QString& host, const QString& address, int hubPort,
                              int devicePort);

public slots:
    void on_disconnected();

private:
    void log(const QString& text);
    void logBinary(const QByteArray& bytes);
    bool connectFirst() { return connected_ || connectToController(QString(), 0); }
    qint64 send(const QByteArray& command);
    static QString replyText(const QByteArray& reply);   // Latin-1 up to the first NUL

    bool connected_ = false;
    QString serverAddress_;
    bool addressConfigured_ = false;
    int tcpPort_ = kDefaultPort;
    int udpPort_ = kDefaultPort;
    QTcpSocket* socket_ = nullptr;
    QElapsedTimer lastAttempt_;
    QRecursiveMutex lock_;
    QNuvraLog* ownLog_ = nullptr;
    QNuvraLog* log_ = nullptr;
};
