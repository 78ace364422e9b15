// Base of every hub reply parser: a reply is parsed once from its packet and
// then copied by value.
#pragma once

#include <QtGlobal>

namespace Nuvrasystem {

class HubResponse {
public:
    HubResponse() = default;
    HubResponse(const HubResponse&) = default;
    HubResponse& operator=(const HubResponse&) = default;
    virtual ~HubResponse();
    virtual quint8 responseCode() const;

    bool isValid() const { return m_valid; }

protected:
    quint8 m_responseCode = 0;
    bool m_valid = false;
};

} // namespace Nuvrasystem
