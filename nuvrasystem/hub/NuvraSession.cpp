/*
 * Builds the default stop request, the command followed by a carriage return.
 */
#include "NuvraSession.h"

namespace Nuvrasystem {

const char* const NuvraSession::cmdStopSession = ":VE";

QByteArray NuvraSession::stopSessionRequest()
{
    return QByteArray(cmdStopSession) + '\r';
}

} // namespace Nuvrasystem
