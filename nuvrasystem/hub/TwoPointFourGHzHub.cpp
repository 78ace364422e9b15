/*
 * Drives one hub and the devices registered with it: it sends commands, caches the device lists
 * and turns incoming packets into callbacks or signals. m_sessionState ties this together: 0 is
 * idle, a start sets the number of the running kind, processPacket uses it to choose how to read a
 * packet, and a stop returns it to 0. Devices answer with a 16-bit address, which m_addressMap,
 * filled when the lists are read, turns into a uid. m_deviceLock guards the lists and the map, and
 * list reads release it while they wait for the hub.
 */
#include "TwoPointFourGHzHub.h"

#include "AsyncResponse.h"
#include "BatteryLowResponse.h"
#include "EnhancedGenericSession.h"
#include "EnhancedQuestionSession.h"
#include "EnhancedSessionHandler.h"
#include "GenericAsyncResponse.h"
#include "BoardInfoResponse.h"
#include "DeviceCountResponse.h"
#include "ExpressionNameReceivedResponse.h"
#include "HubCommand.h"
#include "HubStateChangedResponse.h"
#include "InformationResponse.h"
#include "NameAndFreeStoreResponse.h"
#include "OKResponse.h"
#include "PenExpression.h"
#include "RegisteredBoardResponse.h"
#include "RegisteredExpressionResponse.h"
#include "RegisteredSlateResponse.h"
#include "RegisteredVoteResponse.h"
#include "ReplyBytes.h"
#include "SessionBufferCollector.h"
#include "SessionByteResponse.h"
#include "SessionSortInOrderResponse.h"
#include "TwoPointFourGHzNuvraSlate.h"
#include "TwoPointFourGHzNuvraexpression.h"
#include "TwoPointFourGHzNuvravote.h"
#include "TwoPointFourGHzPinNamingResponse.h"
#include "NuvraSystem.h"
#include "NuvravoteSession.h"
#include "VarrowSDKInterface.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTime>

namespace Nuvrasystem {

using namespace ReplyBytes;

namespace {
// The mutex must be recursive: deleteList and findIn lock it again while callers such as
// setConnected and removeDevice already hold it.
typedef std::lock_guard<std::recursive_mutex> DeviceLock;

// The serial number that the remove and naming commands carry. A pen expression is found by the
// second test because it derives from the expression class; any other kind of device gives an
// empty array.
QByteArray serialOf(const Device* device)
{
    if (auto* v = qobject_cast<const TwoPointFourGHzNuvravote*>(device))
        return v->extendedSerialNumber();
    if (auto* e = qobject_cast<const TwoPointFourGHzNuvraexpression*>(device))
        return e->m_extendedSerialNumber;
    if (auto* s = dynamic_cast<const TwoPointFourGHzNuvraSlate*>(device))
        return s->extendedSerialNumber();
    return QByteArray();
}
} // namespace

TwoPointFourGHzHub::TwoPointFourGHzHub(NuvraSystem* system, int hubHandle, quint64 serialNumber, bool connected,
                                       int productId)
    : Hub(system, hubHandle, serialNumber, connected, productId)
{
    // The replies that exchanges below wait for, such as OKResponse and DeviceCountResponse, are
    // registered here, before this object sends its first command.
    registerResponseHandler<InformationResponse>();
    registerResponseHandler<NameAndFreeStoreResponse>();
    registerResponseHandler<DeviceCountResponse>();
    registerResponseHandler<OKResponse>();
    registerResponseHandler<RegisteredVoteResponse>();
    registerResponseHandler<RegisteredExpressionResponse>();
    registerResponseHandler<RegisteredSlateResponse>();
    registerResponseHandler<SessionByteResponse>();
    registerResponseHandler<SessionSortInOrderResponse>();
    registerResponseHandler<ExpressionNameReceivedResponse>();
    registerResponseHandler<RegisteredBoardResponse>();
    registerResponseHandler<BoardInfoResponse>();
    registerResponseHandler<GenericAsyncResponse>();
    createPenRecords();
    m_sessionHandler = new EnhancedSessionHandler(*this);
}

TwoPointFourGHzHub::~TwoPointFourGHzHub()
{
    // Queued events hold a bare pointer to m_sessionHandler, so they are taken out before the
    // handler is deleted at the end.
    if (m_system) {
        m_system->removeEvents(EventType_AsyncPacket, m_sessionHandler);
        m_system->removeEvents(EventType_GenericAsyncPacket, m_sessionHandler);
    }
    deleteDeviceLists();
    delete m_collector;
    delete m_enhancedQuestionSession;
    delete m_enhancedGenericSession;
    delete m_sessionHandler;
}

// ---- overrides of the hub --------------------------------------------------

// [8]['!'][-][x low][x high][y low][y high][bit 0 tip, bit 1 barrel, bit 2 third, bits 3-6 pen]
bool TwoPointFourGHzHub::isPenPacket(const QByteArray& packet)
{
    return packet.size() == PenPacket_Length && at(packet, 0) == PenPacket_Length &&
           at(packet, 1) == quint8(PenPacket_Control);
}

void TwoPointFourGHzHub::getPenData(const QByteArray& packet, quint8& pen, int& x, int& y, bool& tip, bool& barrel,
                                    bool& third)
{
    tip = barrel = third = false;
    // Coordinates come low byte first, unlike the addresses in device replies: bytes 34 12 give
    // 0x1234. Flags 0x19 mean tip down, barrel and third up, and pen 0x19 >> 3 = 3.
    x = at(packet, 3) | (at(packet, 4) << 8);
    y = at(packet, 5) | (at(packet, 6) << 8);
    const quint8 flags = at(packet, 7);
    tip = flags & 1;
    barrel = flags & 2;
    third = flags & 4;
    pen = (flags >> 3) & 0x0F;
}

bool TwoPointFourGHzHub::isHubBusy()
{
    // Just a hub that answers and reports itself busy counts. Disconnected (2) and no answer (3)
    // give false here, whereas isBusy treats both as busy.
    return state() == 1;
}

bool TwoPointFourGHzHub::hasWX7Board() const
{
    // readPenCount sets 2 as soon as the hub lists a board.
    return m_penCount == 2;
}

bool TwoPointFourGHzHub::supportsRegistration() const
{
    return true;
}

int TwoPointFourGHzHub::penCount() const
{
    return m_penCount;
}

bool TwoPointFourGHzHub::isTouchSupported()
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    // Asks the hub on each call. Version 850 is the first that passes, and a hub that does not
    // answer counts as having no touch.
    BoardInfoResponse reply;
    if (!sendAndReceive(HubCommand::getBoardInfo(), &reply, m_replyTimeout)) {
        recordError(Error_NotSupported);
        return false;
    }
    return reply.version() >= 850;
}

bool TwoPointFourGHzHub::isEraseSupported()
{
    return false;
}

// Connecting reads the lists that are still empty and leaves filled ones alone. Disconnecting
// deletes the cached Device objects, so pointers handed out by getDeviceList are dead afterwards.
void TwoPointFourGHzHub::setConnected(bool connected)
{
    Hub::setConnected(connected);
    if (connected) {
        const std::pair<DeviceList*, bool (TwoPointFourGHzHub::*)()> lists[] = {
            {&m_voteList, &TwoPointFourGHzHub::readVoteList},
            {&m_expressionList, &TwoPointFourGHzHub::readExpressionList},
            {&m_slateList, &TwoPointFourGHzHub::readSlateList},
            {&m_penExpressionList, &TwoPointFourGHzHub::readPenExpressionList}};
        for (const auto& l : lists) {
            bool empty;
            {
                // Held just for the look at the list: the read below waits for the hub, and the
                // packet thread needs the same lock to handle what arrives meanwhile. A list whose
                // read fails keeps its stale flag, so getDeviceList tries again later.
                DeviceLock lock(m_deviceLock);
                empty = l.first->devices.isEmpty();
            }
            if (empty && (this->*l.second)())
                setStale(*l.first, false);
        }
        readPenCount();
    } else {
        DeviceLock lock(m_deviceLock);
        deleteList(m_voteList);
        m_voteList.stale = true;
        deleteList(m_expressionList);
        m_expressionList.stale = true;
        deleteList(m_slateList);
        m_slateList.stale = true;
        m_penCount = 0;
        deleteList(m_penExpressionList);
        m_penExpressionList.stale = true;
    }
}

Hub::Type TwoPointFourGHzHub::hubType()
{
    return Type_TwoPointFourGHz;
}

int TwoPointFourGHzHub::canRegisterVotingDevicesCount()
{
    InformationResponse info;
    if (!getRegistrationInfo(&info))
        return 0;
    // The cast keeps the low 16 bits, so the result lies between 0 and 65535. A 0 can also mean
    // that the hub did not answer.
    return quint16(info.votingDeviceCapacity());
}

