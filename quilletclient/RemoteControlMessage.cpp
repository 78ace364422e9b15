#include "RemoteControlMessage.h"

#include "PresenterClient.h"

#include <utility>

namespace Quillet {

RemoteControlMessage::RemoteControlMessage(QString from_, QString type_, QVariant data_)
    : from(std::move(from_)), type(std::move(type_)), data(std::move(data_))
{
}

RemoteControlMessage::RemoteControlMessage(const RemoteControlMessage& other) = default;

namespace {

// The host connects the channel's signals by their texts, also across threads.
void registerMetaTypes()
{
    qRegisterMetaType<Quillet::Learner>("Quillet::Learner");
    qRegisterMetaType<Quillet::Learner>("Learner");
    qRegisterMetaType<Quillet::RemoteControlMessage>("Quillet::RemoteControlMessage");
    qRegisterMetaType<Quillet::RemoteControlMessage>("RemoteControlMessage");
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)

} // namespace Quillet
