// Websocket and HTTPS server of the relay on libwebsockets. The library runs
// on the service thread alone: a broadcast from the main thread only queues
// its text under queueLock and wakes the service loop (once per run of
// broadcasts), which writes each connection's queue, in order, in as few
// writes as the socket takes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

struct lws;
struct lws_context;
struct lws_protocols;
class QThread;

class libwebsocketQtServerWorker : public QObject {
    Q_OBJECT
public:
    explicit libwebsocketQtServerWorker(lws_context* context) : context_(context) {}
    std::atomic<bool> stopFlag{false};

signals:
    void finished();
    void error(QString message);

public slots:
    void process();

private:
    lws_context* context_;
};

class libwebsocketQtServer : public QObject {
    Q_OBJECT
public:
    // A connection that cannot drain stops taking messages at this many.
    static const int MAX_QUEUE = 51;
    static const int LOCK_LIMIT_MS = 1000;
    // A connection cannot drain once its socket has taken nothing for this
    // long (a client that reads empties it far sooner), or once this much
    // waits for a full socket.
    static constexpr int STALL_MS = 500;
    static constexpr size_t MAX_BACKLOG_BYTES = 16 * 1024 * 1024;

    explicit libwebsocketQtServer(QObject* parent = nullptr);
    ~libwebsocketQtServer() override;

    // The address to listen on: empty for 127.0.0.1, "*" for every interface.
    void setInterface(const QString& address) { interface_ = address.toUtf8(); }
    // Origins a browser client may come from besides the relay's own.
    void setAllowedOrigins(const QStringList& origins) { extraOrigins_ = origins; }
    // The relay's own address, for its own origins.
    void setServerAddress(const QString& address) { serverAddress_ = address; }

    bool open(const QString& port = QStringLiteral("9082"));
    void close();
    bool isOpen() const { return context_ != nullptr; }
    bool broadcastTextMessage(const QString& text);
    bool queueBroadcastTextMessage(const QString& text);
    // The connections whose socket is full now (their queue waits for it).
    int fullConnections();

    static int map_callback_sockjs(lws* wsi, int reason, void* user, void* in, size_t len);
    static int map_callback_websocket(lws* wsi, int reason, void* user, void* in, size_t len);

    struct Connection;

signals:
    void textMessageReceived(QString textMessage);
    void connectionOpened();
    void connectionClosed();
    void numConnectionsChanged(int numConnections);

public slots:
    void closed();
    void threadError(QString) {}

private:
    int callback(int protocol, lws* wsi, int reason, void* user, void* in, size_t len);
    int serveHttp(lws* wsi, const QByteArray& uri);
    int writeQueued(Connection* connection);
    static bool cannotDrain(const Connection& connection, std::chrono::steady_clock::time_point now);
    void wakeServiceThread();
    void requestWrites();
    void receive(Connection* connection, lws* wsi, const char* in, size_t len);
    bool originAllowed(lws* wsi) const;
    void relayConnectionClose(void* user);
    void destroyContext();

    static QMap<lws_context*, libwebsocketQtServer*>& socketMap();
    static std::mutex& socketMapLock();
    static libwebsocketQtServer* serverOf(lws* wsi);

    std::atomic<bool> clientSeen{false};
    lws_context* context_ = nullptr;
    libwebsocketQtServerWorker* worker_ = nullptr;
    QThread* thread_ = nullptr;
    std::timed_mutex queueLock;
    QList<Connection*> connections;   // guarded by queueLock
    // Set by the broadcast that wakes the service thread, cleared by the
    // service thread before it looks at the queues.
    std::atomic<bool> wakePending_{false};
    // Service thread only: the frames of one write.
    std::vector<QByteArray> batch_;
    std::vector<unsigned char> sendBuffer_;
    QByteArray interface_;
    QStringList extraOrigins_;
    QString serverAddress_;
    int port_ = 0;
    QByteArray certPath_;
    QByteArray keyPath_;
    QString webRoot_;
};