bool TwoPointFourGHzHub::getDeviceCount(Device::Type type, int* count)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    // The number comes from the hub, not from the cached lists. On failure *count is left as it
    // was, which the count methods further down rely on.
    DeviceCountResponse reply;
    if (!sendAndReceive(HubCommand::getDeviceCount(productIdOf(type)), &reply, m_replyTimeout))
        return false;
    if (count)
        *count = reply.count();
    return true;
}

bool TwoPointFourGHzHub::getExpressionTypeCount(Device::SubType subType, int* count)
{
    // SubType_None and the value 3 are refused before anything is sent; a count comes back for
    // SubType_2, which the hub keeps under product id 12.
    if (subType == Device::SubType_None || int(subType) == 3)
        return false;
    DeviceCountResponse reply;
    if (!sendAndReceive(HubCommand::getDeviceCount(12), &reply, m_replyTimeout))
        return false;
    if (subType != Device::SubType_2)
        return false;
    if (count)
        *count = reply.count();
    return true;
}

// A stale list is read again; a failed read leaves it stale and answers
// false, so it is never handed out as an empty list.
bool TwoPointFourGHzHub::getDeviceList(Device::Type type, QList<Device*>* list)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    DeviceList* cached = nullptr;
    bool (TwoPointFourGHzHub::*read)() = nullptr;
    switch (type) {
    case Device::TwoPointFourGHzSlateType:
        cached = &m_slateList;
        read = &TwoPointFourGHzHub::readSlateList;
        break;
    case Device::TwoPointFourGHzNuvravoteType:
        cached = &m_voteList;
        read = &TwoPointFourGHzHub::readVoteList;
        break;
    case Device::NuvraexpressionType:
        cached = &m_expressionList;
        read = &TwoPointFourGHzHub::readExpressionList;
        break;
    case Device::PenExpressionType:
        cached = &m_penExpressionList;
        read = &TwoPointFourGHzHub::readPenExpressionList;
        break;
    // Other types have no list here: the caller gets an empty list and true, with nothing sent.
    default:
        if (list)
            list->clear();
        return true;
    }
    if (isStale(*cached)) {
        // Expressions keep their old entries until readExpressionList has the new replies, so
        // their addresses still map to uids during the exchange and after a failed one. The other
        // kinds are emptied first.
        if (type != Device::NuvraexpressionType) {
            DeviceLock lock(m_deviceLock);
            deleteList(*cached);
        }
        const bool ok = (this->*read)();
        setStale(*cached, !ok);
        if (!ok)
            return false;
    }
    // The caller gets copies of the pointers, not of the devices. The hub still owns them and
    // deletes them at the next read, reset or disconnect.
    if (list) {
        DeviceLock lock(m_deviceLock);
        *list = cached->devices;
    }
    return true;
}

bool TwoPointFourGHzHub::getCompleteDeviceList(QList<Device*>* list)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    QList<Device*> votes, expressions, slates, penExpressions;
    // All or nothing: the first list that cannot be had ends the call and leaves *list untouched.
    // On success the order is votes, expressions, slates, pen expressions.
    if (!getDeviceList(Device::TwoPointFourGHzNuvravoteType, &votes) ||
        !getDeviceList(Device::NuvraexpressionType, &expressions) ||
        !getDeviceList(Device::TwoPointFourGHzSlateType, &slates) ||
        !getDeviceList(Device::PenExpressionType, &penExpressions))
        return false;
    if (list)
        *list = votes + expressions + slates + penExpressions;
    return true;
}

bool TwoPointFourGHzHub::readRegisteredDevicesLists()
{
    // Reads the four lists whatever their stale flags say, with the driver locked across the
    // exchanges, so a return added in between must unlock it. The results are not looked at: true
    // means that the reads were tried, not that they succeeded.
    lockDriver();
    readVoteList();
    readExpressionList();
    readSlateList();
    readPenExpressionList();
    unlockDriver();
    emit deviceListChanged();
    return true;
}

// The base class sees the packet first. Hub-wide reports come next and do not depend on the
// session: a state change or a reset ends the work here, while a battery report goes on to the
// session switch.
void TwoPointFourGHzHub::processPacket(const QByteArray& packet)
{
    Hub::processPacket(packet);

    if (HubStateChangedResponse::isValidPacket(packet)) {
        const HubStateChangedResponse change(packet);
        // Just a step from or to state 0 is news: 0 to 2 reports busy, 2 to 0 reports idle, and 1
        // to 2 is dropped.
        if (change.previousState() != 0 && change.newState() != 0)
            return;
        const bool busy = change.newState() != 0;
        if (m_hubBusyCallback)
            m_hubBusyCallback(this, busy, m_hubBusyUser);
        else
            emit hubBusy(this, busy);
        return;
    }

    // While a clear runs the hub's reset report is its own doing.
    if (packet.size() == 3 && at(packet, 0) == 3 && at(packet, 1) == ReenumerartePacket_Control && !m_clearing) {
        {
            // Cached devices and their addresses go and the running session counts as ended. The
            // stale flags make the next getDeviceList ask the hub again. The lock ends before the
            // signal, so a slot may wait for another thread that needs the lists.
            DeviceLock lock(m_deviceLock);
            deleteList(m_voteList);
            m_voteList.stale = true;
            deleteList(m_expressionList);
            m_expressionList.stale = true;
            deleteList(m_slateList);
            m_slateList.stale = true;
            m_penCount = 0;
            deleteList(m_penExpressionList);
            m_penExpressionList.stale = true;
            m_sessionState = 0;
        }
        emit hubReset(this);
        return;
    }

    if (BatteryLowResponse::isValidPacket(packet)) {
        const BatteryLowResponse battery(packet);
        if (m_batteryLowCallback)
            m_batteryLowCallback(this, battery.uid(), m_batteryLowUser);
        else
            emit batteryLow(this, battery.uid());
    }

    // The state and not the packet decides: one 12-byte 0x83 packet passes the single-byte, the
    // six-byte and the fragment test alike. 10 to 12 are the registrations of expressions, votes
    // and slates, 13 to 15 their namings, 19 and 22 the asynchronous sessions and 20 the naming by
    // end users. Removal (16) and a stop under way (23) have no case, so packets in those states
    // end here.
    switch (m_sessionState) {
    case SessionType_Multichoice:
    case SessionType_SortInOrder:
        if (SessionSortInOrderResponse::isValidPacket(packet))
            processSessionSortInOrderPacket(packet);
        break;
    case SessionType_YesNo:
    case SessionType_TrueFalse:
    case SessionType_Likert:
    case SessionType_Message:
        if (SessionByteResponse::isValidPacket(packet))
            processSessionBytePacket(packet);
        break;
    case SessionType_Numeric:
    case SessionType_Text:
        // Under the lock, so a stop cannot delete the collector meanwhile.
        if (SessionBufferCollector::isValidPacket(packet)) {
            DeviceLock lock(m_deviceLock);
            if (m_collector)
                m_collector->processPacket(packet);
        }
        break;
    case 10: {
        // A new device announces itself in the same form as a list reply. It is not added to the
        // cache; marking the lists stale makes the next request fetch it. Both lists are marked
        // because types 9 and 13 share this reply.
        const RegisteredExpressionResponse reply(packet);
        if (!reply.isValid())
            break;
        setStale(m_expressionList, true);
        setStale(m_penExpressionList, true);
        emit expressionDeviceRegistered(reply.name(), reply.uid(), Device::SubType(reply.subType()));
        break;
    }
    case 11: {
        const RegisteredVoteResponse reply(packet);
        if (!reply.isValid())
            break;
        setStale(m_voteList, true);
        emit voteDeviceRegistered(reply.name(), reply.uid());
        break;
    }
    case 12: {
        const RegisteredSlateResponse reply(packet);
        if (!reply.isValid())
            break;
        setStale(m_slateList, true);
        emit slateDeviceRegistered(reply.name(), reply.uid());
        break;
    }
    case 13: {
        // The lists stay unmarked here, since stopExpressionNamingSession reads them again itself.
        const RegisteredExpressionResponse reply(packet);
        if (!reply.isValid())
            break;
        if (m_expressionNamedCallback)
            m_expressionNamedCallback(this, reply.uid(), reply.name(), m_expressionNamedUser);
        else
            emit expressionDeviceNamed(reply.name(), reply.uid());
        break;
    }
    case 14: {
        const RegisteredVoteResponse reply(packet);
        if (!reply.isValid())
            break;
        if (m_voteNamedCallback)
            m_voteNamedCallback(this, reply.uid(), reply.name(), m_voteNamedUser);
        else
            emit voteDeviceNamed(reply.name(), reply.uid());
        break;
    }
    case 15: {
        const RegisteredSlateResponse reply(packet);
        if (reply.isValid())
            emit slateDeviceNamed(reply.name(), reply.uid());
        break;
    }
    case 19:
        if (AsyncResponse::isValidPacket(packet))
            postEnhancedPacket(EventType_AsyncPacket, packet);
        break;
    case 22:
        if (GenericAsyncResponse::isValidPacket(packet))
            postEnhancedPacket(EventType_GenericAsyncPacket, packet);
        break;
    case 20: {
        const RegisteredExpressionResponse reply(packet);
        if (!reply.isValid())
            break;
        // The uid comes from the address map and not from the reply. An address that is not in the
        // map is still reported, with uid 0, where question answers from such an address are
        // dropped.
        const quint32 uid = getDeviceId(reply.address());
        setStale(m_expressionList, true);
        setStale(m_penExpressionList, true);
        if (m_endUserNamingCallback)
            m_endUserNamingCallback(this, uid, m_questionNumber, reply.name(), m_sessionUserData);
        else
            emit endUserNamingSessionResponse(this, uid, m_questionNumber, reply.name());
        break;
    }
    default:
        break;
    }
}

