/*
 * Carries a SockJS session over HTTP on two roads. Receiving uses a raw socket owned by
 * SockJSXHRPollingWorker, whose process() loop blocks in its own thread; sending uses
 * QNetworkAccessManager on the owner's thread, one POST at a time. doPoll() queues a request, the
 * worker writes it, parses the answer and reports by queued signals, and onResponseCompleted()
 * polls again. The request queue is shared between the threads under queueMutex, and both roads
 * use the same cookie jar. close() lets queued sends drain and stops the worker;
 * onWorkerFinished() then frees it and emits connectionClosed().
 */
#include "SockJSXHRPolling.h"

#include "TimedLock.h"
#include "Redact.h"
#include "SecureChannel.h"
#include "SockJSConnector.h"
#include "TlsSettings.h"
#include "TsanHandoff.h"

#include <QDebug>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

using Quillet::redacted;

QAtomicInt XHRRequest::REQUEST_COUNTER(0);

// The atomic add returns the old value, so the first request gets 0 + 1 = 1 and no two requests
// share an id, whichever thread creates them.
XHRRequest::XHRRequest(QObject* parent, QString path, QString payload)
    : QObject(parent), m_requestId(REQUEST_COUNTER.fetchAndAddOrdered(1) + 1), m_path(std::move(path)),
      m_payload(std::move(payload))
{
}

SockJSXHRPollingWorker::SockJSXHRPollingWorker(QObject* parent, QTcpSocket* socket_, QString host_, int port_,
                                               bool ssl, bool keepAlive)
    : QObject(parent), host(std::move(host_)), port(port_), bSsl(ssl), bKeepAlive(keepAlive), socket(socket_)
{
    // Queued signals copy their arguments by registered type name; without these two the worker's
    // reports could not cross to the owner's thread.
    qRegisterMetaType<QStringMap>("QStringMap");
    qRegisterMetaType<XHRRequest*>("XHRRequest*");
}

// Must run after the thread has ended, since process() uses the socket and the lists without a
// lock. The worker owns the socket, the queued requests and those sent but not yet answered.
SockJSXHRPollingWorker::~SockJSXHRPollingWorker()
{
    dropInFlight();
    std::lock_guard<std::timed_mutex> lock(queueMutex);
    qDeleteAll(txQueue);
    txQueue.clear();
    delete socket;
}

QString SockJSXHRPollingWorker::socketError() const
{
    return lastError;
}

// Blocks until connected or timed out. start() calls it on the owner's thread before the socket is
// moved; later calls come from process() on the worker's thread.
bool SockJSXHRPollingWorker::connectToServer()
{
    if (bSsl) {
        // The cast holds because start() creates a QSslSocket whenever ssl is true.
        QSslSocket* ssl = static_cast<QSslSocket*>(socket);
        ssl->setSslConfiguration(Quillet::TlsSettings::configuration());
        ssl->setPeerVerifyName(host);
        ssl->connectToHostEncrypted(host, quint16(port));
        if (ssl->waitForEncrypted(CONNECT_TIMEOUT_MS))
            return true;
    } else {
        socket->connectToHost(host, quint16(port));
        if (socket->waitForConnected(CONNECT_TIMEOUT_MS))
            return true;
    }
    lastError = socket->errorString();
    // Puts the socket back in the unconnected state, which is what makes process() try again.
    socket->abort();
    return false;
}

// Called on the owner's thread while process() empties the queue on the other. True passes the
// request to the worker; on false the caller still owns it and must delete it.
bool SockJSXHRPollingWorker::queueRequest(XHRRequest* request)
{
    if (bClosing) {
        qDebug() << "[SockJSXHRPollingWorker] Async socket tx queue error: Socket closing!";
        return false;
    }
    std::unique_lock<std::timed_mutex> lock(queueMutex, std::defer_lock);
    if (!nuvra::lockWithin(lock, 1000)) {
        qDebug() << "[SockJSXHRPollingWorker] Async socket tx queue error: Failed to establish mutex lock!";
        return false;
    }
    bool accepted = false;
    if (txQueue.size() <= MAX_QUEUE) {
        txQueue.append(request);
        accepted = true;
    }
    lock.unlock();
    if (!accepted)
        qDebug() << "[SockJSXHRPollingWorker] Async socket tx queue error: Too many items in queue!";
    return accepted;
}

int SockJSXHRPollingWorker::queuedCount()
{
    std::lock_guard<std::timed_mutex> lock(queueMutex);
    return txQueue.size();
}

