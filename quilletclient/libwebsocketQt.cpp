/*
 * Runs one WebSocket client connection on a libwebsockets context serviced by a worker thread.
 * open() creates the context, worker and thread; process() then drives the library, whose
 * callbacks enter through a static function and find their object in a map keyed by context.
 * Outgoing text passes through a locked queue, a wake-up of the service loop and a writable
 * callback that sends one message. When the loop ends, it destroys the context and emits
 * finished(), after which closed() frees the worker and thread on the owner's thread and the
 * object can be opened again.
 */
#include "libwebsocketQt.h"

#include "TimedLock.h"
#include "TsanHandoff.h"
#include "Redact.h"
#include "SecureChannel.h"
#include "TlsSettings.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <libwebsockets.h>

#include <vector>

namespace {

int protocolCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len)
{
    return libwebsocketQt::map_callback_sockjs(wsi, int(reason), user, in, len);
}

// The protocol is never named on the wire: no subprotocol header is sent.
const struct lws_protocols kProtocols[] = {
    {"quillet-sockjs", protocolCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// After 5 minutes without proof that the connection carries traffic both ways
// the library pings the server, and hangs up only once 15 minutes have passed
// without a pong: a server slow to answer (or a process whose clock runs
// fast) keeps its session, a dead connection still ends.
const lws_retry_bo_t kIdlePolicy = {nullptr, 0, 0, 300, 900, 0};

} // namespace

libwebsocketQtWorker::libwebsocketQtWorker(QObject* parent, lws_context* context_, lws* wsi_)
    : QObject(parent), context(context_), wsi(wsi_)
{
}

// lws_cancel_service is the library call meant for use from other threads. Requesting a writable
// callback is left to the EVENT_WAIT_CANCELLED handler, which runs on the service thread.
void libwebsocketQtWorker::wake()
{
    // Held across the test and the call, so that process() can't go on to destroy the context
    // between them.
    std::lock_guard<std::mutex> lock(contextMutex);
    if (contextAlive && context)
        lws_cancel_service(context);
}

// True means only that the text was queued: a failed write or an immediate close can still drop
// it.
bool libwebsocketQtWorker::queueTextMessage(QString text)
{
    if (bClosing) {
        qDebug() << "[libwebsocket_worker] Async socket tx queue error: Socket closing!";
        return false;
    }
    std::unique_lock<std::timed_mutex> lock(queueMutex, std::defer_lock);
    if (!nuvra::lockWithin(lock, 1000)) {
        qDebug() << "[libwebsocket_worker] Async socket tx queue error: Failed to establish mutex lock!";
        return false;
    }
    bool accepted = false;
    if (txQueue.size() <= MAX_QUEUE) {
        txQueue.append(text);
        accepted = true;
    }
    // Released before waking the service thread, which needs the same mutex to look at the queue.
    // It also keeps queueMutex and contextMutex from being nested.
    lock.unlock();
    if (!accepted) {
        qDebug() << "[libwebsocket_worker] Async socket tx queue error: Too many items in queue!";
        return false;
    }
    wake();
    return true;
}

void libwebsocketQtWorker::forceClose()
{
    qDebug() << "[libwebsocket_worker] Force close()";
    stop();
}

// With drain set and messages waiting, the loop keeps running to send them; otherwise it ends at
// its next check. The flag is set before wake(), so the woken loop sees it.
void libwebsocketQtWorker::stop(bool drain)
{
    if (drain && hasQueued())
        bDraining = true;
    else
        bClosing = true;
    wake();
}

bool libwebsocketQtWorker::hasQueued()
{
    std::unique_lock<std::timed_mutex> lock(queueMutex, std::defer_lock);
    // A lock that can't be had in time reads as an empty queue, so a draining close then ends
    // without waiting further.
    if (!nuvra::lockWithin(lock, 1000))
        return false;
    const bool queued = !txQueue.isEmpty();
    lock.unlock();
    return queued;
}

// Called from the writable callback, on the service thread, and sends at most one message per
// call.
void libwebsocketQtWorker::transmitNextMessage()
{
    std::unique_lock<std::timed_mutex> lock(queueMutex, std::defer_lock);
    if (!nuvra::lockWithin(lock, 1000))
        return;
    // A null string stands for an empty queue. A queued string that is empty but not null is still
    // sent, as an empty message.
    const QString text = txQueue.isEmpty() ? QString() : txQueue.takeFirst();
    const bool more = !txQueue.isEmpty();
    lock.unlock();
    if (!text.isNull() && !bClosing && wsi) {
        const QByteArray bytes = text.toUtf8();
        // lws_write builds the frame header in the LWS_PRE bytes before the payload, so they must
        // belong to the buffer. For "hi" it holds LWS_PRE + 2 bytes, with the text starting at
        // index LWS_PRE.
        std::vector<unsigned char> buffer(LWS_PRE + size_t(bytes.size()));
        std::copy(bytes.constBegin(), bytes.constEnd(), buffer.begin() + LWS_PRE);
        const int written = lws_write(wsi, buffer.data() + LWS_PRE, size_t(bytes.size()), LWS_WRITE_TEXT);
        // Covers both the negative error result and a short write. The message is already out of
        // the queue and is not retried; the connection ends instead.
        if (written < bytes.size()) {
            qDebug() << "[libwebsocket_worker] Write failed";
            bClosing = true;
            return;
        }
    }
    // One request brings one writable callback, so it is renewed while messages remain: three
    // queued messages take three callbacks.
    if (more && wsi)
        lws_callback_on_writable(wsi);
}

void libwebsocketQtWorker::process()
{
    // The owner deletes this worker, and reads what the callbacks wrote, once wait() returns.
    const nuvra::HandOffOnExit handOff{this};
    qDebug() << "[libwebsocket_worker] Async socket read in progress...";
    QElapsedTimer draining;
    while (!bClosing) {
        if (bDraining) {
            // The clock starts on the first pass that sees the drain request, and messages still
            // queued after DRAIN_MS are given up.
            if (!draining.isValid())
                draining.start();
            if (!hasQueued() || draining.elapsed() > DRAIN_MS)
                break;
        }
        const int result = lws_service(context, 10);
        if (result < 0) {
            qDebug().noquote() << "\n!!!!! libwebsocket_service RETURNED " << result << " !!!!!\n";
            break;
        }
    }
    {
        // The connection ends with its context, on the thread that serviced it.
        std::lock_guard<std::mutex> lock(contextMutex);
        contextAlive = false;
    }
    // Destroying the context can still deliver callbacks through the socket map, so the owner and
    // this worker must both exist until it returns.
    lws_context_destroy(context);
    context = nullptr;
    wsi = nullptr;
    qDebug() << "[libwebsocket_worker] Async socket read closed.";
    // Comes last, because closed() reacts by deleting this worker.
    emit finished();
}

const lws_protocols* libwebsocketQt::protocols()
{
    return kProtocols;
}

// One mutex for all instances, since each worker thread looks up its context in the same map.
std::mutex& libwebsocketQt::socketMapMutex()
{
    static std::mutex mutex;
    return mutex;
}

QMap<lws_context*, libwebsocketQt*>& libwebsocketQt::socketMap()
{
    static QMap<lws_context*, libwebsocketQt*> map;
    return map;
}

libwebsocketQt::libwebsocketQt(QObject* parent) : QObject(parent) {}

libwebsocketQt::~libwebsocketQt()
{
    if (worker) {
        // The callbacks reach this object until the worker has destroyed the context.
        worker->disconnect(this);
        // Stops without draining, so queued messages are dropped, and the wait below has no time
        // limit.
        worker->stop();
        workerThread->quit();
        workerThread->wait();
        nuvra::handOffAcquire(worker);
        delete worker;
        delete workerThread;
        worker = nullptr;
    }
    // The worker has destroyed the context by now; the pointer serves only as a map key and must
    // not be dereferenced.
    if (context)
        forgetContext();
}

void libwebsocketQt::forgetContext()
{
    // A destroyed context's address may already belong to another instance's new context.
    std::lock_guard<std::mutex> lock(socketMapMutex());
    if (socketMap().value(context, nullptr) == this)
        socketMap().remove(context);
}

// True means that the attempt has started: success arrives later as connectionOpened(), failure as
// connectionClosed(). On false, whatever was created here has been undone.
bool libwebsocketQt::open(QString host, int port, bool ssl, QString proxy, QString path)
{
    if (worker || context)
        return false;   // one connection per transport object
    // The session's path and messages carry its tokens.
    if (!Quillet::allowCleartext("[libwebsocketQt]", host, ssl))
        return false;

    // The library's structures take bare pointers, so this array and the ones for proxy, host and
    // path must outlive the calls that read them.
    const QByteArray caFile = Quillet::TlsSettings::extraCaFile().toLocal8Bit();
    QByteArray proxyHost;
    unsigned int proxyPort = 0;
    if (!proxy.isEmpty()) {
        // "proxy:3128" gives the host "proxy" and port 3128. Without a colon the port stays 0, and
        // the proxy is not used.
        const int colon = proxy.lastIndexOf(QLatin1Char(':'));
        proxyHost = proxy.left(colon).toLatin1();
        proxyPort = colon > 0 ? proxy.mid(colon + 1).toUInt() : 0;
    }

    struct lws_context_creation_info info;
    memset(&info, 0, sizeof(info));
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    // Without an explicit authority file the system's bundle verifies the server.
    if (!caFile.isEmpty())
        info.client_ssl_ca_filepath = caFile.constData();
    // The proxy is a setting of this context; the process environment is left alone.
    if (!proxyHost.isEmpty() && proxyPort) {
        info.http_proxy_address = proxyHost.constData();
        info.http_proxy_port = proxyPort;
    }
    context = lws_create_context(&info);
    if (!context) {
        qDebug() << "Creating libwebsocket context failed!\n";
        return false;
    }
    {
        // Registered before connecting, because callbacks can arrive during the connect call.
        // Those made while the context was being created find no instance and are ignored.
        std::lock_guard<std::mutex> lock(socketMapMutex());
        socketMap().insert(context, this);
    }

    // Created without a parent, as moveToThread() below requires.
    worker = new libwebsocketQtWorker(nullptr, context, nullptr);
    const QByteArray hostBytes = host.toLatin1();
    const QByteArray pathBytes = path.toLatin1();
    struct lws_client_connect_info connectInfo;
    memset(&connectInfo, 0, sizeof(connectInfo));
    connectInfo.context = context;
    connectInfo.address = hostBytes.constData();
    connectInfo.port = port;
    connectInfo.ssl_connection = ssl ? LCCSCF_USE_SSL : 0;
    connectInfo.path = pathBytes.constData();
    connectInfo.host = hostBytes.constData();
    connectInfo.origin = hostBytes.constData();
    connectInfo.protocol = nullptr;
    connectInfo.ietf_version_or_minus_one = -1;
    // Lets the library store the connection in the worker before the call returns, for callbacks
    // that run in the meantime.
    connectInfo.pwsi = &worker->wsi;
    connectInfo.retry_and_idle_policy = &kIdlePolicy;
    wsi = lws_client_connect_via_info(&connectInfo);
    if (!wsi) {
        qDebug() << "libwebsocket connect failed!\n";
        delete worker;
        worker = nullptr;
        {
            // Removed before the context is destroyed, so that callbacks from its destruction
            // don't reach this object.
            std::lock_guard<std::mutex> lock(socketMapMutex());
            socketMap().remove(context);
        }
        lws_context_destroy(context);
        context = nullptr;
        return false;
    }
    worker->wsi = wsi;

    qDebug() << "libwebsocket connection opened.";
    workerThread = new QThread;
    worker->moveToThread(workerThread);
    connect(worker, &libwebsocketQtWorker::error, this, &libwebsocketQt::threadError, Qt::QueuedConnection);
    connect(workerThread, &QThread::started, worker, &libwebsocketQtWorker::process);
    // Must be queued: closed() waits for the worker thread to end, and a direct call would make
    // that thread wait for itself.
    connect(worker, &libwebsocketQtWorker::finished, this, &libwebsocketQt::closed, Qt::QueuedConnection);
    workerThread->start(QThread::InheritPriority);
    return true;
}

// Blocks the caller for at most 20 ms and doesn't wait for the end, which connectionClosed()
// announces later.
void libwebsocketQt::close()
{
    if (!worker || !workerThread)
        return;
    // Frames published just before the close still go out.
    worker->stop(true);
    workerThread->wait(20);
}

// Text is refused, not queued, until the handshake has completed.
bool libwebsocketQt::sendTextMessage(QString text)
{
    if (bConnected && worker)
        return worker->queueTextMessage(text);
    qDebug() << "[libwebsocketQt] Socket not ready to transmit!";
    return false;
}

void libwebsocketQt::closed()
{
    if (!worker)
        return;
    // The worker and its thread go here, on the owner's thread, when nothing can reach them any more.
    workerThread->quit();
    workerThread->wait();
    nuvra::handOffAcquire(worker);
    delete worker;
    delete workerThread;
    worker = nullptr;
    workerThread = nullptr;
    forgetContext();
    context = nullptr;
    wsi = nullptr;
    bConnected = false;
    // Emitted after all the state is cleared, so a connected slot may call open() again at once.
    emit connectionClosed();
}

void libwebsocketQt::threadError(QString error)
{
    qDebug().noquote() << "[libwebsocketQt] " << ('"' + error + '"');
}

int libwebsocketQt::map_callback_sockjs(lws* wsi, int reason, void* user, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_PROTOCOL_INIT:
        qDebug() << "Protocol initialized.";
        return 0;
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS:
        qDebug() << "Verifiying certs...";
        return 0;
    default:
        break;
    }
    lws_context* context = wsi ? lws_get_context(wsi) : nullptr;
    libwebsocketQt* instance = nullptr;
    {
        // The lock covers the lookup only, so handlers run without it. The instance stays valid
        // because its destructor waits for the worker thread before it finishes.
        std::lock_guard<std::mutex> lock(socketMapMutex());
        instance = socketMap().value(context, nullptr);
    }
    if (!instance) {
        // Protocol-wide events of a context without a connection of ours.
        if (reason != LWS_CALLBACK_PROTOCOL_DESTROY && reason != LWS_CALLBACK_EVENT_WAIT_CANCELLED
            && reason != LWS_CALLBACK_GET_THREAD_ID && reason != LWS_CALLBACK_ADD_POLL_FD
            && reason != LWS_CALLBACK_DEL_POLL_FD && reason != LWS_CALLBACK_CHANGE_MODE_POLL_FD
            && reason != LWS_CALLBACK_LOCK_POLL && reason != LWS_CALLBACK_UNLOCK_POLL)
            qDebug() << "libwebsocket callback instance mapping not found!";
        return 0;
    }
    return instance->callback_sockjs(wsi, reason, user, in, len);
}

