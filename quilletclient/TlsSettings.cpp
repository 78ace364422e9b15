/*
 * Keeps one process-wide set of extra certificate authorities and builds TLS configurations from
 * it. The path and its parsed certificates change together under one mutex, and readers get
 * copies.
 */
#include "TlsSettings.h"

#include <mutex>

namespace Quillet {

namespace {

std::mutex& settingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& caFile()
{
    static QString path;
    return path;
}

QList<QSslCertificate>& caCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

} // namespace

bool TlsSettings::setExtraCaFile(const QString& path)
{
    // The file is read before the lock is taken, so slow disk access holds up no reader and a
    // failed load leaves the old settings in place.
    QList<QSslCertificate> certificates;
    if (!path.isEmpty()) {
        certificates = QSslCertificate::fromPath(path, QSsl::Pem);
        if (certificates.isEmpty())
            return false;
    }
    std::lock_guard<std::mutex> lock(settingsMutex());
    caFile() = path;
    caCertificates() = certificates;
    return true;
}

QString TlsSettings::extraCaFile()
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    return caFile();
}

QList<QSslCertificate> TlsSettings::extraCaCertificates()
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    return caCertificates();
}

QSslConfiguration TlsSettings::configuration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Goes through the locking getter, so the mutex must not be held here: std::mutex is not
    // recursive.
    const QList<QSslCertificate> extra = extraCaCertificates();
    if (!extra.isEmpty()) {
        QList<QSslCertificate> all = config.caCertificates();
        all += extra;
        config.setCaCertificates(all);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace Quillet
