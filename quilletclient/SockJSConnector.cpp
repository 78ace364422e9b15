/*
 * Runs a SockJS session over a websocket or an XHR transport. open() splits the URL, draws a
 * session id and starts the first transport that accepts. Outgoing text goes through wrapFrame();
 * incoming frames reach onTextMessageReceived(), which unwraps them into sockJSMessage() signals.
 * A transport's end arrives in onClosed(), where bConnected and bClosing decide between falling
 * back to XHR polling and emitting closed(). Connect to the signals before calling open(), which
 * can emit error() and closed() before it returns.
 */
#include "SockJSConnector.h"

#include "JsonSerializer.h"
#include "Redact.h"
#include "SecureChannel.h"
#include "SockJSXHRPolling.h"
#include "libwebsocketQt.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QString kServerId = QStringLiteral("119");
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Any plain-HTTP public site stands for general web traffic.
const char kProxyProbeUrl[] = "http://www.debian.org/";

} // namespace

QString RANDSTRING::Generate(int length)
{
    QString text;
    if (length <= 0)
        return text;
    text.reserve(length);
    QRandomGenerator* generator = QRandomGenerator::system();
    // bounded(62) yields 0 to 61, which covers the 26 + 26 + 10 characters of kAlphabet but not
    // its terminating zero.
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(kAlphabet[generator->bounded(62)]);
    return text;
}

QNetworkProxy QSystemConfigurationProxyFactory::getPrimaryProxy()
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QLatin1String(kProxyProbeUrl))));
    // Port 0 stands for a direct connection, which is why getProxyString() tests the port and not
    // the proxy type.
    if (!proxies.isEmpty() && proxies.first().port() != 0)
        return proxies.first();
    return QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0, QString(), QString());
}

QString QSystemConfigurationProxyFactory::getProxyString()
{
    const QNetworkProxy proxy = getPrimaryProxy();
    if (proxy.port() == 0)
        return QString();
    return proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
}

SockJSConnector::SockJSConnector(QObject* parent) : QObject(parent) {}

SockJSConnector::~SockJSConnector()
{
    if (bConnected)
        close();
    // The transports are children: make sure none reports into a half-destroyed connector.
    if (websocket)
        websocket->disconnect(this);
    if (xhr)
        xhr->disconnect(this);
}

QMap<SockJSConnector::PROTOCOL_TYPE, QString> SockJSConnector::PROTOCOL_TYPE_STR()
{
    // QMap sorts by key, so the enum values 1, 2 and 4 also fix the order in which
    // GetDefaultProtocols() offers the transports: websocket, streaming, polling.
    return {{PROTOCOL_WEBSOCKET, QStringLiteral("websocket")},
            {PROTOCOL_XHR_STREAMING, QStringLiteral("xhr-streaming")},
            {PROTOCOL_XHR_POLLING, QStringLiteral("xhr-polling")}};
}

QList<SockJSConnector::PROTOCOL_TYPE> SockJSConnector::GetDefaultProtocols()
{
    return PROTOCOL_TYPE_STR().keys();
}

// Keeps the caller's order, since open() tries the list from front to back. Unknown names are
// skipped: {"xhr-polling", "foo"} gives polling alone, while {"foo"} gives the defaults.
QList<SockJSConnector::PROTOCOL_TYPE> SockJSConnector::GetProtocolsFromStrings(QStringList names)
{
    const QMap<PROTOCOL_TYPE, QString> table = PROTOCOL_TYPE_STR();
    QList<PROTOCOL_TYPE> result;
    for (const QString& name : names) {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (it.value() == name) {
                result.append(it.key());
                break;
            }
        }
    }
    if (result.isEmpty()) {
        qDebug() << "[SockJSConnector] No protocols specified. Using defaults.";
        return GetDefaultProtocols();
    }
    return result;
}

QString SockJSConnector::sessionPath() const
{
    // With path "/api" and id "Ab12Cd34" this is "/api/eventbus/119/Ab12Cd34"; the transports
    // append their own last segment.
    return path + QStringLiteral("/eventbus/") + kServerId + QLatin1Char('/') + sessionId;
}

bool SockJSConnector::inactivityCheckRunning() const
{
    return inactivityTimer && inactivityTimer->isActive();
}

