/*
 * Posts documents over HTTP and routes each answer back by slot name. request() and
 * requestUpload() build the post or, when it cannot be built, a refused reply; both kinds go
 * through track(), which enters the waiting receiver in pending. onFinished() finds that entry by
 * the signal's sender, sorts the outcome into success or failure, calls the slot and only then
 * removes the entry. Once pending is empty the manager is replaced, and the finished replies, its
 * children, go with it, so a receiver must not keep a reply beyond its slot.
 */
#include "Adapter.h"

#include "JSON.h"
#include "VariantRules.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace Nuvra {

namespace {

// Stands for a request that could not be posted, so that its failure takes the
// same road as a network failure: finished() on the next pass of the event loop.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QObject* parent, const QUrl& url, NetworkError code, const QString& why)
        : QNetworkReply(parent)
    {
        setUrl(url);
        setOperation(QNetworkAccessManager::PostOperation);
        setError(code, why);
        open(QIODevice::ReadOnly);
        setFinished(true);
        // The zero delay lets track() connect to finished() first; emitted straight from the
        // constructor, the signals would reach nobody. With this as context, the call is dropped
        // if the reply is deleted before.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(error());
            emit finished();
        });
    }

    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

QByteArray upToNul(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

// Text of one character per byte, up to the first NUL.
QByteArray bytesOf(const QString& text)
{
    // The text may hold only characters up to U+00FF, since others have no Latin-1 byte.
    // onFinished() reads answers back by the same one-to-one mapping.
    return upToNul(text.toLatin1());
}

// A quoted-string parameter value: quote and backslash are escaped with a
// backslash; line breaks and other control bytes cannot stand in a header
// and go as %XX.
QByteArray quotedParameter(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out("\"");
    for (const char c : value.toUtf8()) {
        // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, pass
        // for a control byte and index hex out of range.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
        } else if (u < 0x20 || u == 0x7f) {
            out.append('%');
            // High half first: a line feed, 0x0A, gives the digits 0 and A, so it goes as %0A.
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xf]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
    return out;
}

}  // namespace

Adapter* Adapter::self = nullptr;

Adapter::Adapter()
    : QObject(nullptr), manager(new QNetworkAccessManager()), cookieJar(new QNetworkCookieJar())
{
    attachCookieJar();
}

Adapter::~Adapter()
{
    // Deleting the manager aborts the replies still in flight; none of them
    // may reach onFinished() of a half-destroyed adapter.
    for (QNetworkReply* reply : pending.keys())
        disconnect(reply, nullptr, this, nullptr);
    pending.clear();
    // The manager goes before the jar, because it refers to the jar as long as it lives. The jar
    // has no parent and needs its own delete.
    delete manager;
    delete cookieJar;
}

Adapter* Adapter::get()
{
    // Created on first use, and again after destroy(), then with no cookies and the default
    // timeout.
    if (!self)
        self = new Adapter();
    return self;
}

void Adapter::destroy()
{
    delete self;
    self = nullptr;
}

void Adapter::attachCookieJar()
{
    manager->setCookieJar(cookieJar);
    // The manager makes itself the jar's parent; taken back, so that a retired
    // manager does not take the cookies with it.
    cookieJar->setParent(nullptr);
}

void Adapter::setConnectionURL(QString url)
{
    // Only stored for callers: request() and requestUpload() post to the url they are given.
    connectionURL = url;
}

QString Adapter::getConnectionURL()
{
    return connectionURL;
}

void Adapter::setTransferTimeout(int msecs)
{
    // Read when a request is built, so posts already in flight keep their old limit. Zero turns
    // the limit off.
    transferTimeout = msecs;
}

int Adapter::getTransferTimeout() const
{
    return transferTimeout;
}

// Both steps are done before control returns to the event loop, so finished() cannot arrive before
// the entry exists. The slot names are copied into the entry and need not outlive the call.
QNetworkReply* Adapter::track(QNetworkReply* reply, QObject* receiver, const char* onSuccess,
                              const char* onFailure)
{
    connect(reply, &QNetworkReply::finished, this, &Adapter::onFinished);
    pending.insert(reply, AdapterResponse(receiver, onSuccess, onFailure));
    return reply;
}

QNetworkReply* Adapter::refuse(const QUrl& url, QNetworkReply::NetworkError code, const QString& why,
                               QObject* receiver, const char* onSuccess, const char* onFailure)
{
    // The manager is the parent, as for a posted reply, so a refused one is deleted at the same
    // time and callers need not tell them apart.
    return track(new RefusedReply(manager, url, code, why), receiver, onSuccess, onFailure);
}

QNetworkReply* Adapter::request(QString url, QString document, QObject* receiver,
                                const char* onSuccess, const char* onFailure)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setTransferTimeout(transferTimeout);
    const QByteArray body = bytesOf(document);
    // An empty document, or one that begins with a NUL, leaves no body. The caller still gets a
    // reply, and its failure slot runs later, not inside this call.
    if (body.isEmpty()) {
        return refuse(request.url(), QNetworkReply::ProtocolInvalidOperationError,
                      QStringLiteral("The request cannot be written as JSON"), receiver, onSuccess,
                      onFailure);
    }
    return track(manager->post(request, body), receiver, onSuccess, onFailure);
}