// Only raises a flag: process() keeps its thread's event loop busy, so a queued slot would not run
// until the loop had ended.
void SockJSXHRPollingWorker::forceClose()
{
    bClosing = true;
}

void SockJSXHRPollingWorker::dropInFlight()
{
    // Requests already handed to the transport belong to it.
    qDeleteAll(sentRequests);
    sentRequests.clear();
    // Not deleted here: once its head has been reported, the request belongs to SockJSXHRPolling,
    // which keeps it as lastRequest.
    current = nullptr;
    parser.reset();
}

void SockJSXHRPollingWorker::transmitNextRequest()
{
    std::unique_lock<std::timed_mutex> lock(queueMutex, std::defer_lock);
    if (!nuvra::lockWithin(lock, 1000))
        return;
    XHRRequest* request = txQueue.isEmpty() ? nullptr : txQueue.takeFirst();
    // Released before the write, so the owner can queue while the socket is busy.
    lock.unlock();
    if (!request)
        return;
    socket->write(request->payload().toUtf8());
    socket->flush();
    // Kept in the order of writing, because handleEvents() matches each response head with the
    // oldest entry.
    sentRequests.append(request);
}

void SockJSXHRPollingWorker::handleData(const QByteArray& data)
{
    handleEvents(parser.feed(data));
}

// Follows one response through its events: a head picks the request, frames are passed on under it
// and the end completes it. Frames and ends without a current request are dropped.
void SockJSXHRPollingWorker::handleEvents(const QList<XhrResponseParser::Event>& events)
{
    for (const XhrResponseParser::Event& event : events) {
        switch (event.type) {
        case XhrResponseParser::Event::Head:
            if (sentRequests.isEmpty()) {
                current = nullptr;   // nobody asked: drop the head and its body
                break;
            }
            // From here on the request is no longer in the worker's lists; the receiver of
            // receivedHeadersResponse() takes it over and frees it.
            current = sentRequests.takeFirst();
            current->bChunked =
                event.headers.value(QStringLiteral("transfer-encoding")).toLower().endsWith(QLatin1String("chunked"));
            if (current->bChunked)
                qDebug() << "[SockJSXHRPollingWorker] Detected transfer-encoding: chunked header";
            if (event.headers.contains(QStringLiteral("content-length")))
                current->contentLength = event.headers.value(QStringLiteral("content-length")).toInt();
            emit receivedHeadersResponse(current, event.headers);
            break;
        case XhrResponseParser::Event::Frame:
            if (current && !event.data.isEmpty())
                emit receivedMessageResponse(current, QString::fromUtf8(event.data));
            break;
        case XhrResponseParser::Event::End:
            if (current)
                emit responseCompleted(current);
            current = nullptr;
            break;
        case XhrResponseParser::Event::Error:
            qDebug().noquote() << "[SockJSXHRPollingWorker] Malformed response:" << QString::fromLatin1(event.data);
            current = nullptr;
            // The stream is out of step: start again on a fresh connection.
            socket->abort();
            // Events after the error come from the same broken stream and are left out. The
            // aborted socket sends process() into its reconnect branch.
            return;
        }
    }
}

