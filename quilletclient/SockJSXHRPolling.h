// SockJS over plain HTTP: xhr-polling and xhr-streaming. Receiving runs on a
// raw socket of its own, on a worker thread; sending goes through Qt's HTTP
// client. Both share one cookie jar.
#pragma once

#include "QuilletExport.h"
#include "XhrResponseParser.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <mutex>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;
class QThread;

// Path, payload and id are private with getters only, so they stay as constructed. The two public
// fields below can change while a response is being handled.
class QUILLET_EXPORT XHRRequest : public QObject {
    Q_OBJECT
public:
    XHRRequest(QObject* parent, QString path, QString payload);

    QString path() const { return m_path; }
    QString payload() const { return m_payload; }
    int requestId() const { return m_requestId; }

    bool bChunked = false;
    int contentLength = 0;

    // Atomic and shared by all requests, so that creating them on several threads needs no lock.
    static QAtomicInt REQUEST_COUNTER;

private:
    int m_requestId;
    QString m_path;
    QString m_payload;
};

class QUILLET_EXPORT SockJSXHRPollingWorker : public QObject {
    Q_OBJECT
public:
    static const int MAX_QUEUE = 50;
    static const int CONNECT_TIMEOUT_MS = 30000;
    static const int READ_WAIT_MS = 200;
    static const int STALE_BUFFER_MS = 2001;
    static const int MAX_RETRIES = 10;

    // A worker that is to move to another thread needs a null parent, since moveToThread refuses
    // an object that has one.
    SockJSXHRPollingWorker(QObject* parent, QTcpSocket* socket, QString host, int port, bool ssl, bool keepAlive);
    ~SockJSXHRPollingWorker() override;

    bool connectToServer();
    bool queueRequest(XHRRequest* request);
    void forceClose();
    QString socketError() const;
    // Not const, as a method that locks queueMutex has to be: the mutex is not declared mutable.
    int queuedCount();

signals:
    void finished();
    void reconnected();
    // The signals carry request pointers, not copies, so a request must stay alive until a queued
    // delivery has run. Queued delivery also needs QStringMap known to Qt's meta-type system.
    void receivedHeadersResponse(XHRRequest* request, QStringMap headers);
    void receivedMessageResponse(XHRRequest* request, QString message);
    void responseCompleted(XHRRequest* request);

public slots:
    void process();

private:
    void transmitNextRequest();
    void handleData(const QByteArray& data);
    void handleEvents(const QList<XhrResponseParser::Event>& events);
    void dropInFlight();

    QDateTime lastReceiveTime;
    int retryCount = 0;
    QString host;
    int port = 0;
    bool bSsl = false;
    bool bKeepAlive = true;
    // Atomic, so that a thread other than the one running process() can set it without a lock.
    std::atomic<bool> bClosing{false};
    // A timed mutex lets a caller give up after a bounded wait instead of blocking its thread for
    // as long as the other side holds the queue.
    std::timed_mutex queueMutex;
    QList<XHRRequest*> txQueue;   // guarded by queueMutex
    // Not covered by queueMutex, unlike txQueue; using it from a second thread would need a lock
    // of its own.
    QList<XHRRequest*> sentRequests;
    // The base class type holds a plain socket as well as a QSslSocket, which derives from it.
    QTcpSocket* socket = nullptr;
    XhrResponseParser parser;
    XHRRequest* current = nullptr;   // request of the response being read; none when discarded
    QString lastError;
};

class QUILLET_EXPORT SockJSXHRPolling : public QObject {
    Q_OBJECT
public:
    explicit SockJSXHRPolling(QObject* parent);
    ~SockJSXHRPolling() override;

    bool start(QString host, int port, bool ssl, QString path, bool streaming);
    void sendTextMessage(QString text);
    void close();
    void doPoll();
    void doRequestXHR(QString path, QString body);
    int getCookieCount() const;
    QString getCookieString() const;
    // The raw request text, as written to the receive connection.
    QString buildRequest(const QString& path, const QString& body) const;

    QString fullUrlText() const { return fullUrl; }
    QString basePathText() const { return basePath; }
    QNetworkCookieJar* jar() const { return cookieJar; }

signals:
    void connectionClosed();
    void textMessageReceived(QString message);

private slots:
    void onReceivedHeadersResponse(XHRRequest* request, QStringMap headers);
    void onReceivedMessageResponse(XHRRequest* request, QString message);
    void onResponseCompleted(XHRRequest* request);
    // QNetworkAccessManager does not delete finished replies by default; the receiver does, with
    // deleteLater() rather than delete inside this slot.
    void onNAMRequestFinished(QNetworkReply* reply);
    void onReconnected();
    void onWorkerFinished();

private:
    void sendNext();

    QNetworkAccessManager* networkManager = nullptr;
    QNetworkCookieJar* cookieJar = nullptr;
    QString host;
    int port = 0;
    QString basePath;
    QString baseUrl;
    QString fullUrl;
    bool bClosed = false;
    bool bKeepAlive = true;
    bool bStreaming = false;
    SockJSXHRPollingWorker* worker = nullptr;
    QThread* workerThread = nullptr;
    XHRRequest* lastRequest = nullptr;
    // Separate HTTP requests may overtake each other, so holding later frames back until the
    // current send is done keeps their order.
    QStringList sendQueue;   // frames waiting for the xhr_send in flight
    bool sendInFlight = false;
    // close() waits for the frames already sent or queued (at most CLOSE_DRAIN_MS).
    bool bCloseAfterSend = false;
    static const int CLOSE_DRAIN_MS = 5000;
    void finishClose();
};
