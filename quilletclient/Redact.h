// The one filter that every diagnostic line showing a message, a reply or a
// frame goes through: secret values are replaced by "***".
#pragma once

#include "QuilletExport.h"

#include <QString>

namespace Quillet {

// Masks the values of JSON members (also inside JSON strings, as in SockJS
// frames) and of form or query fields whose names hold "token", "password",
// "secret", "cookie", "authorization", "session", "address" or "from" (event-bus
// addresses and senders are built on tokens), and the values of Cookie,
// Set-Cookie and Authorization header lines.
QUILLET_EXPORT QString redacted(const QString& text);

} // namespace Quillet
