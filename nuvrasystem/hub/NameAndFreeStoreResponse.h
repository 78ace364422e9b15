// Answer to ":GN": the hub's name and its free-store bytes.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class NameAndFreeStoreResponse : public HubResponse {
public:
    NameAndFreeStoreResponse() = default;
    explicit NameAndFreeStoreResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    QString name() const { return m_name; }
    QByteArray freeStore() const { return m_freeStore; }

private:
    QString m_name;
    QByteArray m_freeStore;
};

} // namespace Nuvrasystem
