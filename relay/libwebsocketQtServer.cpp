#include "libwebsocketQtServer.h"

#include "TimedLock.h"
#include "RelayFrames.h"
#include "TsanHandoff.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <libwebsockets.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

using nuvra::lockWithin;

struct libwebsocketQtServer::Connection {
    int protocol = 0;
    lws* wsi = nullptr;
    // Guarded by queueLock: the payloads of the text frames still to write,
    // and whether the socket was full at the end of the last writeable turn
    // (and since when).
    std::deque<QByteArray> queue;
    size_t queuedBytes = 0;
    bool choked = false;
    std::chrono::steady_clock::time_point chokedSince;
    QByteArray partial;        // service thread only: fragments of a message
    bool dropping = false;     // the message under way grew too long
};

namespace {

enum { ProtocolSockjs = 0, ProtocolRelay = 1 };

// One write carries frames of up to this many bytes, one TLS record; a
// longer message goes alone.
constexpr size_t kBatchBytes = 16 * 1024;
// The largest send the library makes at once; it keeps the rest of a longer
// write and sends it before anything else.
constexpr size_t kSendChunk = 64 * 1024;
// A writeable turn ends after this many bytes, so that every connection gets
// its turns while one takes all it is given.
constexpr size_t kTurnBytes = 256 * 1024;

int sockjsCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    return libwebsocketQtServer::map_callback_sockjs(wsi, int(reason), user, in, len);
}

int relayCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    return libwebsocketQtServer::map_callback_websocket(wsi, int(reason), user, in, len);
}