// Runs the connection from the thread's start until forceClose() or too many failed reconnects.
// Each pass handles one state: reconnect when unconnected, wait briefly while changing, otherwise
// send and read. Nothing here relies on the thread's event loop; the socket is driven by its
// blocking waitFor calls.
void SockJSXHRPollingWorker::process()
{
    // The owner deletes this worker once wait() returns.
    const nuvra::HandOffOnExit handOff{this};
    qDebug() << "[SockJSXHRPollingWorker] Async socket read in progress...";
    lastReceiveTime = QDateTime::currentDateTimeUtc();
    while (!bClosing) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            // What arrived before the close, then the end of a body that ran until the close.
            if (socket->bytesAvailable() > 0)
                handleData(socket->readAll());
            // A body without a length ends with the connection. Its end event makes the owner poll
            // again, so the parser must hear of the close before dropInFlight() resets it.
            handleEvents(parser.connectionClosed());
            if (bKeepAlive)
                qDebug() << "[SockJSXHRPollingWorker] Connection lost, attempting to re-establish...";
            // Taken before dropInFlight() clears all three signs. After the reconnect it tells
            // whether a poll was lost, and the queue test avoids a second poll when one is already
            // waiting.
            const bool wasInFlight = !sentRequests.isEmpty() || current != nullptr || parser.inResponse();
            dropInFlight();
            if (connectToServer()) {
                retryCount = 0;
                // A request lost with the old connection is asked again.
                if (wasInFlight && queuedCount() == 0)
                    emit reconnected();
            } else {
                qDebug().noquote() << "[SockJSXHRPollingWorker] Reconnect failed:" << lastError;
                // The old count is compared, so failures 1 to MAX_RETRIES go round again and the
                // next one ends the loop. A successful connect sets the count back to 0.
                if (retryCount++ > MAX_RETRIES - 1) {
                    qDebug() << "[SockJSXHRPollingWorker] Connection attempts exceeded retry limit!";
                    break;
                }
            }
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // The socket is between states; the short sleep keeps the loop from spinning.
            QThread::msleep(10);
            continue;
        }
        // One request at a time on the connection: the next goes out once the last response has ended.
        if (sentRequests.isEmpty() && !parser.inResponse())
            transmitNextRequest();
        // Data already buffered is read at once, since waitForReadyRead() waits for new data. Its
        // time limit also bounds how long a close request or a newly queued request goes unnoticed
        // here. Silence with an empty buffer is normal for a long poll.
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(READ_WAIT_MS)) {
            lastReceiveTime = QDateTime::currentDateTimeUtc();
            handleData(socket->readAll());
        } else if (parser.bufferedBytes() > 0
                   && lastReceiveTime.msecsTo(QDateTime::currentDateTimeUtc()) >= STALE_BUFFER_MS) {
            qDebug() << "[SockJSXHRPollingWorker] Incoming data timeout, clearing buffer";
            qDebug().noquote() << "[SockJSXHRPollingWorker.BufferData] = "
                               << ('"' + redacted(QString::fromUtf8(parser.bufferedData())) + '"');
            current = nullptr;
            parser.reset();
            socket->abort();
        }
    }
    qDebug() << "[SockJSXHRPollingWorker] Async socket read closed.";
    // The last signal sent: being queued behind the others, it reaches the owner after every
    // response already reported.
    emit finished();
}

SockJSXHRPolling::SockJSXHRPolling(QObject* parent) : QObject(parent)
{
    networkManager = new QNetworkAccessManager(this);
    // Session cookies go out over TLS, or to this machine, only.
    cookieJar = new Quillet::SecureCookieJar(this);
    networkManager->setCookieJar(cookieJar);
    // setCookieJar() makes the manager the jar's parent; this takes it back, as the transport also
    // reads the jar for its own receive requests.
    cookieJar->setParent(this);
    // A redirect then comes back as a finished reply with a target attribute, which
    // onNAMRequestFinished() reports instead of sending the frame elsewhere.
    networkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(networkManager, &QNetworkAccessManager::finished, this, &SockJSXHRPolling::onNAMRequestFinished);
}

SockJSXHRPolling::~SockJSXHRPolling()
{
    if (worker) {
        worker->disconnect(this);
        // The flag must be raised before wait(): quit() takes effect only after process() returns,
        // and without the flag the loop would go on.
        worker->forceClose();
        workerThread->quit();
        workerThread->wait();
        nuvra::handOffAcquire(worker);
        delete worker;
        delete workerThread;
    }
    delete lastRequest;
}