bool TwoPointFourGHzHub::processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& pin)
{
    // uid and pin are written just for a valid packet; otherwise the caller's values stay.
    const TwoPointFourGHzPinNamingResponse reply(packet);
    if (!reply.isValid())
        return false;
    pin = reply.pin();
    uid = reply.uid();
    return true;
}

bool TwoPointFourGHzHub::startExpressionEnduserNamingSession(int questionNumber, CharacterType characterType,
                                                             int maxNameLength, bool flag,
                                                             EndUserNameCallback callback, void* user)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (questionNumber <= 0) {
        recordError(Error_BadQuestionId);
        return false;
    }
    if (!isValidMaxNameLength(maxNameLength))
        return false;
    // Checked after the parameters, so a bad question number or name length is reported even while
    // another session runs.
    if (m_sessionState != 0) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    m_endUserNamingCallback = callback;
    m_sessionUserData = user;
    const int sessionId = generateEntityId();
    // No OK is awaited, so true means that the command was sent. The caller's question number
    // stays on this side and comes back with each name; the hub gets the generated id instead.
    if (!send(HubCommand::startExpressionEnduserNamingSession(sessionId, characterType, maxNameLength, flag)))
        return false;
    m_questionNumber = questionNumber;
    m_sessionState = 20;
    return true;
}

bool TwoPointFourGHzHub::stopExpressionEndUserNamingSession()
{
    if (m_sessionState == 0)
        return true;
    if (m_sessionState != 20)
        return false;
    // Idle before the list is read: its replies have the form that state 20 takes for a newly
    // entered name. The state stays 0 even if the hub does not answer.
    m_sessionState = 0;
    OKResponse reply;
    const bool ok = sendAndReceive(HubCommand::stopExpressionEndUserNamingSession(), &reply, kLongReplyTimeoutMs);
    // The list is stale when a name came in during the session; without one there is nothing to
    // read again.
    if (isStale(m_expressionList))
        setStale(m_expressionList, !readExpressionList());
    return ok;
}

bool TwoPointFourGHzHub::setBacklight(quint8 first, quint8 second)
{
    // The first value must be 0 to 49; the second is passed on unchecked.
    if (first >= 50)
        return false;
    OKResponse reply;
    return sendAndReceive(HubCommand::setExpressionBacklight(first, second), &reply, m_replyTimeout);
}

quint32 TwoPointFourGHzHub::getDeviceId(quint32 address)
{
    DeviceLock lock(m_deviceLock);
    // Just the low 16 bits count: 0x10005 is looked up as 5. 0 means that no device is known at
    // the address, and the answer handlers drop a packet on it.
    return m_addressMap.value(quint16(address & 0xFFFF), 0);
}

bool TwoPointFourGHzHub::setHubBusyCallback(HubBusyCallback callback, void* user)
{
    // A null callback is refused, so one that was set can be replaced here but not removed. While
    // it is set, it takes the place of the hubBusy signal.
    if (!callback)
        return false;
    m_hubBusyCallback = callback;
    m_hubBusyUser = user;
    return true;
}

bool TwoPointFourGHzHub::setBatteryLowCallback(BatteryLowCallback callback, void* user)
{
    if (!callback)
        return false;
    m_batteryLowCallback = callback;
    m_batteryLowUser = user;
    return true;
}

// ---- hub name, information and the device lists ---------------------------

QString TwoPointFourGHzHub::name()
{
    // Both failures, no connection and no reply, end at the placeholder below, so the caller
    // cannot tell them apart from the text.
    if (!isConnected()) {
        recordError(Error_NotConnected);
    } else {
        NameAndFreeStoreResponse reply;
        if (sendAndReceive(HubCommand::getNameAndFreeStore(), &reply, m_replyTimeout))
            return reply.name();
    }
    //: The 'name' returned when the hub name cannot be read
    return tr("???");
}

// Empty, but stopRegistration calls it at the end of each expression registration.
void TwoPointFourGHzHub::asEndExpressionRegSession() {}

bool TwoPointFourGHzHub::getRegistrationInfo(InformationResponse* info)
{
    return sendAndReceive(HubCommand::getInformation(), info, m_replyTimeout);
}

bool TwoPointFourGHzHub::readExpressionList()
{
    QList<RegisteredExpressionResponse> replies;
    if (!sendAndReceiveList(HubCommand::getRegistrationList(9), &replies))
        return false;
    // The old list is replaced once the replies are complete; a failed exchange has already
    // returned and left it as it was. The devices are made anew even if nothing changed, so older
    // pointers to them are dead.
    DeviceLock lock(m_deviceLock);
    deleteList(m_expressionList);
    for (const RegisteredExpressionResponse& r : qAsConst(replies)) {
        m_expressionList.devices.append(
            new TwoPointFourGHzNuvraexpression(this, r.uid(), r.address(), r.name(), r.extendedSerialNumber()));
        m_addressMap.insert(r.address(), r.uid());
    }
    m_expressionList.stale = false;
    return true;
}

bool TwoPointFourGHzHub::readVoteList()
{
    {
        // Emptied before the exchange, so a failed read leaves no handsets behind, virtual ones
        // included.
        DeviceLock lock(m_deviceLock);
        deleteList(m_voteList);
    }
    QList<RegisteredVoteResponse> replies;
    if (!sendAndReceiveList(HubCommand::getRegistrationList(6), &replies))
        return false;
    {
        DeviceLock lock(m_deviceLock);
        // Emptied a second time because the lock was free during the exchange: another thread may
        // have filled the list meanwhile, and its entries would then appear twice.
        deleteList(m_voteList);
        for (const RegisteredVoteResponse& r : qAsConst(replies)) {
            m_voteList.devices.append(
                new TwoPointFourGHzNuvravote(this, r.uid(), r.address(), r.name(), r.extendedSerialNumber()));
            m_addressMap.insert(r.address(), r.uid());
        }
    }
    // Comes after the hub's handsets because it appends to the list that was just rebuilt.
    readVirtualVoteList();
    return true;
}

bool TwoPointFourGHzHub::readSlateList()
{
    {
        DeviceLock lock(m_deviceLock);
        deleteList(m_slateList);
    }
    QList<RegisteredSlateResponse> replies;
    if (!sendAndReceiveList(HubCommand::getRegistrationList(7), &replies))
        return false;
    DeviceLock lock(m_deviceLock);
    deleteList(m_slateList);
    for (const RegisteredSlateResponse& r : qAsConst(replies)) {
        m_slateList.devices.append(
            new TwoPointFourGHzNuvraSlate(this, r.uid(), r.address(), r.name(), r.extendedSerialNumber()));
        m_addressMap.insert(r.address(), r.uid());
    }
    return true;
}

// The hub never lists its pen expression devices.
bool TwoPointFourGHzHub::readPenExpressionList()
{
    // Reports success without touching the list, so readers see whatever is cached and the stale
    // flag gets cleared.
    return true;
}

// Lines "<uid in 8 hex digits>...#<name>" of the voting SDK's own handsets.
bool TwoPointFourGHzHub::readVirtualVoteList()
{
    QStringList lines;
    readVirtualVoteFile(lines);
    // The inverted option makes both groups lazy, so the serial ends at the first '#' that has
    // something before it, and the name runs to the end of the line. "0012ABCD99#Desk#2" gives
    // serial "0012ABCD99" and name "Desk#2".
    static const QRegularExpression pattern("(.+)#(.+)$", QRegularExpression::InvertedGreedinessOption);
    DeviceLock lock(m_deviceLock);
    for (const QString& line : qAsConst(lines)) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        const QString serial = match.captured(1);
        bool ok = false;
        // The first eight digits are the uid and its low half serves as the address: "0012ABCD99"
        // gives uid 0x0012ABCD and address 0xABCD. A line whose serial is not hexadecimal still
        // adds a handset, with uid and address 0, whose answers are dropped.
        quint32 uid = serial.left(8).toUInt(&ok, 16);
        if (!ok)
            uid = 0;
        const quint16 address = quint16(uid & 0xFFFF);
        m_voteList.devices.append(
            new TwoPointFourGHzNuvravote(this, uid, address, match.captured(2), serial.toLatin1()));
        m_addressMap.insert(address, uid);
    }
    return true;
}