lws_protocols kProtocols[] = {
    {"sockjs-protocol", sockjsCallback, sizeof(void*), 1024, 0, nullptr, kSendChunk},
    {"relay-protocol", relayCallback, sizeof(void*), 1024, 0, nullptr, kSendChunk},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

void libwebsocketQtServerWorker::process()
{
    while (!stopFlag.load() && lws_service(context_, 0) >= 0) {
    }
    // To destroyContext(), after QThread::wait or finished.
    nuvra::handOffRelease(context_);
    emit finished();
}

libwebsocketQtServer::libwebsocketQtServer(QObject* parent) : QObject(parent) {}

libwebsocketQtServer::~libwebsocketQtServer()
{
    close();
    // Deleted before closed() ran: the finished thread goes with the server.
    if (thread_) {
        thread_->wait();
        destroyContext();
        delete thread_;
        thread_ = nullptr;
        worker_ = nullptr;
    }
}

QMap<lws_context*, libwebsocketQtServer*>& libwebsocketQtServer::socketMap()
{
    static QMap<lws_context*, libwebsocketQtServer*> map;
    return map;
}

// The service threads of all servers read the map while the main thread
// opens and closes others (a reopen may start before the old loop has ended).
std::mutex& libwebsocketQtServer::socketMapLock()
{
    static std::mutex lock;
    return lock;
}

libwebsocketQtServer* libwebsocketQtServer::serverOf(lws* wsi)
{
    lws_context* context = wsi ? lws_get_context(wsi) : nullptr;
    if (!context)
        return nullptr;
    std::lock_guard<std::mutex> lock(socketMapLock());
    return socketMap().value(context, nullptr);
}

bool libwebsocketQtServer::open(const QString& portText)
{
    lws_set_log_level(LLL_ERR, nullptr);
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        std::fprintf(stderr, "<3>NuvraRelay: \"%s\" is not a port number (1 to 65535)\n", qPrintable(portText));
        return false;
    }
    port_ = port;
    // TLS only: without a working directory there are no TLS paths, and no server.
    const QString here = QDir::currentPath();
    if (here.isEmpty() || !QFileInfo(here).isDir()) {
        std::fprintf(stderr, "libwebsocket init failed\n");
        return false;
    }
    certPath_ = QFile::encodeName(here + "/ssl/nuvrarelay.crt");
    keyPath_ = QFile::encodeName(here + "/ssl/nuvrarelay.key");
    webRoot_ = QFileInfo(here + "/www").canonicalFilePath();

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = port;
    if (interface_.isEmpty())
        info.iface = "127.0.0.1";
    else if (interface_ != "*")
        info.iface = interface_.constData();
    info.protocols = kProtocols;
    info.ssl_cert_filepath = certPath_.constData();
    info.ssl_private_key_filepath = keyPath_.constData();
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    // An IPv4 address binds only with IPv6 off; "*" keeps both.
    if (info.iface)
        info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    info.user = this;
    // HTTP/1.1 only: the extra header lines of /info are raw lines.
    info.alpn = "http/1.1";
    context_ = lws_create_context(&info);
    if (!context_) {
        std::fprintf(stderr, "libwebsocket init failed\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(socketMapLock());
        socketMap().insert(context_, this);
    }
    std::fprintf(stdout, "Starting server...\n");
    std::fflush(stdout);

    worker_ = new libwebsocketQtServerWorker(context_);
    thread_ = new QThread;
    worker_->moveToThread(thread_);
    connect(worker_, &libwebsocketQtServerWorker::error, this, &libwebsocketQtServer::threadError);
    connect(thread_, &QThread::started, worker_, &libwebsocketQtServerWorker::process);
    // quit is safe from any thread; queued, it would wait for the main thread.
    connect(worker_, &libwebsocketQtServerWorker::finished, thread_, &QThread::quit, Qt::DirectConnection);
    connect(thread_, &QThread::finished, this, &libwebsocketQtServer::closed);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    return true;
}

void libwebsocketQtServer::close()
{
    if (!worker_ || !context_)
        return;
    worker_->stopFlag.store(true);
    lws_cancel_service(context_);
    // The context is destroyed here once the loop has ended, else by closed().
    if (thread_->wait(2000))
        destroyContext();
}

void libwebsocketQtServer::closed()
{
    clientSeen.store(false);
    if (thread_ && thread_->isFinished()) {
        destroyContext();
        thread_->deleteLater();
        thread_ = nullptr;
        worker_ = nullptr;
    }
    emit connectionClosed();
}

void libwebsocketQtServer::destroyContext()
{
    if (!context_)
        return;
    lws_context* context = context_;
    // The service loop has ended (QThread::wait, or finished): what it left
    // is ours now.
    nuvra::handOffAcquire(context);
    // Closing runs the connection-closed callbacks here, on this thread.
    lws_context_destroy(context);
    std::lock_guard<std::mutex> lock(socketMapLock());
    socketMap().remove(context);
    context_ = nullptr;
}

// Its socket is full and has either taken nothing for STALL_MS or left more
// than MAX_BACKLOG_BYTES waiting: a client that stopped reading, or one so
// slow that its queue would only grow.
bool libwebsocketQtServer::cannotDrain(const Connection& c, std::chrono::steady_clock::time_point now)
{
    return c.choked
           && (now - c.chokedSince >= std::chrono::milliseconds(STALL_MS) || c.queuedBytes > MAX_BACKLOG_BYTES);
}

int libwebsocketQtServer::fullConnections()
{
    std::unique_lock<std::timed_mutex> lock(queueLock, std::defer_lock);
    if (!lockWithin(lock, LOCK_LIMIT_MS))
        return 0;
    int full = 0;
    for (const Connection* c : connections)
        full += c->choked ? 1 : 0;
    return full;
}

bool libwebsocketQtServer::queueBroadcastTextMessage(const QString& text)
{
    std::unique_lock<std::timed_mutex> lock(queueLock, std::defer_lock);
    if (!lockWithin(lock, LOCK_LIMIT_MS))
        return false;
    const auto now = std::chrono::steady_clock::now();
    const QByteArray plain = text.toUtf8();
    QByteArray sockjs;
    bool everyone = true;
    for (Connection* c : connections) {
        // Only a connection that cannot drain misses messages; the others
        // still get this one.
        if (c->queue.size() >= size_t(MAX_QUEUE) && cannotDrain(*c, now)) {
            everyone = false;
            continue;
        }
        if (c->protocol == ProtocolSockjs && sockjs.isNull())
            sockjs = relayframes::encodeSockjs(text);
        const QByteArray& frame = c->protocol == ProtocolSockjs ? sockjs : plain;
        c->queue.push_back(frame);
        c->queuedBytes += size_t(frame.size());
    }
    return everyone;
}

bool libwebsocketQtServer::broadcastTextMessage(const QString& text)
{
    if (!clientSeen.load() || !worker_ || !context_)
        return false;
    const bool queued = queueBroadcastTextMessage(text);
    wakeServiceThread();
    return queued;
}

void libwebsocketQtServer::wakeServiceThread()
{
    // One wake-up for a run of broadcasts: the rest find it still pending.
    if (!wakePending_.exchange(true))
        lws_cancel_service(context_);
}

void libwebsocketQtServer::requestWrites()
{
    // Cleared before the queues are read: a message queued after this look
    // wakes the thread again.
    wakePending_.store(false);
    std::vector<lws*> ready;
    {
        std::unique_lock<std::timed_mutex> lock(queueLock, std::defer_lock);
        if (!lockWithin(lock, LOCK_LIMIT_MS)) {
            wakeServiceThread();   // look again at the next pass
            return;
        }
        ready.reserve(size_t(connections.size()));
        // A choked connection has asked for its writeable turn already.
        for (Connection* c : connections)
            if (!c->queue.empty() && !c->choked)
                ready.push_back(c->wsi);
    }
    for (lws* wsi : ready)
        lws_callback_on_writable(wsi);
}

int libwebsocketQtServer::map_callback_sockjs(lws* wsi, int reason, void* user, void* in, size_t len)
{
    if (reason == LWS_CALLBACK_PROTOCOL_INIT || reason == LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS)
        return 0;
    libwebsocketQtServer* server = serverOf(wsi);
    if (!server)
        return reason == LWS_CALLBACK_HTTP ? -1 : 0;
    return server->callback(ProtocolSockjs, wsi, reason, user, in, len);
}

int libwebsocketQtServer::map_callback_websocket(lws* wsi, int reason, void* user, void* in, size_t len)
{
    if (reason == LWS_CALLBACK_PROTOCOL_INIT || reason == LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS)
        return 0;
    libwebsocketQtServer* server = serverOf(wsi);
    return server ? server->callback(ProtocolRelay, wsi, reason, user, in, len) : 0;
}

bool libwebsocketQtServer::originAllowed(lws* wsi) const
{
    const int length = lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN);
    if (length <= 0)
        return true;   // a native client sends no origin
    std::vector<char> buffer(size_t(length) + 1);
    if (lws_hdr_copy(wsi, buffer.data(), length + 1, WSI_TOKEN_ORIGIN) < 0)
        return false;
    const QString origin = QString::fromUtf8(buffer.data());
    QStringList own = {"https://localhost:" + QString::number(port_), "https://127.0.0.1:" + QString::number(port_)};
    if (!serverAddress_.isEmpty())
        own << "https://" + serverAddress_ + ":" + QString::number(port_);
    return own.contains(origin) || extraOrigins_.contains(origin);
}