// Only raises the flag: a context must not be destroyed from inside its own callback, so process()
// does that after lws_service returns. Repeated calls change nothing.
void libwebsocketQt::endConnection()
{
    qDebug() << "Connection closed.";
    if (worker)
        worker->bClosing = true;
}

int libwebsocketQt::callback_sockjs(lws* connection, int reason, void*, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        bConnected = true;
        // Emitted on the servicing thread; receivers living on another thread get it queued with
        // the default connection type.
        emit connectionOpened();
        break;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        if (!rxOverflow) {
            // Added up in 64 bits, so that a large len can't overflow the sum. After an overflow
            // the remaining fragments are skipped up to the message's end, and the connection
            // itself goes on.
            if (rxBuffer.size() + qint64(len) > MAX_MESSAGE_SIZE) {
                qDebug() << "[libwebsocketQt] Message too long, dropped";
                rxBuffer.clear();
                rxOverflow = true;
            } else {
                rxBuffer.append(static_cast<const char*>(in), int(len));
            }
        }
        // Fragments are joined: the connector takes one whole frame per message.
        if (lws_is_final_fragment(connection) && lws_remaining_packet_payload(connection) == 0) {
            if (!rxOverflow) {
                // Text from the first NUL byte onwards is cut off before decoding.
                const int nul = rxBuffer.indexOf('\0');
                if (nul >= 0)
                    rxBuffer.truncate(nul);
                emit textMessageReceived(QString::fromUtf8(rxBuffer));
            }
            rxBuffer.clear();
            rxOverflow = false;
        }
        break;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE:
        if (worker) {
            // A result of -1 tells the library to close this connection.
            if (worker->bClosing)
                return -1;
            worker->transmitNextMessage();
        }
        break;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        // Woken from the owner's thread: a frame is waiting to go out.
        if (worker && worker->wsi && !worker->bClosing && worker->hasQueued())
            lws_callback_on_writable(worker->wsi);
        break;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        if (in && len)
            qDebug().noquote() << "[libwebsocketQt] Connection error:"
                               << Quillet::redacted(QString::fromUtf8(static_cast<const char*>(in), int(len)));
        // Forgets the failed connection, so nothing is written to it and a later WSI_DESTROY for
        // it is ignored.
        if (worker)
            worker->wsi = nullptr;
        endConnection();
        break;
    case LWS_CALLBACK_CLOSED:
    case LWS_CALLBACK_CLIENT_CLOSED:
        endConnection();
        break;
    case LWS_CALLBACK_WSI_DESTROY:
        // Catches a connection that goes away without an earlier error. The comparison leaves out
        // other connections of the context.
        if (worker && worker->wsi == connection) {
            worker->wsi = nullptr;
            endConnection();
        }
        break;
    default:
        break;
    }
    return 0;
}