int TwoPointFourGHzHub::nuvravoteCount()
{
    // getDeviceCount leaves n alone when it fails, so 0 means either no devices or no answer. The
    // four counts below work the same way.
    int n = 0;
    getDeviceCount(Device::TwoPointFourGHzNuvravoteType, &n);
    return n;
}

int TwoPointFourGHzHub::nuvraexpressionCount()
{
    int n = 0;
    getDeviceCount(Device::NuvraexpressionType, &n);
    return n;
}

int TwoPointFourGHzHub::nuvraSlateCount()
{
    int n = 0;
    getDeviceCount(Device::TwoPointFourGHzSlateType, &n);
    return n;
}

int TwoPointFourGHzHub::nuvraBoardCount()
{
    int n = 0;
    getDeviceCount(Device::TwoPointFourGHzBoardType, &n);
    return n;
}

int TwoPointFourGHzHub::penExpressionCount()
{
    int n = 0;
    getDeviceCount(Device::PenExpressionType, &n);
    return n;
}

bool TwoPointFourGHzHub::readNuvravoteList(QList<Device*>* list) const
{
    // No exchange with the hub: the cached devices are added to what the caller's list already
    // holds, stale or not. The other three methods with a list argument do the same.
    return appendCached(m_voteList, list);
}

bool TwoPointFourGHzHub::readNuvraexpressionList(QList<Device*>* list) const
{
    return appendCached(m_expressionList, list);
}

bool TwoPointFourGHzHub::readNuvraSlateList(QList<Device*>* list) const
{
    return appendCached(m_slateList, list);
}

bool TwoPointFourGHzHub::readPenExpressionList(QList<Device*>* list) const
{
    return appendCached(m_penExpressionList, list);
}

Device* TwoPointFourGHzHub::findExpressionDevice(quint32 uid) const
{
    return findIn(m_expressionList, uid);
}

Device* TwoPointFourGHzHub::findVoteDevice(quint32 uid) const
{
    return findIn(m_voteList, uid);
}

Device* TwoPointFourGHzHub::findSlateDevice(quint32 uid) const
{
    return findIn(m_slateList, uid);
}

Device* TwoPointFourGHzHub::findPenExpressionDevice(quint32 uid) const
{
    return findIn(m_penExpressionList, uid);
}

bool TwoPointFourGHzHub::updateExpressionList()
{
    // A fresh list answers true at once without asking the hub; a stale one gives the result of
    // the read.
    return !isStale(m_expressionList) || reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
}

bool TwoPointFourGHzHub::updateVoteList()
{
    return !isStale(m_voteList) || reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
}

bool TwoPointFourGHzHub::updateSlateList()
{
    return !isStale(m_slateList) || reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
}

bool TwoPointFourGHzHub::updatePenExpressionList()
{
    return !isStale(m_penExpressionList) ||
           reRead(m_penExpressionList, static_cast<bool (TwoPointFourGHzHub::*)()>(
                                           &TwoPointFourGHzHub::readPenExpressionList));
}

void TwoPointFourGHzHub::deleteVoteList()
{
    DeviceLock lock(m_deviceLock);
    // The stale flag is left as it is, so deleting a fresh list does not by itself make
    // getDeviceList ask the hub again.
    deleteList(m_voteList);
}

void TwoPointFourGHzHub::deleteExpressionList()
{
    DeviceLock lock(m_deviceLock);
    deleteList(m_expressionList);
}

void TwoPointFourGHzHub::deleteSlateList()
{
    DeviceLock lock(m_deviceLock);
    deleteList(m_slateList);
}

void TwoPointFourGHzHub::deletePenExpressionList()
{
    DeviceLock lock(m_deviceLock);
    deleteList(m_penExpressionList);
}

void TwoPointFourGHzHub::deleteDeviceLists()
{
    DeviceLock lock(m_deviceLock);
    deleteList(m_voteList);
    deleteList(m_expressionList);
    deleteList(m_slateList);
    deleteList(m_penExpressionList);
}

int TwoPointFourGHzHub::productIdOf(Device::Type type)
{
    // These are the numbers that the list replies carry in their device type byte, so the table
    // and the isValidPacket tests of the reply classes must agree. Types without an entry of their
    // own ask for 1.
    switch (type) {
    case Device::TwoPointFourGHzSlateType: return 7;
    case Device::TwoPointFourGHzNuvravoteType: return 6;
    case Device::NuvraexpressionType: return 9;
    case Device::TwoPointFourGHzBoardType: return 8;
    case Device::PenExpressionType: return 13;
    default: return 1;
    }
}

bool TwoPointFourGHzHub::getAddress(quint32 uid, quint32& address)
{
    DeviceLock lock(m_deviceLock);
    // The map runs from address to uid, so the way back is a search. For an unknown uid, address
    // keeps the caller's value.
    for (auto it = m_addressMap.constBegin(); it != m_addressMap.constEnd(); ++it) {
        if (it.value() == uid) {
            address = it.key();
            return true;
        }
    }
    return false;
}

bool TwoPointFourGHzHub::canStartSession()
{
    // Looks at this object's own state and neither asks the hub nor checks the connection; isBusy
    // does the fuller test.
    return m_sessionState == 0;
}

// Four results: 0 idle, 1 busy, 2 not connected, 3 no answer. The hub's own code is turned round
// on the way: hubState 1 becomes 0 and any other value becomes 1.
int TwoPointFourGHzHub::state()
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return 2;
    }
    InformationResponse info;
    if (!sendAndReceive(HubCommand::getInformation(), &info, m_replyTimeout))
        return 3;
    return info.hubState() == 1 ? 0 : 1;
}

bool TwoPointFourGHzHub::readPenCount()
{
    // Reset first, so a failed exchange leaves 0. One listed board gives 2 pens, and so do three.
    m_penCount = 0;
    QList<RegisteredBoardResponse> boards;
    if (!sendAndReceiveList(HubCommand::getRegistrationList(8), &boards))
        return false;
    if (!boards.isEmpty())
        m_penCount = 2;
    return true;
}

// Seeded with the time of day in whole seconds; the counter keeps ids of
// one second apart.
int TwoPointFourGHzHub::generateEntityId()
{
    const QTime now = QTime::currentTime();
    // Two calls within one second get the same seed and so the same random byte; the counter tells
    // them apart. With byte 250 and counter 7 then 8, the ids are 257 % 256 = 1 and then 2.
    QRandomGenerator random(quint32(now.hour() * 3600000 + now.minute() * 60000 + now.second() * 1000));
    const int id = (int(random.generate() & 0xFF) + m_questionCounter) % 256;
    ++m_questionCounter;
    return id;
}

// ---- question sessions -------------------------------------------------------

// Connection, question number, the kind's own checks and then the busy
// check, each recording its error before anything is sent.
bool TwoPointFourGHzHub::checkSessionStart(int questionNumber, const std::function<bool()>& kindChecks)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (questionNumber <= 0) {
        recordError(Error_BadQuestionId);
        return false;
    }
    // Null means that the kind has no limits of its own, as for yes/no. These checks run before
    // the busy test, so a bad argument is reported even while a session runs.
    if (kindChecks && !kindChecks())
        return false;
    if (m_sessionState != 0) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    return true;
}

bool TwoPointFourGHzHub::checkChoice(int options, int responses)
{
    // Each number is checked against its own range first, then against the other: 4 responses to 4
    // options pass, 4 responses to 3 options do not.
    if (!isValidNumberOfOptions(options) || !isValidNumberOfResponses(responses))
        return false;
    if (options < responses) {
        recordError(Error_NumOfResponsesExceedsNumOfOptions);
        return false;
    }
    return true;
}

bool TwoPointFourGHzHub::checkSessionText(const QString& text)
{
    if (HubCommand::isTooLongForSessionCommand(text)) {
        recordError(Error_StringTooLong);
        return false;
    }
    return true;
}

bool TwoPointFourGHzHub::sendSessionStart(const QByteArray& command, int sessionState, int questionNumber)
{
    if (!send(command)) {
        recordError(Error_CommsFailure);
        return false;
    }
    // Set after the command went out, so a failed send leaves the hub idle and ready for another
    // start.
    m_questionNumber = questionNumber;
    m_sessionState = sessionState;
    return true;
}