// The file gets a new parent on every path: the reply when the upload is refused, otherwise the
// multipart, which in turn belongs to the reply. Deleting the reply thus closes and frees the
// file, and the caller must not delete it.
QNetworkReply* Adapter::requestUpload(QString url, QString document, QString partName, QFile* file,
                                      QObject* receiver, const char* onSuccess,
                                      const char* onFailure)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(transferTimeout);
    const QByteArray body = bytesOf(document);
    if (body.isEmpty()) {
        QNetworkReply* reply = refuse(request.url(), QNetworkReply::ProtocolInvalidOperationError,
                                      QStringLiteral("The request cannot be written as JSON"),
                                      receiver, onSuccess, onFailure);
        if (file)
            file->setParent(reply);
        return reply;
    }
    if (!file) {
        return refuse(request.url(), QNetworkReply::ProtocolInvalidOperationError,
                      QStringLiteral("The upload names no file"), receiver, onSuccess, onFailure);
    }
    // A closed file is opened here; one already open is used as it is and must be readable. A file
    // opened for writing only is therefore refused.
    if (!file->isOpen() ? !file->open(QIODevice::ReadOnly) : !file->isReadable()) {
        QNetworkReply* reply = refuse(
            request.url(),
            file->exists() ? QNetworkReply::ContentAccessDenied : QNetworkReply::ContentNotFoundError,
            QStringLiteral("Cannot open %1 for reading").arg(file->fileName()), receiver, onSuccess,
            onFailure);
        file->setParent(reply);
        return reply;
    }

    // Only the last path component is sent: /data/in/a.txt goes as a.txt.
    const QString fileName = QFileInfo(file->fileName()).fileName();
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::MixedType);

    QHttpPart documentPart;
    documentPart.setRawHeader("Content-Disposition", "form-data; name=\"rpc_data\"");
    documentPart.setBody(body);

    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=" + quotedParameter(partName) +
                                                     "; filename=" + quotedParameter(fileName));
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    // The part reads from the device while the post is sent and does not own it, so the file must
    // stay open and alive until the reply is done.
    filePart.setBodyDevice(file);
    file->setParent(multiPart);

    multiPart->append(documentPart);
    multiPart->append(filePart);

    QNetworkReply* reply = manager->post(request, multiPart);
    // Possible only now that the reply exists; the multipart must live as long as the transfer
    // reads from it.
    multiPart->setParent(reply);
    return track(reply, receiver, onSuccess, onFailure);
}

void Adapter::onFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const auto found = pending.constFind(reply);
    if (reply && found != pending.constEnd()) {
        // A copy, since the slot may start requests, which changes pending, or destroy the adapter
        // along with the map.
        const AdapterResponse response = found.value();
        // A slot may destroy the adapter (destroy()); nothing of it is touched then.
        QPointer<Adapter> alive(this);
        // Qt also reports HTTP error statuses such as 404 here; the body is then not read. The map
        // built has the same "error" key as an error sent by the server, so failure slots find
        // both in one place.
        if (reply->error() != QNetworkReply::NoError) {
            QVariantMap error;
            error.insert(QStringLiteral("type"), QStringLiteral("network"));
            error.insert(QStringLiteral("code"), int(reply->error()));
            error.insert(QStringLiteral("message"), QStringLiteral("connection error"));
            error.insert(QStringLiteral("description"), reply->errorString());
            QVariantMap json;
            json.insert(QStringLiteral("error"), error);
            response.failure(reply, json);
        } else {
            const QString text = QString::fromLatin1(upToNul(reply->readAll()));
            const QVariantMap json = JSON::get()->deserialize(text);
            const auto error = json.constFind(QStringLiteral("error"));
            // An "error" key that holds null counts as success, as in {"error": null, "result":
            // 5}.
            if (error != json.constEnd() && !VariantRules::isNull(error.value()))
                response.failure(reply, json);
            else
                response.success(reply, json);
        }
        if (!alive)
            return;
        // Removed after the slot, not before: if the slot runs a nested event loop and another
        // reply finishes there, pending still holds this one, and the manager is not retired under
        // the running slot.
        pending.remove(reply);
    }
    // The old manager is deleted later, not at once, because the reply still emitting finished()
    // is its child.
    if (pending.isEmpty()) {
        // Idle: a fresh manager for the next request, with the same cookies.
        manager->deleteLater();
        manager = new QNetworkAccessManager();
        attachCookieJar();
    }
}

// Has the parameters of a success or failure slot, so the adapter itself can be named as the
// receiver of a request.
void Adapter::log(QNetworkReply* reply, QVariantMap json)
{
    Q_UNUSED(reply);
    std::fprintf(stdout, "Nuvra.log: %s\n", JSON::get()->serialize(json).toLatin1().constData());
    std::fflush(stdout);
}

}  // namespace Nuvra