int libwebsocketQtServer::callback(int protocol, lws* wsi, int reason, void* user, void* in, size_t len)
{
    auto** slot = static_cast<Connection**>(user);
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        if (!originAllowed(wsi)) {
            std::fprintf(stderr, "<4>NuvraRelay: connection from a foreign origin refused\n");
            return 1;
        }
        return 0;
    case LWS_CALLBACK_ESTABLISHED: {
        clientSeen.store(true);
        auto* c = new Connection;
        c->protocol = protocol;
        c->wsi = wsi;
        if (protocol == ProtocolSockjs) {
            c->queue.push_back(QByteArray("o"));   // the SockJS open frame
            c->queuedBytes = 1;
        }
        *slot = c;
        int count = 0;
        bool pending = false;
        {
            // Once listed, the connection's queue is the broadcasters' too.
            std::lock_guard<std::timed_mutex> lock(queueLock);
            connections.append(c);
            count = connections.size();
            pending = !c->queue.empty();
        }
        if (pending)
            lws_callback_on_writable(wsi);
        emit connectionOpened();
        emit numConnectionsChanged(count);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        relayConnectionClose(user);
        int left = 0;
        {
            std::lock_guard<std::timed_mutex> lock(queueLock);
            left = connections.size();
        }
        emit connectionClosed();
        emit numConnectionsChanged(left);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE:
        if (slot && *slot)
            receive(*slot, wsi, static_cast<const char*>(in), len);
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return slot && *slot ? writeQueued(*slot) : 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        // Raised once for each protocol; one look serves both.
        if (protocol == ProtocolSockjs)
            requestWrites();
        return 0;
    case LWS_CALLBACK_HTTP:
        if (protocol != ProtocolSockjs)
            return -1;
        return serveHttp(wsi, QByteArray(static_cast<const char*>(in), int(len ? len : std::strlen(static_cast<const char*>(in)))));
    default:
        break;
    }
    return protocol == ProtocolSockjs ? lws_callback_http_dummy(wsi, lws_callback_reasons(reason), user, in, len) : 0;
}