// Each kind uses its own part of the arguments: choice, numeric, text and order answers take text;
// yes/no, true/false and Likert take value; text sessions alone pass on valid; a message answer
// needs just the uid. A callback, if set, replaces the signal.
void TwoPointFourGHzHub::reportSessionAnswer(int state, quint32 uid, const QString& text, int value, bool valid)
{
    const int q = m_questionNumber;
    void* user = m_sessionUserData;
    switch (state) {
    case SessionType_Multichoice:
        if (m_multichoiceCallback)
            m_multichoiceCallback(this, uid, q, text, user);
        else
            emit multichoiceSessionResponse(this, uid, q, text);
        break;
    case SessionType_YesNo:
        if (m_yesNoCallback)
            m_yesNoCallback(this, uid, q, YesNoResponse(value), user);
        else
            emit yesNoSessionResponse(this, uid, q, YesNoResponse(value));
        break;
    case SessionType_TrueFalse:
        if (m_trueFalseCallback)
            m_trueFalseCallback(this, uid, q, TrueFalseResponse(value), user);
        else
            emit trueFalseSessionResponse(this, uid, q, TrueFalseResponse(value));
        break;
    case SessionType_Likert:
        if (m_likertCallback)
            m_likertCallback(this, uid, q, value, user);
        else
            emit likertSessionResponse(this, uid, q, value);
        break;
    case SessionType_Numeric:
        if (m_numericCallback)
            m_numericCallback(this, uid, q, text, user);
        else
            emit numericSessionResponse(this, uid, q, text);
        break;
    case SessionType_Text:
        if (m_textCallback)
            m_textCallback(this, uid, q, text, user, valid);
        else
            emit textSessionResponse(this, uid, q, text, valid);
        break;
    case SessionType_SortInOrder:
        if (m_sortInOrderCallback)
            m_sortInOrderCallback(this, uid, q, text, user);
        else
            emit sortInOrderSessionResponse(this, uid, q, text);
        break;
    case SessionType_Message:
        if (m_messageReadCallback)
            m_messageReadCallback(this, uid, q, user);
        else
            emit messageSessionResponse(this, uid, q);
        break;
    default:
        break;
    }
}

void TwoPointFourGHzHub::ensureCollector()
{
    // Made on the thread that starts the session, and its timers need that thread's event loop. It
    // has to exist before the start command goes out, because processPacket drops fragments while
    // there is no collector.
    DeviceLock lock(m_deviceLock);
    if (!m_collector)
        m_collector = new SessionBufferCollector(this, &TwoPointFourGHzHub::handleBufferCollectionCompleted);
}

bool TwoPointFourGHzHub::startMultichoiceSession(int questionNumber, int options, int responses,
                                                 DisplayOption display, TimeUnit unit, int time,
                                                 TextResponseCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, [&] { return checkChoice(options, responses); }))
        return false;
    // m_sessionUserData is a single slot shared by the session kinds. That works because
    // checkSessionStart lets no second session begin.
    m_multichoiceCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    const QByteArray command =
        HubCommand::startSynchronousMultichoiceSession(id, options, responses, display, unit, time);
    // Kept for processSessionSortInOrderPacket: the devices send letters, which are turned into
    // the characters the user saw.
    m_multichoiceDisplayOption = display;
    return sendSessionStart(command, SessionType_Multichoice, questionNumber);
}

bool TwoPointFourGHzHub::startYesNoSession(int questionNumber, bool flag, TimeUnit unit, int time,
                                           YesNoCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, nullptr))
        return false;
    m_yesNoCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(HubCommand::startSynchronousYesNoSession(id, flag, unit, time), SessionType_YesNo,
                            questionNumber);
}

bool TwoPointFourGHzHub::startTrueFalseSession(int questionNumber, bool flag, TimeUnit unit, int time,
                                               TrueFalseCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, nullptr))
        return false;
    m_trueFalseCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(HubCommand::startSynchronousTrueFalseSession(id, flag, unit, time),
                            SessionType_TrueFalse, questionNumber);
}

bool TwoPointFourGHzHub::startLikertSession(int questionNumber, int scale, TimeUnit unit, int time,
                                            LikertCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, [&] { return isValidLikertScaleValue(scale); }))
        return false;
    m_likertCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(HubCommand::startSynchronousLikertSession(id, scale, unit, time), SessionType_Likert,
                            questionNumber);
}

bool TwoPointFourGHzHub::startNumericSession(int questionNumber, const QString& text, int maxResponseSize,
                                             TimeUnit unit, int time, TextResponseCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber,
                           [&] { return isValidMaxResponseSize(maxResponseSize) && checkSessionText(text); }))
        return false;
    // Comes after the checks, so a refused start makes no collector.
    ensureCollector();
    m_numericCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(HubCommand::startSynchronousNumericSession(id, text, maxResponseSize, unit, time),
                            SessionType_Numeric, questionNumber);
}

// The question's MathML goes to the devices as their LaTeX in brackets.
bool TwoPointFourGHzHub::startTextSession(int questionNumber, const QString& text, int maxResponseSize,
                                          TimeUnit unit, int time, bool mathFlag, TextSessionCallback callback,
                                          void* user)
{
    QString translated;
    // Translation is one of the checks, so an equation that cannot be translated is reported
    // before anything is sent or changed. The length test uses the translated text, since that is
    // what the command carries.
    const auto checks = [&] {
        if (!isValidMaxResponseSize(maxResponseSize))
            return false;
        if (mathSystem()->translateTextMathmlToLatex(text, translated, true, true) != 0) {
            recordError(Error_InvalidMMLEquation);
            return false;
        }
        return checkSessionText(translated);
    };
    if (!checkSessionStart(questionNumber, checks))
        return false;
    ensureCollector();
    m_textCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    // Read again when answers arrive: with the flag set they are turned back from LaTeX into
    // MathML.
    m_mathFlag = mathFlag;
    return sendSessionStart(
        HubCommand::startSynchronousTextSession(id, translated, maxResponseSize, unit, time, mathFlag),
        SessionType_Text, questionNumber);
}

bool TwoPointFourGHzHub::startSortInOrderSession(int questionNumber, int options, int responses,
                                                 DisplayOption display, TimeUnit unit, int time,
                                                 TextResponseCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, [&] { return checkChoice(options, responses); }))
        return false;
    // The display option is not kept here, as it is for multiple choice, because order answers are
    // reported as the devices sent them.
    m_sortInOrderCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(
        HubCommand::startSynchronousSortInOrderSession(id, options, responses, display, unit, time),
        SessionType_SortInOrder, questionNumber);
}

bool TwoPointFourGHzHub::startMessageSession(int questionNumber, const QString& text, TimeUnit unit, int time,
                                             MessageReadCallback callback, void* user)
{
    if (!checkSessionStart(questionNumber, [&] { return checkSessionText(text); }))
        return false;
    m_messageReadCallback = callback;
    m_sessionUserData = user;
    const int id = generateEntityId();
    return sendSessionStart(HubCommand::startSynchronousMessageSession(id, text, unit, time), SessionType_Message,
                            questionNumber);
}

// State 23 while ":VE" is exchanged, so no answer is dispatched meanwhile.
// The collector and the voting session go only once the hub answered: an
// unanswered stop leaves the session as it was, ready to be stopped again.
bool TwoPointFourGHzHub::stopSession()
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    const int previous = m_sessionState;
    // Nothing to stop counts as success, so a repeated stop does no harm.
    if (previous == 0)
        return true;
    m_sessionState = 23;
    const bool answered = exchangeStop(HubCommand::stopSession());
    // Told to stop whether or not the hub answered.
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->stop(this);
    if (!answered) {
        m_sessionState = previous;
        recordError(Error_CommsFailure);
        return false;
    }
    {
        DeviceLock lock(m_deviceLock);
        if ((previous == SessionType_Numeric || previous == SessionType_Text) && m_collector) {
            // deleteLater leaves the deletion to the collector's own thread, where its timers can
            // be killed. The lock keeps processPacket from using the pointer while it is cleared.
            m_collector->deleteLater();
            m_collector = nullptr;
        }
        if (previous == 9) {
            delete m_votingSession;
            m_votingSession = nullptr;
        }
    }
    // Packets still queued for the ended session are removed before the state returns to 0.
    if (previous == 22 || previous == 19)
        endEnhancedSession(previous == 22 ? EventType_GenericAsyncPacket : EventType_AsyncPacket);
    m_sessionState = 0;
    return true;
}

bool TwoPointFourGHzHub::resetHubSession()
{
    // Sends the stop command although no session is known here. A known session is refused because
    // stopSession has to clean up after it.
    if (m_sessionState != 0)
        return false;
    const bool answered = exchangeStop(HubCommand::stopSession());
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->stop(this);
    if (!answered) {
        recordError(Error_CommsFailure);
        return false;
    }
    return true;
}

int TwoPointFourGHzHub::getHubState()
{
    InformationResponse info;
    // Gives the hub's own code, not the 0 to 3 of state(); here 0 also stands for no answer.
    if (!getRegistrationInfo(&info))
        return 0;
    return info.hubState();
}

Hub::YesNoResponse TwoPointFourGHzHub::translateToYesNoResponse(int key)
{
    // Devices answer with the key letter: 'A' is yes, 'B' is no, and anything else is reported as
    // other instead of being dropped.
    return key == 'A' ? YesNoResponse_Yes : key == 'B' ? YesNoResponse_No : YesNoResponse_Other;
}

Hub::TrueFalseResponse TwoPointFourGHzHub::translateToTrueFalseResponse(int key)
{
    return key == 'A' ? TrueFalseResponse_True : key == 'B' ? TrueFalseResponse_False : TrueFalseResponse_Other;
}

void TwoPointFourGHzHub::translateToNumericResponse(QString& answer)
{
    // 'A' to 'F' become '1' to '6', so "ACF" becomes "136"; other characters stay.
    for (QChar& c : answer)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            c = QChar(ushort('1' + (c.unicode() - 'A')));
}

