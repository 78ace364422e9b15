// A hub's directory, read over TCP after its broadcast: any bytes give hub
// records of the announcing host, each of its lines at most one.
#include "FuzzCheck.h"
#include "server_discovery.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        return true;
    }();
    (void)quiet;
    QHostInfo host;
    host.setHostName(QStringLiteral("hub"));
    host.setAddresses({QHostAddress(QStringLiteral("192.0.2.7"))});
    QByteArray directory(reinterpret_cast<const char*>(data), int(size));
    server_discovery discovery;
    discovery.processDirectoryData(directory, host);
    QList<_addressdata> found;
    discovery.getAddressList(found);
    FUZZ_CHECK(found.size() <= directory.count('\n') + directory.count('\r') + 1);
    for (const _addressdata& record : found) {
        FUZZ_CHECK(record.type == _addressdata::TypeBroadcast);
        FUZZ_CHECK(record.hostInfo.hostName() == QLatin1String("hub"));
        record.descriptor();
    }
    return 0;
}
