/*
 * Forwards one answer to the real receiver, then records it and emits onSync(), which ends the
 * nested loop in wait(). The flags are never reset, so an object serves a single request.
 */
#include "AdapterSync.h"

#include "AdapterResponse.h"

#include <QEventLoop>

namespace Nuvra {

AdapterSync::AdapterSync(QObject* receiver, const char* onSuccess, const char* onFailure)
    : QObject(nullptr),
      receiver(receiver),
      onSuccess(onSuccess ? QString::fromLatin1(onSuccess) : QString()),
      onFailure(onFailure ? QString::fromLatin1(onFailure) : QString())
{
}

// The two overloads are told apart by the type name the caller tags the answer with, and each
// forwards under that same type.
void AdapterSync::success(QNetworkReply* reply, QVariant result)
{
    AdapterResponse::invoke(receiver, onSuccess, QGenericArgument("QNetworkReply*", &reply),
                            QGenericArgument("QVariant", &result));
    answered();
}

void AdapterSync::success(QNetworkReply* reply, QVariantMap result)
{
    AdapterResponse::invoke(receiver, onSuccess, QGenericArgument("QNetworkReply*", &reply),
                            QGenericArgument("QVariantMap", &result));
    answered();
}

void AdapterSync::failure(QNetworkReply* reply, QVariantMap json)
{
    AdapterResponse::invoke(receiver, onFailure, QGenericArgument("QNetworkReply*", &reply),
                            QGenericArgument("QVariantMap", &json));
    // Set before answered(), whose signal may lead straight to a succeeded() check.
    failed = true;
    answered();
}

void AdapterSync::answered()
{
    synced = true;
    emit onSync();
}

void AdapterSync::wait()
{
    // An answer delivered before the wait began (events handled between the
    // call and wait()) must not leave the caller waiting for ever.
    if (synced)
        return;
    // In a single thread no answer can slip in between the check above and exec(), since events
    // are handled only inside the loop.
    QEventLoop loop;
    connect(this, &AdapterSync::onSync, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace Nuvra