void TwoPointFourGHzHub::processSessionBytePacket(const QByteArray& packet)
{
    const SessionByteResponse reply(packet);
    // The packet carries just an address. Without a device for it in the map there is nobody to
    // credit the answer to, and it is dropped.
    const quint32 uid = getDeviceId(reply.address());
    if (uid == 0)
        return;
    const int answer = reply.answer();
    const int state = m_sessionState;
    // Likert and message sessions pass the byte on unchanged; the other two translate the key
    // letter first.
    int value = answer;
    if (state == SessionType_YesNo)
        value = translateToYesNoResponse(answer);
    else if (state == SessionType_TrueFalse)
        value = translateToTrueFalseResponse(answer);
    else if (state != SessionType_Likert && state != SessionType_Message)
        return;   // the other kinds answer in other packets
    reportSessionAnswer(state, uid, QString(), value, true);
}

void TwoPointFourGHzHub::processSessionSortInOrderPacket(const QByteArray& packet)
{
    const SessionSortInOrderResponse reply(packet);
    const quint32 uid = getDeviceId(reply.address());
    if (uid == 0)
        return;
    const QByteArray bytes = reply.answerBytes();
    if (m_sessionState == SessionType_Multichoice) {
        // Filler bytes 0 and 255 are left out wherever they stand. 'B', 'D' and four zeros give
        // "BD", shown as "24" with digits, "bd" with lower case and unchanged with upper case.
        QString answer;
        for (char b : bytes)
            if (quint8(b) != 0 && quint8(b) != 255)
                answer += QChar(ushort(quint8(b)));
        if (m_multichoiceDisplayOption == DisplayOption_Digits)
            translateToNumericResponse(answer);
        else if (m_multichoiceDisplayOption == DisplayOption_LowerCase)
            answer = answer.toLower();
        reportSessionAnswer(SessionType_Multichoice, uid, answer, 0, true);
    } else if (m_sessionState == SessionType_SortInOrder) {
        // Here the answer is cut at the first zero instead of having its fillers picked out: 'C',
        // 'A', 'B', 0 gives "CAB". Six bytes without a zero are taken whole.
        const int end = bytes.indexOf('\0');
        reportSessionAnswer(SessionType_SortInOrder, uid, QString::fromLatin1(end < 0 ? bytes : bytes.left(end)), 0,
                            true);
    }
}

// Called by the collector, on the packet thread or its own, without its lock.
void TwoPointFourGHzHub::handleBufferCollectionCompleted(quint16 address, quint8, QString answer, bool complete)
{
    // An answer cut short by the time-out is recorded as an error but still reported below with
    // the text that did arrive.
    if (!complete)
        recordError(Error_InCompleteAnswer);
    const quint32 uid = getDeviceId(address);
    if (uid == 0)
        return;
    // The state is looked at again because a timer can run out after the session ended or while
    // its stop is under way; such an answer is dropped.
    if (m_sessionState == SessionType_Text) {
        QString text = answer;
        bool valid = true;
        if (m_mathFlag) {
            QString mathml;
            if (mathSystem()->translateTextLatexToMathml(answer, mathml, true) == 0) {
                text = mathml;
            } else {
                // An answer that cannot be translated is not lost: the caller gets the LaTeX as
                // received, marked invalid.
                recordError(Error_InvalidEquationAnswer);
                valid = false;
            }
        }
        reportSessionAnswer(SessionType_Text, uid, text, 0, valid);
    } else if (m_sessionState == SessionType_Numeric) {
        reportSessionAnswer(SessionType_Numeric, uid, answer, 0, true);
    }
}

// ---- asynchronous channel ----------------------------------------------------------

void TwoPointFourGHzHub::postEnhancedPacket(EventType type, const QByteArray& packet)
{
    // The event carries a bare pointer to the session handler, so events must be removed before
    // the handler goes. Without a system the packet is dropped.
    if (m_system)
        m_system->asPostEvent(NuvraSystem::AsEvent{type, packet, m_sessionHandler});
}

void TwoPointFourGHzHub::endEnhancedSession(EventType type)
{
    // Queued packets go first; one handled after the reset would bring the old session's data into
    // the fresh handler.
    if (m_system)
        m_system->removeEvents(type, m_sessionHandler);
    m_sessionHandler->reset();
}

EnhancedQuestionSession* TwoPointFourGHzHub::enhancedQuestionSession()
{
    // Made on first use and owned by the hub, so callers must not delete it. The lock keeps two
    // threads from making one each.
    DeviceLock lock(m_deviceLock);
    if (!m_enhancedQuestionSession)
        m_enhancedQuestionSession = new EnhancedQuestionSession(this);
    return m_enhancedQuestionSession;
}

EnhancedGenericSession* TwoPointFourGHzHub::getEnhancedGenericSession()
{
    DeviceLock lock(m_deviceLock);
    if (!m_enhancedGenericSession)
        m_enhancedGenericSession = new EnhancedGenericSession(this);
    return m_enhancedGenericSession;
}

bool TwoPointFourGHzHub::startEnhanced(const QByteArray& command, int sessionState, int version)
{
    OKResponse reply;
    // Unlike sendSessionStart, this waits for the hub's OK, so a refused or unanswered start
    // leaves the state at 0.
    if (!sendAndReceive(command, &reply, m_replyTimeout)) {
        recordError(Error_CommsFailure);
        return false;
    }
    m_sessionState = sessionState;
    m_sessionHandler->setSessionVersion(EnhancedSessionHandler::EnhancedVersion(version));
    return true;
}

bool TwoPointFourGHzHub::startAsyncSession(AsyncGetMessageCallback getMessage, AsyncResponseCallback response,
                                           void* user)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (m_sessionState != 0) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    m_getMessageCallback = getMessage;
    m_messageCallback = response;
    m_sessionUserData = user;
    {
        DeviceLock lock(m_deviceLock);
        // Readiness does not carry over: in the new session a device counts as ready once it has
        // asked for a message again.
        m_readyList.clear();
    }
    return startEnhanced(HubCommand::startAsyncSession(), 19, EnhancedSessionHandler::EnhancedVersion_1);
}

bool TwoPointFourGHzHub::startEnhancedGenericSession(AsyncResponseCallback response, void* user)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (m_sessionState != 0) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    m_messageCallback = response;
    m_sessionUserData = user;
    return startEnhanced(HubCommand::startEnhancedGenericSession(isVirtual()), 22,
                         EnhancedSessionHandler::EnhancedVersion_2);
}

bool TwoPointFourGHzHub::sendEnhanced(int sessionState, quint32 uid, const QByteArray& message)
{
    // Each of the two asynchronous kinds sends just in its own session: asyncSendMsg needs state
    // 19, sendGenericAsyncMessage needs 22.
    if (m_sessionState != sessionState) {
        recordError(Error_InvalidSessionForRequest);
        return false;
    }
    quint32 address = 0;
    // Callers name a device by uid, but the hub needs its address, so the device must be in a list
    // that was read; otherwise the uid is an invalid parameter.
    if (!getAddress(uid, address)) {
        recordError(Error_InvalidParameter);
        return false;
    }
    return m_sessionHandler->sendAsyncMessage(address, message);
}

bool TwoPointFourGHzHub::asyncSendMsg(quint32 uid, const QByteArray& message)
{
    return sendEnhanced(19, uid, message);
}

bool TwoPointFourGHzHub::sendGenericAsyncMessage(quint32 uid, const QByteArray& message)
{
    return sendEnhanced(22, uid, message);
}

void TwoPointFourGHzHub::setApplicationFileList(const QList<ApplicationFileInfo>& files)
{
    m_sessionHandler->setApplicationFileList(files);
}

bool TwoPointFourGHzHub::asyncIsReadyToReceive(quint32 uid)
{
    DeviceLock lock(m_deviceLock);
    return m_readyList.contains(uid);
}

// A response from an address that maps to no device is dropped.
void TwoPointFourGHzHub::doAsyncResponseCallback(const QByteArray& message, quint32 address)
{
    const quint32 uid = getDeviceId(address);
    if (uid == 0)
        return;
    if (m_messageCallback)
        m_messageCallback(this, uid, message, m_sessionUserData, true);
    else
        emit asyncReceiveMsg(this, uid, message, true);
}

bool TwoPointFourGHzHub::doSendAndReceive(const QByteArray& command)
{
    OKResponse reply;
    if (!sendAndReceive(command, &reply, m_replyTimeout)) {
        recordError(Error_CommsFailure);
        return false;
    }
    return true;
}

