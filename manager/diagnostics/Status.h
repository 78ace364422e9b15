// The window's status values as published to the pages.
#pragma once

#include <QObject>

namespace Status {
Q_NAMESPACE
enum StatusEnum { Unknown = 0, Disconnected, Connected, Streaming };
Q_ENUM_NS(StatusEnum)
}