QString SockJSConnector::wrapFrame(const QString& message)
{
    // The message travels as a JSON string inside an array, so {"a":1} becomes ["{\"a\":1}"].
    return QString::fromLatin1('[' + Quillet::JsonSerializer::quoted(message) + ']');
}

bool SockJSConnector::unwrapFrame(const QString& frame, QStringList* messages)
{
    if (!frame.startsWith(QLatin1Char('a')))
        return false;
    QJsonParseError error{};
    // Without its leading letter the frame is plain JSON: a["x","y"] is parsed as ["x","y"]. The
    // results are appended, so the caller's list keeps what it already held.
    const QJsonDocument document = QJsonDocument::fromJson(frame.mid(1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    for (const QJsonValue& value : document.array()) {
        // Elements are strings; anything else is passed on as its JSON text.
        if (value.isString())
            messages->append(value.toString());
        else if (value.isObject())
            messages->append(QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        else if (value.isArray())
            messages->append(QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
        else
            messages->append(value.toVariant().toString());
    }
    return true;
}

void SockJSConnector::open(QUrl url, QList<PROTOCOL_TYPE> protocolList)
{
    // Opening counts as activity, so the idle limit runs from here until the first send.
    lastSendTime = QDateTime::currentDateTimeUtc();
    bClosedForInactivity = false;
    if (!inactivityTimer) {
        inactivityTimer = new QTimer(this);
        connect(inactivityTimer, &QTimer::timeout, this, &SockJSConnector::onTimeout);
        inactivityTimer->start(INACTIVITY_CHECK_MS);
    }
    bClosing = false;
    bSsl = false;
    port = url.port();
    path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss") || scheme == QLatin1String("https")) {
        bSsl = true;
        if (port == -1)
            port = 443;
    } else if (port == -1) {
        port = 80;
    }
    host = url.host();
    protocolIndex = 0;
    protocols = protocolList;
    sessionId = RANDSTRING::Generate(8);
    // The event bus carries the session's tokens: clear text only on this machine.
    if (!Quillet::allowCleartext("[SockJSConnector]", host, bSsl)) {
        emit error(ERROR_INSECURE_CONNECTION);
        emit closed(false);
        return;
    }
    while (protocolIndex < protocols.size()) {
        if (tryNextProtocol())
            return;
    }
    // The owner must not be left waiting for a session that never starts.
    qDebug() << "[SockJSConnector] No transport could be started.";
    emit closed(false);
}

bool SockJSConnector::tryNextProtocol()
{
    if (protocolIndex < 0 || protocolIndex >= protocols.size()) {
        qDebug() << "[SockJSConnector] No more protocols found!";
        return false;
    }
    // The index moves on before the transport is tried, so a failed start is not repeated and the
    // loop in open() comes to an end.
    const PROTOCOL_TYPE protocol = protocols.at(protocolIndex++);
    switch (protocol) {
    case PROTOCOL_WEBSOCKET:
        return openWebsocket();
    case PROTOCOL_XHR_STREAMING:
        return openXHRPolling(true);
    case PROTOCOL_XHR_POLLING:
        return openXHRPolling(false);
    }
    qDebug() << "[SockJSConnector] No more protocols found!";
    return false;
}

bool SockJSConnector::openWebsocket()
{
    websocket = new libwebsocketQt(this);
    const QString proxy = QSystemConfigurationProxyFactory::getProxyString();
    // Connected before open() so that no report of the attempt is missed. A true result does not
    // make the session connected yet: that waits for onConnected() or an "o" frame.
    connect(websocket, &libwebsocketQt::textMessageReceived, this, &SockJSConnector::onTextMessageReceived);
    connect(websocket, &libwebsocketQt::connectionOpened, this, &SockJSConnector::onConnected);
    connect(websocket, &libwebsocketQt::connectionClosed, this, &SockJSConnector::onClosed);
    if (!websocket->open(host, port, bSsl, proxy, sessionPath() + QStringLiteral("/websocket"))) {
        websocket->disconnect(this);
        websocket = nullptr;
        return false;
    }
    qDebug() << "[SockJSConnector] CONNECTED via Websocket";
    return true;
}

bool SockJSConnector::openXHRPolling(bool streaming)
{
    // sendMessage() prefers the websocket, so a pointer left here would keep frames away from the
    // XHR transport.
    websocket = nullptr;
    xhr = new SockJSXHRPolling(this);
    // There is no opened signal to connect: over XHR the session counts as connected when the "o"
    // frame arrives.
    connect(xhr, &SockJSXHRPolling::textMessageReceived, this, &SockJSConnector::onTextMessageReceived);
    connect(xhr, &SockJSXHRPolling::connectionClosed, this, &SockJSConnector::onClosed);
    if (!xhr->start(host, port, bSsl, sessionPath(), streaming)) {
        xhr->disconnect(this);
        xhr = nullptr;
        return false;
    }
    qDebug().noquote() << "[SockJSConnector] CONNECTED via xhr_" + QString::fromLatin1(streaming ? "streaming" : "polling");
    return true;
}

void SockJSConnector::close()
{
    // Set first, because the websocket pointer is cleared below: its late report then comes from a
    // sender onClosed() no longer knows, and this flag is what lets it through.
    bClosing = true;
    bConnected = false;
    if (websocket) {
        websocket->close();
        // Its close report still arrives and ends the session with closed().
        websocket = nullptr;
    }
    // The pointer stays set, since this transport may still drain its sends and reports its end
    // later.
    if (xhr)
        xhr->close();
}

void SockJSConnector::sendMessage(QString message, bool isPing)
{
    // Pings leave the time alone; otherwise they would keep an idle session open for good.
    if (!isPing)
        lastSendTime = QDateTime::currentDateTimeUtc();
    const QString frame = wrapFrame(message);
    if (websocket)
        websocket->sendTextMessage(frame);
    else if (xhr)
        xhr->sendTextMessage(frame);
}

void SockJSConnector::sendMessage(QVariantMap message)
{
    sendMessage(Quillet::JsonSerializer::serializeToJson(message), false);
}

void SockJSConnector::onTextMessageReceived(QString message)
{
    if (message == QLatin1String("o")) {
        // Over a websocket, onConnected() may already have emitted connected(); the flag keeps the
        // "o" frame from announcing it twice.
        if (!bConnected) {
            bConnected = true;
            emit connected();
        }
        return;
    }
    if (message.startsWith(QLatin1Char('c'))) {
        // Over XHR every later request would only be answered by the same
        // close frame: end the session instead of polling a closed one.
        if (xhr && !bClosing) {
            qDebug().noquote() << "[SockJSConnector] Session closed by the server:" << Quillet::redacted(message.left(200));
            close();
        }
        return;
    }
    // Frames that are not "a" arrays, heartbeats among them, end here without a signal.
    QStringList messages;
    if (!unwrapFrame(message, &messages))
        return;
    for (const QString& element : messages)
        emit sockJSMessage(element);
}

void SockJSConnector::onConnected()
{
    qDebug() << "[SockJSConnector] Websocket connected";
    bConnected = true;
    emit connected();
}

void SockJSConnector::onClosed()
{
    // Reports from transports already given up on (a closed websocket) only end the session they belong to.
    QObject* source = sender();
    if (source && source != websocket && source != xhr && !bClosing)
        return;
    qDebug() << "[SockJSConnector] Websocket CLOSED";
    // A session that was connected or is being closed simply ends. A websocket that closes before
    // it ever connected is replaced by XHR polling, and closed() is held back as long as that
    // start succeeds.
    if (bConnected || bClosing) {
        bConnected = false;
    } else if (websocket) {
        websocket = nullptr;
        if (openXHRPolling(false)) {
            qDebug() << "[SockJSConnector] Fallback to XHR_Polling";
            return;
        }
    }
    websocket = nullptr;
    xhr = nullptr;
    emit closed(bClosedForInactivity);
}

void SockJSConnector::onTimeout()
{
    // The check runs every 30 minutes and the limit is 3600 s, so the close comes late. With the
    // last send 10 minutes after the timer started, the checks at 30 and 60 minutes see 20 and 50
    // idle minutes and pass; the one at 90 sees 80 and closes.
    if (lastSendTime.secsTo(QDateTime::currentDateTimeUtc()) <= INACTIVITY_LIMIT_S)
        return;
    if (!bConnected)
        return;
    // Must precede close(), because onClosed() hands this flag to the owner in closed().
    bClosedForInactivity = true;
    inactivityTimer->stop();
    close();
}