void TwoPointFourGHzHub::processAsyncGetMessageRequest(quint32 address, const QByteArray& data)
{
    const quint32 uid = getDeviceId(address);
    if (uid == 0)
        return;
    // Called without the lock, since the user's code may call back into the hub.
    if (m_getMessageCallback)
        m_getMessageCallback(this, uid, data, m_sessionUserData);
    else
        emit asyncGetMsg(this, uid, data);
    DeviceLock lock(m_deviceLock);
    // Added after the callback, so at a device's first request asyncIsReadyToReceive still says
    // false inside the callback. The test keeps a device that asks repeatedly in the list once.
    if (!m_readyList.contains(uid))
        m_readyList.append(uid);
}

NuvraSystem* TwoPointFourGHzHub::mathSystem() const
{
    // Translating equations needs a system object even for a hub that was made without one.
    return m_system ? m_system : NuvraSystem::instance();
}

// ---- list helpers ---------------------------------------------------------------

void TwoPointFourGHzHub::deleteList(DeviceList& list)
{
    DeviceLock lock(m_deviceLock);
    // The addresses are removed while the devices still exist, since they are read from them. From
    // here on packets from these devices map to uid 0.
    for (Device* device : qAsConst(list.devices))
        m_addressMap.remove(device->address());
    while (!list.devices.isEmpty())
        delete list.devices.takeFirst();
}

Device* TwoPointFourGHzHub::findIn(const DeviceList& list, quint32 uid) const
{
    // The pointer is good just as long as the list is not read again. Callers that use the device
    // hold the lock around both the search and the use.
    DeviceLock lock(m_deviceLock);
    for (Device* device : list.devices)
        if (device->uid() == uid)
            return device;
    return nullptr;
}

bool TwoPointFourGHzHub::appendCached(const DeviceList& list, QList<Device*>* out) const
{
    DeviceLock lock(m_deviceLock);
    if (out)
        out->append(list.devices);
    return true;
}

void TwoPointFourGHzHub::setStale(DeviceList& list, bool stale)
{
    DeviceLock lock(m_deviceLock);
    list.stale = stale;
}

bool TwoPointFourGHzHub::isStale(const DeviceList& list) const
{
    DeviceLock lock(m_deviceLock);
    return list.stale;
}

bool TwoPointFourGHzHub::reRead(DeviceList& list, bool (TwoPointFourGHzHub::*read)())
{
    // Marked stale for the length of the exchange, so a getDeviceList call meanwhile does not take
    // the half-read list for a current one. Afterwards the result decides.
    setStale(list, true);
    const bool ok = (this->*read)();
    setStale(list, !ok);
    return ok;
}

// ---- registration ---------------------------------------------------------------

bool TwoPointFourGHzHub::isBusy()
{
    // A local session answers without asking the hub. Otherwise any result of state() but 0
    // refuses, so a disconnected or silent hub counts as busy too.
    return m_sessionState != 0 || state() != 0;
}

// A code of fewer than three letters starts nothing and sends nothing.
bool TwoPointFourGHzHub::startRegistration(const QByteArray& command, const RegistrationCode& code, int newState)
{
    if (!code.isValid()) {
        recordError(Error_InvalidParameter);
        return false;
    }
    if (isBusy())
        return false;
    const bool ok = send(command);
    // isBusy has just shown the state to be 0, so a failed send leaves it where it was.
    m_sessionState = ok ? newState : 0;
    // Just handset registration (11) is passed on to the Varrow() interface, with the same command
    // bytes the hub got.
    if (ok && newState == 11)
        if (VarrowSDKInterface* varrow = Varrow())
            varrow->startRegistration(this, command.constData());
    return ok;
}

bool TwoPointFourGHzHub::startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                            RegistrationCode code)
{
    return startRegistration(HubCommand::startExpressionRegistrationSession(count, option1, option2, code), code,
                             10);
}

bool TwoPointFourGHzHub::startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                  RegistrationCode code, CharacterType characterType,
                                                                  bool flag, quint8 maxNameLength)
{
    // Shares state 10 with the registration without names, so stopExpressionRegistrationSession
    // ends both.
    return startRegistration(HubCommand::startNamingExpressionRegistrationSession(
                                 count, option1, option2, code, characterType, flag, maxNameLength),
                             code, 10);
}

bool TwoPointFourGHzHub::startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                      RegistrationCode code)
{
    return startRegistration(HubCommand::startVoteRegistrationSession(count, option1, option2, code), code, 11);
}

bool TwoPointFourGHzHub::startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                       RegistrationCode code)
{
    return startRegistration(HubCommand::startSlateRegistrationSession(count, option1, option2, code), code, 12);
}

bool TwoPointFourGHzHub::exchangeStop(const QByteArray& command)
{
    // Uses the long time limit instead of m_replyTimeout, as the clearing commands do.
    OKResponse reply;
    return sendAndReceive(command, &reply, kLongReplyTimeoutMs);
}

// The lists of the session's kind are read again once the hub answered.
bool TwoPointFourGHzHub::stopRegistration(int sessionState)
{
    if (m_sessionState == 0)
        return true;
    // Another kind of session is left running: each stop method ends just its own.
    if (m_sessionState != sessionState)
        return false;
    const bool ok = exchangeStop(HubCommand::stopSession());
    // Idle before the lists are read, so their replies are not taken for
    // announcements of the session.
    if (ok)
        m_sessionState = 0;
    if (ok) {
        if (sessionState == 10) {
            reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
            reRead(m_penExpressionList,
                   static_cast<bool (TwoPointFourGHzHub::*)()>(&TwoPointFourGHzHub::readPenExpressionList));
        } else if (sessionState == 11) {
            if (VarrowSDKInterface* varrow = Varrow())
                varrow->stop(this);
            reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
        } else {
            reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
        }
    }
    if (sessionState == 10)
        asEndExpressionRegSession();
    // Reached without an answer too, so the session ends here even if the hub stayed silent, where
    // stopSession would go back to the old state. In that case the lists are not read again.
    m_sessionState = 0;
    return ok;
}

bool TwoPointFourGHzHub::stopExpressionRegistrationSession()
{
    return stopRegistration(10);
}

bool TwoPointFourGHzHub::stopVoteRegistrationSession()
{
    return stopRegistration(11);
}

bool TwoPointFourGHzHub::stopSlateRegistrationSession()
{
    return stopRegistration(12);
}

// ---- removal ---------------------------------------------------------------------

// The device stays cached until its list is read again; its address no
// longer maps to it, so its answers are dropped.
bool TwoPointFourGHzHub::removeDevice(DeviceList& list, quint32 uid)
{
    QByteArray serial;
    quint16 address = 0;
    {
        // Serial and address are copied under the lock because another thread may delete the
        // device once it is released. isBusy and send come afterwards, since they talk to the hub.
        DeviceLock lock(m_deviceLock);
        Device* device = findIn(list, uid);
        if (!device)
            return false;
        serial = serialOf(device);
        address = device->address();
    }
    if (isBusy())
        return false;
    const bool ok = send(HubCommand::removeDevice(serial));
    m_sessionState = ok ? 16 : 0;
    if (!ok)
        return false;
    {
        DeviceLock lock(m_deviceLock);
        m_addressMap.remove(address);
    }
    // The address of the list tells which kind of device it is; just handsets are passed on to the
    // Varrow() interface.
    if (&list == &m_voteList)
        if (VarrowSDKInterface* varrow = Varrow())
            varrow->remove(this, serial);
    return true;
}

bool TwoPointFourGHzHub::removeNuvraexpression(quint32 uid)
{
    return removeDevice(m_expressionList, uid);
}

bool TwoPointFourGHzHub::removeNuvravote(quint32 uid)
{
    return removeDevice(m_voteList, uid);
}

bool TwoPointFourGHzHub::removeNuvraslate(quint32 uid)
{
    return removeDevice(m_slateList, uid);
}

bool TwoPointFourGHzHub::removePenExpression(quint32 uid)
{
    return removeDevice(m_penExpressionList, uid);
}

bool TwoPointFourGHzHub::stopRemoval()
{
    if (m_sessionState == 0)
        return true;
    if (m_sessionState != 16)
        return false;
    // State 16 does not say which kind of device was removed, so any of the three stop methods
    // below ends the removal. The caller has to pick the one that reads the right list again, or
    // the removed device stays cached.
    const bool ok = exchangeStop(HubCommand::stopSession());
    m_sessionState = 0;
    return ok;
}

bool TwoPointFourGHzHub::stopRemoveExpressionDeviceSession()
{
    // Saved because stopRemoval resets the state, and it also answers true when nothing was
    // running. The lists are read again just after a real removal.
    const int before = m_sessionState;
    const bool ok = stopRemoval();
    if (ok && before == 16) {
        reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
        reRead(m_penExpressionList,
               static_cast<bool (TwoPointFourGHzHub::*)()>(&TwoPointFourGHzHub::readPenExpressionList));
    }
    return ok;
}

bool TwoPointFourGHzHub::stopRemoveVoteDeviceSession()
{
    const int before = m_sessionState;
    const bool ok = stopRemoval();
    if (ok && before == 16)
        reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
    return ok;
}

bool TwoPointFourGHzHub::stopRemoveSlateDeviceSession()
{
    const int before = m_sessionState;
    const bool ok = stopRemoval();
    if (ok && before == 16)
        reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
    return ok;
}

