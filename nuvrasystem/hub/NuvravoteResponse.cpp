/*
 * Chooses the vote parser for a hub and holds the repeat filter that parsers can share. Each
 * parser passes in its own table of last answers, so a new parser starts with no history.
 */
#include "NuvravoteResponse.h"

#include "LegacyNuvravoteResponse.h"
#include "LegacySerialNuvravoteResponse.h"
#include "TwoPointFourGHzNuvravoteResponse.h"

namespace Nuvrasystem {


NuvravoteResponse::~NuvravoteResponse() = default;

NuvravoteResponse* NuvravoteResponse::createNuvravoteResponse(Hub::Type hubType,
                                                              Hub::ConnectionType connectionType)
{
    // The connection type matters only for legacy hubs; this kind gets the same parser on all
    // connections.
    if (hubType == Hub::Type_TwoPointFourGHz)
        return new TwoPointFourGHzNuvravoteResponse;
    if (hubType != Hub::Type_Legacy)
        return nullptr;
    if (connectionType == Hub::ConnectionType_Serial)
        return new LegacySerialNuvravoteResponse;
    if (connectionType == Hub::ConnectionType_USB)
        return new LegacyNuvravoteResponse;
    return nullptr;
}

// Accepts a device's answer unless it repeats the last one accepted from it.
bool NuvravoteResponse::acceptNew(QHash<quint32, char>& last, quint32 device, char answer)
{
    auto it = last.constFind(device);
    // Only the latest answer counts: from one device 1, 1, 2, 1 gives accept, reject, accept,
    // accept. The end test must come first, since an unknown device has no value to read.
    if (it != last.constEnd() && it.value() == answer)
        return false;
    last.insert(device, answer);
    return true;
}

} // namespace Nuvrasystem
