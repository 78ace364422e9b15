#include "RemoteControlMessage.h"

#include <utility>

namespace Quillet {

RemoteControlMessage::RemoteControlMessage(QString from_, QString type_, QVariant data_)
    : from(std::move(from_)), type(std::move(type_)), data(std::move(data_))
{
}

RemoteControlMessage::RemoteControlMessage(const RemoteControlMessage& other) = default;

} // namespace Quillet