// ---- clearing ---------------------------------------------------------------------

bool TwoPointFourGHzHub::clear(const QByteArray& command, OKResponse* reply)
{
    // While set, processPacket ignores the hub's reset report, which would otherwise empty the
    // lists and end the session during the clear. On success it stays set, so each caller must
    // reset it when its lists are read.
    m_clearing = true;
    const bool ok = sendAndReceive(command, reply, kLongReplyTimeoutMs);
    if (!ok)
        m_clearing = false;
    return ok;
}

bool TwoPointFourGHzHub::clearHub(OKResponse* reply)
{
    if (!clear(HubCommand::clearHub(), reply))
        return false;
    // The temporary command lives to the end of the statement, so its constData() is good for the
    // length of this call.
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->command(HubCommand::clearHub().constData());
    reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
    reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
    reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
    reRead(m_penExpressionList,
           static_cast<bool (TwoPointFourGHzHub::*)()>(&TwoPointFourGHzHub::readPenExpressionList));
    // Reset after the last list is read, so a late reset report cannot delete what was just read.
    m_clearing = false;
    return true;
}

bool TwoPointFourGHzHub::clearHubOfVotes(OKResponse* reply)
{
    if (!clear(HubCommand::clearHubOfVotes(), reply))
        return false;
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->command(HubCommand::clearHubOfVotes().constData());
    reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
    m_clearing = false;
    return true;
}

bool TwoPointFourGHzHub::clearHubOfSlates(OKResponse* reply)
{
    if (!clear(HubCommand::clearHubOfSlates(), reply))
        return false;
    reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
    m_clearing = false;
    return true;
}

bool TwoPointFourGHzHub::clearHubOfBoards(OKResponse* reply)
{
    if (!clear(HubCommand::clearHubOfBoards(), reply))
        return false;
    // Boards have no cached list, so there is nothing to read again before the flag is reset.
    m_clearing = false;
    return true;
}

bool TwoPointFourGHzHub::clearHubOfExpressions(OKResponse* reply)
{
    if (!clear(HubCommand::clearHubOfExpressions(), reply))
        return false;
    reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
    m_clearing = false;
    return true;
}

bool TwoPointFourGHzHub::clearHubOfPenExpressions(OKResponse* reply)
{
    if (!clear(HubCommand::clearHubOfPenExpressions(), reply))
        return false;
    reRead(m_penExpressionList,
           static_cast<bool (TwoPointFourGHzHub::*)()>(&TwoPointFourGHzHub::readPenExpressionList));
    m_clearing = false;
    return true;
}

// ---- naming ------------------------------------------------------------------------

bool TwoPointFourGHzHub::startExpressionNamingSession()
{
    if (m_sessionState != 0)
        return false;
    // Set before the exchange, so a name that arrives ahead of the OK is already reported. It
    // stays 13 even if no OK comes, so the session still has to be stopped.
    m_sessionState = 13;
    OKResponse reply;
    return sendAndReceive(HubCommand::startExpressionNamingSession(), &reply, m_replyTimeout);
}

bool TwoPointFourGHzHub::nameExpression(quint32 uid, const QString& name, ExpressionNameReceivedResponse* reply)
{
    // Works both inside a naming session and without one, and leaves the state as it is.
    if (m_sessionState != 0 && m_sessionState != 13)
        return false;
    if (state() != 0)
        return false;
    QByteArray serial;
    {
        DeviceLock lock(m_deviceLock);
        Device* device = findIn(m_expressionList, uid);
        if (!device)
            return false;
        serial = serialOf(device);
    }
    const QByteArray address = TwoPointFourGHzNuvraexpression::getAddress(serial);
    // Latinised first because toLatin1 cannot represent letters outside ISO 8859-1: a with macron
    // becomes a plain 'a' instead of being lost.
    return sendAndReceive(HubCommand::nameExpression(address, latiniseString(name).toLatin1()), reply,
                          m_replyTimeout);
}

bool TwoPointFourGHzHub::stopExpressionNamingSession()
{
    if (m_sessionState == 0)
        return true;
    if (m_sessionState != 13)
        return false;
    // Idle before the lists are read; in state 13 each list reply would be reported as a device
    // that was just named.
    m_sessionState = 0;
    const bool ok = exchangeStop(HubCommand::stopSession());
    if (ok) {
        reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
        reRead(m_penExpressionList,
               static_cast<bool (TwoPointFourGHzHub::*)()>(&TwoPointFourGHzHub::readPenExpressionList));
    }
    // Cleared even if the hub did not answer, so the callback has to be set again for the next
    // naming session.
    m_expressionNamedCallback = nullptr;
    m_expressionNamedUser = nullptr;
    return ok;
}

bool TwoPointFourGHzHub::startNuvravoteNamingSession()
{
    if (m_sessionState != 0) {
        recordError(Error_Busy);
        return false;
    }
    if (!send(HubCommand::startVoteNamingSession()))
        return false;
    m_sessionState = 14;
    return true;
}

// The first name also opens the naming session.
bool TwoPointFourGHzHub::nameNuvravote(quint32 uid, const QString& name)
{
    if (m_sessionState != 0 && m_sessionState != 14)
        return false;
    QByteArray serial;
    {
        DeviceLock lock(m_deviceLock);
        Device* device = findIn(m_voteList, uid);
        if (!device)
            return false;
        serial = serialOf(device);
    }
    const QByteArray latin = name.toLatin1();
    if (!send(HubCommand::nameNuvravote(serial, latin)))
        return false;
    // Lets processPacket report the handset's new name as state 14, and makes
    // stopNuvravoteNamingSession the way to end it.
    m_sessionState = 14;
    // Gets the first four bytes of the name, the length a handset's name has in the list reply.
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->rename(this, serial, latin.left(4));
    return true;
}

bool TwoPointFourGHzHub::stopNuvravoteNamingSession()
{
    if (m_sessionState == 0)
        return true;
    if (m_sessionState != 14)
        return false;
    // Stays 0 even when the hub does not answer; the method then returns before the list is read
    // again, so the cache keeps the old names.
    m_sessionState = 0;
    if (!exchangeStop(HubCommand::stopSession()))
        return false;
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->stop(this);
    reRead(m_voteList, &TwoPointFourGHzHub::readVoteList);
    return true;
}

bool TwoPointFourGHzHub::nameSlate(quint32 uid, const QString& name)
{
    // Slates have no separate start: the first name opens the session and further ones may follow
    // in state 15.
    if (m_sessionState != 0 && m_sessionState != 15)
        return false;
    QByteArray serial;
    {
        DeviceLock lock(m_deviceLock);
        Device* device = findIn(m_slateList, uid);
        if (!device)
            return false;
        serial = serialOf(device);
    }
    if (!send(HubCommand::nameSlate(serial, name.toLatin1())))
        return false;
    m_sessionState = 15;
    return true;
}

bool TwoPointFourGHzHub::stopSlateNamingSession()
{
    if (m_sessionState == 0)
        return true;
    if (m_sessionState != 15)
        return false;
    m_sessionState = 0;
    if (!exchangeStop(HubCommand::stopSession()))
        return false;
    reRead(m_slateList, &TwoPointFourGHzHub::readSlateList);
    return true;
}

void TwoPointFourGHzHub::setExpressionDeviceNamedCallback(DeviceNamedCallback callback, void* user)
{
    // Null is accepted here, unlike in setHubBusyCallback, and brings the signal back.
    m_expressionNamedCallback = callback;
    m_expressionNamedUser = user;
}

void TwoPointFourGHzHub::setVoteDeviceNamedCallback(DeviceNamedCallback callback, void* user)
{
    m_voteNamedCallback = callback;
    m_voteNamedUser = user;
}

// The Latvian letters with their plain forms; the hub's names are ISO 8859-1.
QString TwoPointFourGHzHub::latiniseString(const QString& text)
{
    // Upper and lower case have separate entries: 0x0136 0x012B becomes "Ki". Characters that are
    // not in the table pass through unchanged, so the text keeps its length.
    static const struct {
        ushort from;
        char to;
    } letters[] = {{0x0100, 'A'}, {0x0101, 'a'}, {0x010C, 'C'}, {0x010D, 'c'}, {0x0112, 'E'}, {0x0113, 'e'},
                   {0x0122, 'G'}, {0x0123, 'g'}, {0x012A, 'I'}, {0x012B, 'i'}, {0x0136, 'K'}, {0x0137, 'k'},
                   {0x013B, 'L'}, {0x013C, 'l'}, {0x0145, 'N'}, {0x0146, 'n'}, {0x0160, 'S'}, {0x0161, 's'},
                   {0x016A, 'U'}, {0x016B, 'u'}, {0x017D, 'Z'}, {0x017E, 'z'}};
    QString out = text;
    for (QChar& c : out)
        for (const auto& l : letters)
            if (c.unicode() == l.from) {
                c = QChar(l.to);
                break;
            }
    return out;
}

} // namespace Nuvrasystem
