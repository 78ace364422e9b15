/*
 * Holds the virtual destructor and the code getter shared by reply classes.
 */
#include "HubResponse.h"

namespace Nuvrasystem {

HubResponse::~HubResponse() = default;

quint8 HubResponse::responseCode() const
{
    return m_responseCode;
}

} // namespace Nuvrasystem
