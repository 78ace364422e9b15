// Websocket transport of the SockJS connector, on libwebsockets: the
// library's service loop runs on a worker thread, which alone reads, writes
// and receives the library's callbacks.
#pragma once

#include "QuilletExport.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

struct lws;
struct lws_context;
struct lws_protocols;
class QThread;

class QUILLET_EXPORT libwebsocketQtWorker : public QObject {
    Q_OBJECT
public:
    static const int MAX_QUEUE = 50;
    static const int DRAIN_MS = 3000;

    libwebsocketQtWorker(QObject* parent, lws_context* context, lws* wsi);

    bool queueTextMessage(QString text);
    void forceClose();
    // Ends the service loop without the log line (close requested or connection over);
    // with drain, the frames already queued go out first (for at most DRAIN_MS).
    void stop(bool drain = false);
    bool hasQueued();
    void transmitNextMessage();

    std::atomic<bool> bClosing{false};
    std::atomic<bool> bDraining{false};
    std::timed_mutex queueMutex;
    lws_context* context = nullptr;
    lws* wsi = nullptr;
    QList<QString> txQueue;   // guarded by queueMutex

signals:
    void finished();
    void error(QString errMsg);

public slots:
    void process();

private:
    void wake();

    // Guards the context against a wake-up from the owner's thread while the
    // worker destroys it.
    std::mutex contextMutex;
    bool contextAlive = true;
};

class QUILLET_EXPORT libwebsocketQt : public QObject {
    Q_OBJECT
public:
    // Largest message accepted after joining its fragments.
    static const int MAX_MESSAGE_SIZE = 16 * 1024 * 1024;

    explicit libwebsocketQt(QObject* parent);
    ~libwebsocketQt() override;

    bool open(QString host, int port, bool ssl, QString proxy, QString path);
    void close();
    bool sendTextMessage(QString text);
    bool isConnected() const { return bConnected; }

    static int map_callback_sockjs(lws* wsi, int reason, void* user, void* in, size_t len);
    int callback_sockjs(lws* wsi, int reason, void* user, void* in, size_t len);

    static const lws_protocols* protocols();

signals:
    void textMessageReceived(QString textMessage);
    void connectionClosed();
    void connectionOpened();

public slots:
    void closed();
    void threadError(QString error);

private:
    static std::mutex& socketMapMutex();
    static QMap<lws_context*, libwebsocketQt*>& socketMap();
    void endConnection();
    void forgetContext();

    std::atomic<bool> bConnected{false};
    lws* wsi = nullptr;
    lws_context* context = nullptr;
    libwebsocketQtWorker* worker = nullptr;
    QThread* workerThread = nullptr;
    QByteArray rxBuffer;   // fragments of the message being received; worker thread only
    bool rxOverflow = false;
};