void libwebsocketQtServer::receive(Connection* c, lws* wsi, const char* in, size_t len)
{
    if (!c->dropping) {
        if (c->partial.size() + qint64(len) > relayframes::maxMessageBytes) {
            std::fprintf(stderr, "<4>NuvraRelay: a client message over %d bytes was dropped\n",
                         relayframes::maxMessageBytes);
            c->partial.clear();
            c->dropping = true;
        } else {
            c->partial.append(in, int(len));
        }
    }
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0)
        return;
    const bool dropped = c->dropping;
    c->dropping = false;
    const QString text = QString::fromUtf8(c->partial);
    c->partial.clear();
    if (dropped)
        return;
    if (c->protocol == ProtocolSockjs) {
        for (const QString& message : relayframes::decodeSockjs(text))
            emit textMessageReceived(message);
    } else {
        emit textMessageReceived(text);
    }
}

// Writes the connection's queue in batches of frames, each batch one write,
// until the queue is empty, the socket is full or the turn's bytes are spent.
int libwebsocketQtServer::writeQueued(Connection* c)
{
    size_t turn = 0;
    for (;;) {
        batch_.clear();
        size_t length = 0;
        {
            std::unique_lock<std::timed_mutex> lock(queueLock, std::defer_lock);
            if (!lockWithin(lock, LOCK_LIMIT_MS)) {
                lws_callback_on_writable(c->wsi);
                return 0;
            }
            c->choked = false;
            while (!c->queue.empty()) {
                const size_t payload = size_t(c->queue.front().size());
                const size_t framed = size_t(relayframes::textFrameHeaderSize(payload)) + payload;
                if (!batch_.empty() && length + framed > kBatchBytes)
                    break;
                length += framed;
                c->queuedBytes -= payload;
                batch_.push_back(std::move(c->queue.front()));
                c->queue.pop_front();
            }
        }
        if (batch_.empty())
            return 0;
        sendBuffer_.resize(LWS_PRE + length);
        unsigned char* const start = sendBuffer_.data() + LWS_PRE;
        unsigned char* out = start;
        for (const QByteArray& frame : batch_) {
            out += relayframes::putTextFrameHeader(out, quint64(frame.size()));
            std::memcpy(out, frame.constData(), size_t(frame.size()));
            out += frame.size();
        }
        // The frames are whole: the library sends them as they stand and
        // keeps what the socket did not take.
        const int written = lws_write(c->wsi, start, length, LWS_WRITE_RAW);
        if (written < 0 || size_t(written) < length) {
            std::fprintf(stderr, "<3>ERROR %d writing to relay socket\n", int(length));
            return -1;
        }
        turn += length;
        if (lws_send_pipe_choked(c->wsi)) {
            {
                std::lock_guard<std::timed_mutex> lock(queueLock);
                c->choked = true;
                c->chokedSince = std::chrono::steady_clock::now();
            }
            // The turn that clears it comes once the socket takes data again.
            lws_callback_on_writable(c->wsi);
            return 0;
        }
        if (turn >= kTurnBytes) {
            lws_callback_on_writable(c->wsi);
            return 0;
        }
    }
}

int libwebsocketQtServer::serveHttp(lws* wsi, const QByteArray& uri)
{
    QByteArray headers;
    const QString file = relayframes::httpFileFor(uri, &headers);
    QString path;
    if (!file.isEmpty() && !webRoot_.isEmpty()) {
        const QFileInfo info(webRoot_ + "/" + file);
        const QString resolved = info.canonicalFilePath();
        if (info.isFile() && resolved.startsWith(webRoot_ + "/"))
            path = resolved;
    }
    if (path.isEmpty()) {
        if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr))
            return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    const QByteArray type = relayframes::contentTypeFor(path);
    const int n = lws_serve_http_file(wsi, QFile::encodeName(path).constData(), type.constData(),
                                      headers.isEmpty() ? nullptr : headers.constData(), headers.size());
    if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi)))
        return -1;
    return 0;
}

void libwebsocketQtServer::relayConnectionClose(void* user)
{
    auto** slot = static_cast<Connection**>(user);
    if (!slot || !*slot)
        return;
    Connection* c = *slot;
    // The entry may not outlive the connection: wait for the lock as long as it takes.
    std::lock_guard<std::timed_mutex> lock(queueLock);
    connections.removeAll(c);
    delete c;
    *slot = nullptr;
}