// Prepares the URLs, connects on the caller's thread and then hands the socket to a new worker
// thread. The caller is blocked for the length of the connect. False means that no worker is left
// behind and connectionClosed() will not follow.
bool SockJSXHRPolling::start(QString host_, int port_, bool ssl, QString path, bool streaming)
{
    bClosed = false;
    host = host_;
    port = port_;
    bKeepAlive = true;
    bStreaming = streaming;
    delete lastRequest;
    lastRequest = nullptr;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    basePath = QLatin1Char('/') + path;
    baseUrl = QStringLiteral("http") + (ssl ? QStringLiteral("s") : QString()) + QStringLiteral("://") + host + ':'
              + QString::number(port);
    fullUrl = baseUrl + QLatin1Char('/') + path;
    if (fullUrl.endsWith(QLatin1Char('/')))
        fullUrl.chop(1);
    // Receive requests carry the session's cookies, sends its messages.
    if (!Quillet::allowCleartext("[SockJSXHRPolling]", host, ssl))
        return false;

    QTcpSocket* socket = ssl ? new QSslSocket : new QTcpSocket;
    const QNetworkProxy proxy = QSystemConfigurationProxyFactory::getPrimaryProxy();
    socket->setProxy(proxy);
    // Sends take the same road as the receive connection.
    networkManager->setProxy(proxy);
    worker = new SockJSXHRPollingWorker(nullptr, socket, host, port, ssl, bKeepAlive);
    if (!worker->connectToServer()) {
        qDebug().noquote() << "[SockJSXHRPolling]" << ('"' + worker->socketError() + '"');
        // Frees the socket too, which the worker owns from its construction on.
        delete worker;
        worker = nullptr;
        return false;
    }
    workerThread = new QThread;
    worker->moveToThread(workerThread);
    // Moved separately because it is not a child of the worker. Both have no parent, as
    // moveToThread() requires.
    socket->moveToThread(workerThread);
    // Queued, so these slots run on the owner's thread in the order of emission, and cookies and
    // lastRequest need no lock.
    connect(worker, &SockJSXHRPollingWorker::receivedHeadersResponse, this,
            &SockJSXHRPolling::onReceivedHeadersResponse, Qt::QueuedConnection);
    connect(worker, &SockJSXHRPollingWorker::receivedMessageResponse, this,
            &SockJSXHRPolling::onReceivedMessageResponse, Qt::QueuedConnection);
    connect(worker, &SockJSXHRPollingWorker::responseCompleted, this, &SockJSXHRPolling::onResponseCompleted,
            Qt::QueuedConnection);
    connect(worker, &SockJSXHRPollingWorker::reconnected, this, &SockJSXHRPolling::onReconnected,
            Qt::QueuedConnection);
    connect(worker, &SockJSXHRPollingWorker::finished, this, &SockJSXHRPolling::onWorkerFinished,
            Qt::QueuedConnection);
    connect(workerThread, &QThread::started, worker, &SockJSXHRPollingWorker::process);
    workerThread->start(QThread::InheritPriority);
    // The first poll opens the session; its answer brings the "o" frame that SockJSConnector waits
    // for.
    doPoll();
    return true;
}

// Reached after a requested close as well as after the worker gave up reconnecting.
void SockJSXHRPolling::onWorkerFinished()
{
    if (!worker)
        return;
    // Deleted here, on the owner's thread, once nothing can reach them any more.
    workerThread->quit();
    workerThread->wait();
    nuvra::handOffAcquire(worker);
    delete worker;
    delete workerThread;
    worker = nullptr;
    workerThread = nullptr;
    // Emitted last, when the pointers are already cleared, so a slot that calls back finds no
    // half-deleted worker.
    emit connectionClosed();
}

void SockJSXHRPolling::close()
{
    // Stops new polls at once, while sendNext() keeps working through the queue.
    bClosed = true;
    if (sendInFlight || !sendQueue.isEmpty()) {
        // Frames published just before the close still go out.
        bCloseAfterSend = true;
        // An upper bound for the drain. If the sends finish sooner, onNAMRequestFinished() closes
        // and clears bCloseAfterSend, and the timer then does nothing.
        QTimer::singleShot(CLOSE_DRAIN_MS, this, [this] {
            if (bCloseAfterSend)
                finishClose();
        });
        return;
    }
    finishClose();
}

void SockJSXHRPolling::finishClose()
{
    bCloseAfterSend = false;
    // Closing is not finished on return: the worker leaves its loop first, and connectionClosed()
    // follows from onWorkerFinished().
    if (worker)
        worker->forceClose();
}

void SockJSXHRPolling::doPoll()
{
    doRequestXHR(basePath + (bStreaming ? QStringLiteral("/xhr_streaming") : QStringLiteral("/xhr")), QString());
}

QString SockJSXHRPolling::buildRequest(const QString& path, const QString& body) const
{
    QString request = QStringLiteral("POST ") + path + QStringLiteral(" HTTP/1.1\r\n");
    request += QStringLiteral("Host: ") + host + QStringLiteral("\r\n");
    request += bKeepAlive ? QStringLiteral("Connection: keep-alive\r\n") : QStringLiteral("Connection: close\r\n");
    // Frames are decoded straight as UTF-8, so the body must arrive uncompressed.
    request += QStringLiteral("Accept-Encoding: identity\r\n");
    request += QStringLiteral("Content-Type: application/json\r\n");
    // Counts bytes, not characters: "é" is one QString character but two bytes in UTF-8, and
    // transmitNextRequest() writes UTF-8.
    request += QStringLiteral("Content-Length: ") + QString::number(body.toUtf8().size()) + QStringLiteral("\r\n");
    if (getCookieCount() > 0)
        request += QStringLiteral("Cookie: ") + getCookieString() + QStringLiteral("\r\n");
    request += QStringLiteral("\r\n");
    // Nothing follows the body: extra bytes would be read as the start of the next request.
    request += body;
    return request;
}

