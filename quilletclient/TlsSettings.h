// Trust settings shared by every TLS connection of the library: the system's
// certificate bundle, with verification always on, plus the authorities of one
// explicitly configured file (a test authority).
#pragma once

#include "QuilletExport.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace Quillet {

class QUILLET_EXPORT TlsSettings {
public:
    // A PEM file of extra certificate authorities; an empty path removes them.
    // False when the file holds no certificate (nothing is changed then).
    static bool setExtraCaFile(const QString& path);
    static QString extraCaFile();
    static QList<QSslCertificate> extraCaCertificates();
    // The default configuration with the extra authorities added and peer
    // verification required.
    static QSslConfiguration configuration();
};

} // namespace Quillet