void SockJSXHRPolling::doRequestXHR(QString path, QString body)
{
    if (bClosed || !worker) {
        qDebug() << "[SockJSXHRPolling] Can't make request when in closed state!";
        return;
    }
    // Created without a parent because it changes hands: from the queue to the worker's sent list,
    // then to lastRequest here. A refused request never leaves this method.
    XHRRequest* request = new XHRRequest(nullptr, path, buildRequest(path, body));
    if (!worker->queueRequest(request))
        delete request;
}

int SockJSXHRPolling::getCookieCount() const
{
    // Goes through SecureCookieJar, so over an insecure channel the count is 0 and buildRequest()
    // writes no Cookie line.
    return cookieJar->cookiesForUrl(QUrl(fullUrl)).size();
}

QString SockJSXHRPolling::getCookieString() const
{
    QString text;
    for (const QNetworkCookie& cookie : cookieJar->cookiesForUrl(QUrl(fullUrl)))
        text += QString::fromUtf8(cookie.name()) + QLatin1Char('=') + QString::fromUtf8(cookie.value())
                + QStringLiteral("; ");
    return text;
}

void SockJSXHRPolling::sendTextMessage(QString text)
{
    // One xhr_send at a time: parallel POSTs could reach the server out of order.
    sendQueue.append(text);
    sendNext();
}

void SockJSXHRPolling::sendNext()
{
    if (sendInFlight || sendQueue.isEmpty())
        return;
    const QUrl url(fullUrl + QStringLiteral("/xhr_send"));
    if (!Quillet::isSecureChannel(url)) {
        qDebug().noquote() << "[SockJSXHRPolling] xhr_send error: "
                           << QStringLiteral("\"refused: no secure channel to '%1'\"").arg(url.host());
        // The channel stays the same for the whole session, so the waiting frames would be refused
        // as well.
        sendQueue.clear();
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("accept-encoding", "identity");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=UTF-8"));
    request.setRawHeader("Connection", bKeepAlive ? "keep-alive" : "close");
    request.setSslConfiguration(Quillet::TlsSettings::configuration());
    // Cleared in onNAMRequestFinished(); until then further frames wait in the queue. The POST
    // does not use the worker's connection, which a pending poll may hold for a long time.
    sendInFlight = true;
    networkManager->post(request, sendQueue.takeFirst().toUtf8());
}

// A failed or redirected frame is logged and not sent again; the next one in the queue follows.
void SockJSXHRPolling::onNAMRequestFinished(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError)
        qDebug().noquote() << "[SockJSXHRPolling] xhr_send error: " << ('"' + reply->errorString() + '"');
    else if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        // Never followed: the frame was not delivered.
        qDebug().noquote() << "[SockJSXHRPolling] xhr_send error: " << QStringLiteral("\"redirected, frame not delivered\"");
    reply->deleteLater();
    sendInFlight = false;
    sendNext();
    // Checked after sendNext(), which may have put another frame in flight; the close waits for
    // that one too.
    if (bCloseAfterSend && !sendInFlight && sendQueue.isEmpty())
        finishClose();
}

void SockJSXHRPolling::onReceivedHeadersResponse(XHRRequest* request, QStringMap headers)
{
    // The previous request can go: its response ended before this one was written, and its signals
    // were delivered earlier.
    delete lastRequest;
    lastRequest = request;
    // Every Set-Cookie header counts, whatever the case of its name.
    const QStringList values = headers.values(QStringLiteral("set-cookie"));
    if (values.isEmpty())
        return;
    QList<QNetworkCookie> cookies;
    for (const QString& value : values)
        cookies += QNetworkCookie::parseCookies(value.toUtf8());
    // Stored under the session's URL, so later polls and sends both find them.
    cookieJar->setCookiesFromUrl(cookies, QUrl(fullUrl));
    qDebug() << "[SockJSXHRPolling] parsed cookies";
}

void SockJSXHRPolling::onReceivedMessageResponse(XHRRequest*, QString message)
{
    // Long frames (the streaming prelude among them) are shown by their start only.
    qDebug().noquote() << "[SockJSXHRPolling] RECEIVED: "
                       << ('"' + redacted(message.size() > 300 ? message.left(300) + QStringLiteral("...") : message) + '"');
    // The frame is passed on whole; the shortening above affects the log alone.
    emit textMessageReceived(message);
}

void SockJSXHRPolling::onResponseCompleted(XHRRequest*)
{
    // Polling asks again after each response; streaming reopens its long response.
    if (!bClosed)
        doPoll();
}

void SockJSXHRPolling::onReconnected()
{
    // The poll that was waiting died with the old connection, so no responseCompleted() would
    // start the next one.
    if (!bClosed)
        doPoll();
}
