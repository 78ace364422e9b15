/*
 * Carries commands to a hub through NuvraSystem and sorts the packets that come back. Pen, touch,
 * eraser and state packets become callbacks or signals; other packets are offered to the running
 * voting or naming session and then to the current response handler. m_sessionState, set when a
 * session has started, selects the session parser. The session is guarded by m_deviceLock and the
 * current handler by m_handlerLock. Many virtual operations here just record Error_NotSupported or
 * return an empty result.
 */
#include "Hub.h"

#include "HubCommand.h"
#include "NuvraSystem.h"
#include "VarrowSDKInterface.h"
#include "NuvravoteSession.h"
#include "ReplyBytes.h"
#include "TouchStatusResponse.h"

#include <QMetaEnum>
#include <QTimer>

namespace Nuvrasystem {

using ReplyBytes::at;

// A static member, so all Hub objects share this one mutex.
std::mutex Hub::m_sendReceiveMutex;

Hub::Hub(NuvraSystem* system, int handle, quint64 serialNumber, bool connected, int productId)
    : m_system(system)
    , m_handle(handle)
    , m_serialNumber(serialNumber)
    , m_connected(connected)
    , m_productId(productId)
{
    // Queued signals copy their arguments, which Qt can do only for types registered by name.
    // Registering them again for a further hub is harmless.
    qRegisterMetaType<Nuvrasystem::Hub::YesNoResponse>("Nuvrasystem::Hub::YesNoResponse");
    qRegisterMetaType<Nuvrasystem::Hub::TrueFalseResponse>("Nuvrasystem::Hub::TrueFalseResponse");
    qRegisterMetaType<Nuvrasystem::Hub::PenEvent>("Nuvrasystem::Hub::PenEvent");
    qRegisterMetaType<Nuvrasystem::Device::SubType>("Nuvrasystem::Device::SubType");
    qRegisterMetaType<QList<Nuvrasystem::Hub::TouchInfo>>("QList<Nuvrasystem::Hub::TouchInfo>");
    qRegisterMetaType<QList<Nuvrasystem::Hub::EraserInfo>>("QList<Nuvrasystem::Hub::EraserInfo>");
    registerResponseHandler<TouchStatusResponse>();
    // Requests raised on the packet thread are carried out in the hub's thread.
    connect(this, &Hub::reenumerateAfterTimeout, this, &Hub::onReenumerateAfterTimeout, Qt::QueuedConnection);
}

Hub::~Hub()
{
    // The hub owns the handlers, the pen records and the voting session.
    qDeleteAll(m_responseHandlers);
    qDeleteAll(m_pens);
    // The timer is also a child of the hub. Deleting it here takes it off the child list, so
    // QObject does not delete it again.
    delete m_reenumerateTimer;
    delete m_votingSession;
}

// ---- virtual operations with a base behaviour, in declaration order -------

bool Hub::getTouchStatus(quint8* status, quint8* numTouches)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    TouchStatusResponse reply;
    // While this is set, processPacket does not report a touch status packet as an event, so the
    // answer to this query is not announced as a change. It is cleared before the result is looked
    // at, on failure too.
    m_touchStatusQuery = true;
    const bool ok = sendAndReceive(HubCommand::getTouchStatus(), &reply, m_replyTimeout);
    m_touchStatusQuery = false;
    if (!ok) {
        // Any failed exchange ends up as Error_NotSupported, which replaces an error recorded
        // earlier.
        recordError(Error_NotSupported);
        return false;
    }
    // Either pointer may be null when the caller needs just the other value.
    if (status)
        *status = reply.status();
    if (numTouches)
        *numTouches = reply.numTouches();
    return true;
}

quint64 Hub::serialNumber()
{
    return m_serialNumber;
}

int Hub::productId()
{
    return m_productId;
}

// Asks the hub once and keeps the answer; -1 marks a count not yet known. A failed query returns 0
// but leaves the -1, so the next call asks again.
int Hub::getNumTouchesSupported()
{
    if (m_touchCount != -1)
        return m_touchCount;
    quint8 n = 0;
    if (!getTouchStatus(nullptr, &n))
        return 0;
    m_touchCount = n;
    return m_touchCount;
}

int Hub::getNumErasesSupported()
{
    return m_eraserCount;
}

void Hub::setConnected(bool connected)
{
    m_connected = connected;
}

bool Hub::isVirtual()
{
    return false;
}

bool Hub::isReservedHubKind()
{
    return false;
}

bool Hub::isQuilletHub()
{
    return false;
}

int Hub::canRegisterVotingDevicesCount()
{
    return 0;
}

bool Hub::getExpressionTypeCount(Device::SubType, int*)
{
    return false;
}

PresenterClient* Hub::quilletPresenterClient()
{
    return nullptr;
}

// The order decides who gets a packet. Input and state packets are taken first, then the running
// session may claim it, and what nobody claimed goes to the current response handler.
void Hub::processPacket(const QByteArray& packet)
{
    if (isPenPacket(packet)) {
        processPenReport(packet);
        return;
    }
    switch (at(packet, 1)) {
    case TouchPacket_Control: {
        QList<TouchInfo> touches;
        getTouchData(packet, touches);
        // A callback replaces the signal: when one is set, touchEventReceived is not emitted. The
        // other events here follow the same rule.
        if (m_touchEventCallback)
            m_touchEventCallback(this, touches, m_touchEventUser);
        else
            emit touchEventReceived(this, touches);
        return;
    }
    // The cast brings the constant into the range of an unsigned packet byte; a negative value
    // would never match.
    case quint8(EraserPacket_Control): {
        QList<EraserInfo> erasers;
        getEraserData(packet, erasers);
        if (m_eraserEventCallback)
            m_eraserEventCallback(this, erasers, m_eraserEventUser);
        else
            emit eraserEventReceived(this, erasers);
        return;
    }
    case RFChangeStatePacket_Control:
        RFChangeStatePacketReceived(packet);
        return;
    case ReenumerartePacket_Control:
        reenumerateDevicesReceived();
        return;
    // This case breaks instead of returning, so the packet still reaches the response handler
    // below. A status query that waits for this packet depends on that.
    case TouchStatusPacket_Control:
        if (isTouchStatusPacket(packet) && !m_touchStatusQuery) {
            const quint8 status = at(packet, TouchStatusPacket_Offset_Status);
            // Status 5 is reported as true and 0 as false; other values raise no event.
            if (status == 0 || status == 5) {
                if (m_touchStatusCallback)
                    m_touchStatusCallback(this, status == 5, m_touchStatusUser);
                else
                    emit touchStatusEventReceived(this, status == 5);
            }
        }
        break;
    default:
        break;
    }

    // State 9 is set by startVotingSession. A packet that is no usable vote makes
    // processVotePacket return false and goes on.
    if (m_sessionState == 9 && processVotePacket(packet))
        return;

    // State 21 is set by startNuvravotePinNamingSession.
    if (m_sessionState == 21) {
        quint32 uid = 0;
        QString name;
        if (processPinNamingSessionResponse(packet, uid, name)) {
            if (m_pinNamingCallback)
                m_pinNamingCallback(this, uid, name, m_pinNamingUser);
            else
                emit pinNamingSessionResponse(this, uid, name);
            return;
        }
    }

    // The shared lock keeps setCurrentHandler from exchanging the handler while a packet is being
    // stored in it. Without a current handler the packet is dropped.
    std::shared_lock<std::shared_mutex> lock(m_handlerLock);
    if (m_currentHandler)
        m_currentHandler->storePacket(packet);
}

// A vote of a registered device goes to the session's callback or the
// signal; anything else goes on to the reply queues.
bool Hub::processVotePacket(const QByteArray& packet)
{
    quint32 uid = 0;
    int vote = 0;
    bool batteryLow = false;
    VoteCallback callback = nullptr;
    void* user = nullptr;
    {
        // The lock covers the check, the parsing and the copying of the results, since
        // startVotingSession may delete the session from another thread. The callback runs after
        // the block, on the copies, so this method does not hold the lock during it.
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        if (!m_votingSession || !m_votingSession->isValidPacket(packet) ||
            !m_votingSession->processResponse(packet))
            return false;
        // The packet carries a radio address, callers get the uid. A uid of 0 means no registered
        // device has that address, and the packet is not treated as a vote.
        uid = getDeviceId(m_votingSession->deviceAddress());
        if (uid == 0)
            return false;
        vote = m_votingSession->vote().toInt();
        batteryLow = m_votingSession->battery().toInt() != 0;
        callback = m_votingSession->callback();
        user = m_votingSession->user();
    }
    if (callback)
        callback(this, uid, vote, batteryLow, user);
    else
        emit voteReceived(this, uid, vote, batteryLow);
    return true;
}

bool Hub::sendQuilletImageCard(const QByteArray&, bool)
{
    return false;
}

bool Hub::publishQuilletCollaborationMessage(QString, QString, QString)
{
    return false;
}

void Hub::sendQuilletPresenterIsActiveToRemote() {}
void Hub::sendQuilletCurrentLessonToRemote(QString, QString) {}
void Hub::sendQuilletCurrentCardToRemote(int, int) {}
void Hub::removeQuilletLearner(quint32) {}
void Hub::setQuilletPollImage(const QByteArray&) {}
void Hub::stopQuilletPoll() {}
void Hub::pauseQuilletPoll() {}
void Hub::resumeQuilletPoll() {}

QString Hub::getQuilletLastError()
{
    return QString();
}

// Last step of a re-enumeration: reenumerateDevices posts this event type, and the device lists
// are read again when it is handled. Other types are ignored.
void Hub::handleAsEvent(EventType type, const QByteArray&)
{
    if (type == EventType_ReadDeviceLists)
        readRegisteredDevicesLists();
}

namespace {
// Both limits are allowed values. A scale of 4 or 9 passes isValidLikertScaleValue, while 3 or 10
// records the error and returns false.
bool inRange(Hub* hub, int value, int low, int high, Hub::Error error)
{
    if (value >= low && value <= high)
        return true;
    hub->recordError(error);
    return false;
}
} // namespace

bool Hub::isValidNumberOfOptions(int numOptions)
{
    return inRange(this, numOptions, 1, 6, Error_NumOfOptionsNotWithinTheRange);
}

bool Hub::isValidNumberOfResponses(int numResponses)
{
    return inRange(this, numResponses, 1, 6, Error_NumOfResponsesNotWithinTheRange);
}

bool Hub::isValidLikertScaleValue(int scale)
{
    return inRange(this, scale, 4, 9, Error_ScaleValueNotWithinTheRange);
}

bool Hub::isValidMaxResponseSize(int size)
{
    return inRange(this, size, 0, 255, Error_ResponseSizeNotWithinTheRange);
}

// The limit of 14 fits the 4 length bits of ExpressionRegistrationNamingOptions, so a checked
// length is not cut there.
bool Hub::isValidMaxNameLength(int length)
{
    return inRange(this, length, 1, 14, Error_NameLengthNotWithinTheRange);
}

// The previous session goes under the device lock, so no packet handler
// is still using it.
bool Hub::startVotingSession(VotingMode mode, VoteCallback callback, void* user)
{
    // A hook for derived classes: if it returns false, the old session stays and nothing is sent.
    if (!preprocessNuvravoteSession())
        return false;
    NuvravoteSession* session = new NuvravoteSession(hubType(), connectionType(), mode, callback, user);
    // The command is built while no other thread can see the new session, so this needs no lock.
    QByteArray command = session->startSessionRequest();
    {
        // From here the hub owns the session and deletes it at the next start or in its
        // destructor.
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        delete m_votingSession;
        m_votingSession = session;
    }
    if (!writeCommand(command)) {
        recordError(Error_CommsFailure);
        return false;
    }
    // Varrow() may be null, in which case nobody is told of the vote.
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->startVote(this, mode);
    // Turns on the vote parsing in processPacket.
    m_sessionState = 9;
    return true;
}

// Expands to two statements, the second a return. It therefore needs a braced function body that
// returns bool, and would go wrong as the branch of an unbraced if. It is undefined again after
// its last use.
#define NOT_SUPPORTED          \
    recordError(Error_NotSupported); \
    return false

bool Hub::startMultichoiceSession(int, int, int, DisplayOption, TimeUnit, int, TextResponseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startYesNoSession(int, bool, TimeUnit, int, YesNoCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startTrueFalseSession(int, bool, TimeUnit, int, TrueFalseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startLikertSession(int, int, TimeUnit, int, LikertCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startNumericSession(int, const QString&, int, TimeUnit, int, TextResponseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startTextSession(int, const QString&, int, TimeUnit, int, bool, TextSessionCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startSortInOrderSession(int, int, int, DisplayOption, TimeUnit, int, TextResponseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startMessageSession(int, const QString&, TimeUnit, int, MessageReadCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::stopSession()
{
    NOT_SUPPORTED;
}

bool Hub::resetHubSession()
{
    NOT_SUPPORTED;
}

// The result 0 alone does not show a failure; the recorded error does.
int Hub::getHubState()
{
    recordError(Error_NotSupported);
    return 0;
}

EnhancedQuestionSession* Hub::enhancedQuestionSession()
{
    return nullptr;
}

EnhancedGenericSession* Hub::getEnhancedGenericSession()
{
    return nullptr;
}

bool Hub::startExpressionEnduserNamingSession(int, CharacterType, int, bool, EndUserNameCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::stopExpressionEndUserNamingSession()
{
    NOT_SUPPORTED;
}

bool Hub::startNuvravotePinNamingSession(int n, PinNamingCallback callback, void* user)
{
    // Stored before the command goes out, so that an early answer finds its receiver.
    m_pinNamingCallback = callback;
    m_pinNamingUser = user;
    const QByteArray command = HubCommand::startNuvravotePinNamingSession(n);
    if (!send(command))
        return false;
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->startPinNaming(this, command.constData());
    // Set after a successful send; processPacket then looks for names in the incoming packets.
    m_sessionState = 21;
    return true;
}

bool Hub::setBacklight(quint8, quint8)
{
    NOT_SUPPORTED;
}

Hub::ConnectionType Hub::connectionType()
{
    return ConnectionType_USB;
}

bool Hub::asGetRegistrationPin(RegistrationCode&)
{
    return false;
}

bool Hub::startAsyncSession(AsyncGetMessageCallback, AsyncResponseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::startEnhancedGenericSession(AsyncResponseCallback, void*)
{
    NOT_SUPPORTED;
}

bool Hub::asyncSendMsg(quint32, const QByteArray&)
{
    NOT_SUPPORTED;
}

// A hub without the asynchronous channel cannot send: the failure is reported.
bool Hub::sendGenericAsyncMessage(quint32, const QByteArray&)
{
    NOT_SUPPORTED;
}

#undef NOT_SUPPORTED

// There is no result to return, so the recorded error is the only sign that the list was not
// taken.
void Hub::setApplicationFileList(const QList<ApplicationFileInfo>&)
{
    recordError(Error_NotSupported);
}

bool Hub::asyncIsReadyToReceive(quint32)
{
    return false;
}

namespace {
// Keeps a callback and its user pointer together as a pair. A null callback is refused and the
// earlier pair stays, so the setters below cannot be used to remove a callback.
template <typename Callback>
bool storeCallback(Callback callback, void* user, Callback& to, void*& toUser)
{
    if (!callback)
        return false;
    to = callback;
    toUser = user;
    return true;
}
} // namespace

bool Hub::setPenEventCallback(PenEventCallback callback, void* user)
{
    return storeCallback(callback, user, m_penEventCallback, m_penEventUser);
}

bool Hub::setTouchEventCallback(TouchEventCallback callback, void* user)
{
    return storeCallback(callback, user, m_touchEventCallback, m_touchEventUser);
}

bool Hub::setTouchStatusEventCallback(TouchStatusCallback callback, void* user)
{
    return storeCallback(callback, user, m_touchStatusCallback, m_touchStatusUser);
}

bool Hub::setEraserEventCallback(EraserEventCallback callback, void* user)
{
    return storeCallback(callback, user, m_eraserEventCallback, m_eraserEventUser);
}

// [n x 7 + 2][type] and 7 bytes a touch; the length byte holds at most 36.
bool Hub::sendTouchInfoToOS(QList<TouchInfo>& touches, TouchInfoPacketType type)
{
    // 36 touches make 36 x 7 + 2 = 254 bytes, which fits the length byte; 37 would make 261.
    if (touches.size() > 36) {
        recordError(Error_InvalidParameter);
        return false;
    }
    QByteArray packet;
    packet.append(char(touches.size() * 7 + 2));
    packet.append(char(type == TouchInfoPacketType_Pen ? 0x21 : 0x45));
    for (const TouchInfo& t : qAsConst(touches)) {
        // Bit 7 carries the status and the low 7 bits the id: id 3 with its status set becomes
        // 0x83.
        packet.append(char((t.id & 0x7F) | (t.status ? 0x80 : 0)));
        // Each value goes low byte first: 300 is 0x012C and is sent as 2C 01.
        for (int v : {t.x, t.y, t.radius}) {
            packet.append(char(v & 0xFF));
            packet.append(char((v >> 8) & 0xFF));
        }
    }
    return m_system->sendTouchInfoToOS(this, reinterpret_cast<const unsigned char*>(packet.constData()),
                                       quint8(packet.size()));
}

bool Hub::setBatteryLowCallback(BatteryLowCallback, void*)
{
    recordError(Error_NotSupported);
    return false;
}

// The base hub needs no preparation. startVotingSession calls this before it touches the running
// session.
bool Hub::preprocessNuvravoteSession()
{
    return true;
}

// ---- non-virtual operations ------------------------------------------------

bool Hub::send(const QByteArray& command)
{
    // The recorded error tells the two failures apart: an empty command is an invalid parameter, a
    // failed write a communication failure.
    if (command.isEmpty()) {
        recordError(Error_InvalidParameter);
        return false;
    }
    if (!writeCommand(command)) {
        recordError(Error_CommsFailure);
        return false;
    }
    return true;
}

// Records no error itself; callers that want one do so after a false. Without a system nothing can
// be sent and the result is false.
bool Hub::writeCommand(const QByteArray& command)
{
    return m_system && m_system->sendCommand(this, command);
}

// Holds just the latest error. A later success does not clear it, so it is meaningful after a
// failed call.
void Hub::recordError(Error error)
{
    m_lastError = error;
}

// Returns the enumerator's own name, such as "Error_NotConnected". An unknown value has no key and
// gives a null string.
QString Hub::errorAsString(Error error)
{
    const QMetaEnum e = QMetaEnum::fromType<Error>();
    return QString::fromLatin1(e.valueToKey(error));
}

VarrowSDKInterface* Hub::Varrow()
{
    return m_system ? m_system->Varrow() : nullptr;
}

// Without a Varrow interface the list is left as it was and the result is still true.
bool Hub::readVirtualVoteFile(QStringList& votes)
{
    if (VarrowSDKInterface* varrow = Varrow())
        varrow->getVirtualVotes(votes);
    return true;
}

// This and the forwarding calls down to unlockDriver use m_system directly and need it to be set,
// unlike writeCommand.
void Hub::enableEventRedirection(bool enable)
{
    m_system->setTouchSystemRedirectionEnabled(this, enable);
}

bool Hub::getEnableEventRedirection()
{
    return m_system->getTouchSystemRedirectionEnabled(this);
}

void Hub::setLATEDetection(bool enable)
{
    m_system->setLATEDetection(this, enable);
}

bool Hub::getLATEDetection()
{
    return m_system->getLATEDetection(this);
}

void Hub::lockDriver()
{
    m_system->lockDriver();
}

void Hub::unlockDriver()
{
    m_system->unlockDriver();
}

void Hub::reset(IResponseHandler* handler)
{
    if (handler)
        handler->reset();
}

bool Hub::getNextPacket(IResponseHandler* handler, QByteArray* packet, int timeoutMs)
{
    return handler && handler->getNextPacket(packet, timeoutMs);
}

// An unknown type name gives null, which reset and getNextPacket both accept.
IResponseHandler* Hub::responseHandler(const QString& typeName) const
{
    return m_responseHandlers.value(typeName, nullptr);
}

void Hub::setCurrentHandler(IResponseHandler* handler)
{
    // The exclusive lock waits for a storePacket in progress, so the old handler gets no more
    // packets from processPacket once this returns. The handler is not deleted here.
    std::unique_lock<std::shared_mutex> lock(m_handlerLock);
    m_currentHandler = handler;
}

bool Hub::isReenumerartePacket(const QByteArray& packet)
{
    return at(packet, ReenumerartePacket_Offset_Control) == ReenumerartePacket_Control;
}

bool Hub::isRFChangeStatePacket(const QByteArray& packet)
{
    return at(packet, RFChangeStatePacket_Offset_Control) == RFChangeStatePacket_Control;
}

bool Hub::isTouchStatusPacket(const QByteArray& packet)
{
    return TouchStatusResponse::isValidPacket(packet);
}

// ---- pen, touch and eraser reports ---------------------------------------------

namespace {
// Low byte first: 2C 01 gives 300, the reverse of what sendTouchInfoToOS writes.
int le16(const QByteArray& p, int i)
{
    return at(p, i) | (at(p, i + 1) << 8);
}
// Any number other than 2 and 3 is sent as pen 1.
char penDigit(quint8 pen)
{
    return pen == 3 ? '3' : pen == 2 ? '2' : '1';
}
} // namespace

void Hub::createPenRecords()
{
    for (quint8 n = 1; n <= MaximumPens; ++n) {
        // An existing record is kept together with its tip and barrel state, while the three
        // settings below are applied again at each call.
        if (!m_pens.contains(n)) {
            PenInfo* pen = new PenInfo;
            pen->penNumber = n;
            pen->penType = PenType_0;
            m_pens.insert(n, pen);
        }
        setPenHardwareMode(n, PenHardwareMode_1);
        setPenReportMode(n, PenReportMode_System);
        setPenType(n, PenType_0);
    }
}

void Hub::processPenReport(const QByteArray& packet)
{
    quint8 penId = 0;
    int x = 0, y = 0;
    bool tip = false, barrel = false, third = false;
    getPenData(packet, penId, x, y, tip, barrel, third);
    PenEvent event = PenEvent_None;
    findPenEvent(tip, penId, barrel, false, event);
    // findPenEvent leaves the event alone when the pen has no record, so reports of unknown pens
    // end here. createPenRecords has to run before pens are heard.
    if (event == PenEvent_None)
        return;
    // The callback gets the raw tip and barrel flags, and just the signal carries the derived
    // event.
    if (m_penEventCallback)
        m_penEventCallback(this, penId, x, y, tip, barrel, m_penEventUser);
    else
        emit penEventReceived(this, event, penId, x, y, tip, barrel);
}

// A barrel change wins over a tip change in the same report.
void Hub::findPenEvent(bool tip, quint8 penId, bool barrel, bool, PenEvent& event)
{
    PenInfo* pen = m_pens.value(penId, nullptr);
    if (!pen)
        return;
    bool changed = false;
    if (tip != pen->tipPressed) {
        event = tip ? PenEvent_TipPressed : PenEvent_TipReleased;
        changed = true;
    }
    // If tip and barrel are pressed in one report, the event is PenEvent_BarrelPressed. Both flags
    // are stored below, so a following report with the same flags is a move.
    if (barrel != pen->barrelPressed) {
        event = barrel ? PenEvent_BarrelPressed : PenEvent_BarrelReleased;
        changed = true;
    }
    if (!changed)
        event = PenEvent_Move;
    pen->tipPressed = tip;
    pen->barrelPressed = barrel;
}

bool Hub::isTouchPacket(const QByteArray& packet)
{
    return at(packet, TouchPacket_Offset_Control) == TouchPacket_Control;
}

bool Hub::isEraserPacket(const QByteArray& packet)
{
    return at(packet, EraserPacket_Offset_Control) == quint8(EraserPacket_Control);
}

void Hub::getTouchData(const QByteArray& packet, QList<TouchInfo>& touches)
{
    // Only complete records are read; a remainder shorter than Touch_Length is ignored.
    for (int r = TouchPacket_Header_Length; r + Touch_Length <= packet.size(); r += Touch_Length) {
        TouchInfo t;
        const quint8 id = at(packet, r + Touch_Id_Offset);
        t.id = id & Touch_Id_Data_Mask;
        // Bit 7 of the id byte is the status, so it is kept apart from the id.
        t.status = (id & 0x80) != 0;
        t.x = le16(packet, r + Touch_X_Offset);
        t.y = le16(packet, r + Touch_Y_Offset);
        t.radius = le16(packet, r + Touch_Radius_Offset);
        touches.append(t);
    }
}

// Works like getTouchData, but a record has separate radii for x and y.
void Hub::getEraserData(const QByteArray& packet, QList<EraserInfo>& erasers)
{
    for (int r = EraserPacket_Header_Length; r + Eraser_Length <= packet.size(); r += Eraser_Length) {
        EraserInfo e;
        const quint8 id = at(packet, r + Eraser_Id_Offset);
        e.id = id & Eraser_Id_Data_Mask;
        e.status = (id & 0x80) != 0;
        e.x = le16(packet, r + Eraser_X_Offset);
        e.y = le16(packet, r + Eraser_Y_Offset);
        e.xRadius = le16(packet, r + Eraser_X_Radius_Offset);
        e.yRadius = le16(packet, r + Eraser_Y_Radius_Offset);
        erasers.append(e);
    }
}

bool Hub::setPenType(quint8 pen, PenType type)
{
    // A third-party hub is not sent the command, and the call counts as a success.
    // setPenHardwareMode does the same.
    if (m_thirdParty)
        return true;
    QByteArray command(cmdPenType);
    // The type comes before the pen digit here; in setPenHardwareMode the pen digit comes first.
    command.append(type == PenType_1 ? '1' : '0');
    command.append(penDigit(pen));
    command.append(chEndOfString);
    return send(command);
}

// Leaves *type untouched when the pen has no record, so the caller should set a default
// beforehand.
void Hub::getPenType(quint8 pen, PenType* type)
{
    if (PenInfo* info = m_pens.value(pen, nullptr))
        if (type)
            *type = info->penType;
}

bool Hub::setPenHardwareMode(quint8 pen, PenHardwareMode mode)
{
    if (m_thirdParty)
        return true;
    QByteArray command(cmdPenHardwareMode);
    command.append(penDigit(pen));
    command.append(mode == PenHardwareMode_2 ? '2' : mode == PenHardwareMode_1 ? '1' : '0');
    command.append(chEndOfString);
    return send(command);
}

void Hub::getPenHardwareMode(quint8 pen, PenHardwareMode* mode)
{
    if (PenInfo* info = m_pens.value(pen, nullptr))
        if (mode)
            *mode = PenHardwareMode(info->hardwareMode);
}

bool Hub::setPenReportMode(quint8 pen, PenReportMode mode)
{
    // Any mode other than Both and Clients becomes destination 0, the one getPenReportMode reads
    // as System.
    const unsigned char destination = mode == PenReportMode_Both ? 2 : mode == PenReportMode_Clients ? 1 : 0;
    m_system->setPenReportMode(this, pen, false, destination);
    return true;
}

void Hub::getPenReportMode(quint8 pen, PenReportMode* mode)
{
    // 255 matches none of the destinations below, so *mode stays unchanged if the system fills in
    // nothing.
    unsigned char destination = 255;
    m_system->getPenReportMode(this, pen, &destination);
    if (!mode)
        return;
    if (destination == 2)
        *mode = PenReportMode_Both;
    else if (destination == 1)
        *mode = PenReportMode_Clients;
    else if (destination == 0)
        *mode = PenReportMode_System;
}

void Hub::setTouchReportMode(TouchReportMode mode)
{
    m_system->setTouchReportMode(this, mode);
}

void Hub::getTouchReportMode(TouchReportMode* mode)
{
    unsigned char destination = 0;
    m_system->getTouchReportMode(this, &destination);
    if (mode)
        *mode = destination;
}

void Hub::setPenMode(PenMode mode)
{
    m_system->setPenMode(this, mode);
}

quint8 Hub::getPenMode()
{
    return m_system->getPenMode(this);
}

// The write's result is not looked at.
void Hub::setEraseReportMode(EraseReportMode mode)
{
    QByteArray command(":PL");
    command.append(mode == EraseReportMode_On ? '1' : '0');
    command.append(chEndOfString);
    send(command);
}

// A failed query also gives false, so false does not prove that touch is stopped.
bool Hub::isTouchRunning()
{
    quint8 status = 0;
    return getTouchStatus(&status, nullptr) && status == 5;
}

void Hub::RFChangeStatePacketReceived(const QByteArray& packet)
{
    const quint8 previous = at(packet, RFChangeStatePacket_Offset_PreviousState);
    const quint8 next = at(packet, RFChangeStatePacket_Offset_NewState);
    auto radioState = [](quint8 s) { return s == 1 || s == 17 || s == 32 || s == 48 || s == 64; };
    // A timeout of 0 stops a pending timer without starting it. For a change from 9 to 17 the
    // first signal stops the timer and the second starts the full delay again, so the order of the
    // two matters.
    if (radioState(next))
        emit reenumerateAfterTimeout(0);
    if (radioState(previous) || previous == 9)
        emit reenumerateAfterTimeout(ReenumerateDelayMs);
}

void Hub::reenumerateDevicesReceived()
{
    emit reenumerateAfterTimeout(ReenumerateDelayMs);
}

void Hub::onReenumerateAfterTimeout(int nTimeout)
{
    // This slot runs in the hub's thread through the queued connection, so the timer is created
    // and started in the thread it belongs to.
    if (!m_reenumerateTimer) {
        m_reenumerateTimer = new QTimer(this);
        m_reenumerateTimer->setSingleShot(true);
        connect(m_reenumerateTimer, &QTimer::timeout, this, &Hub::reenumerateDevices);
    }
    // Restarting the single-shot timer merges a burst of requests into one re-read, which comes
    // after the last of them.
    m_reenumerateTimer->stop();
    if (nTimeout != 0)
        m_reenumerateTimer->start(nTimeout);
}

void Hub::reenumerateDevices()
{
    // Stops a pending timer in case this is called directly, so that the lists are not read a
    // second time.
    if (m_reenumerateTimer)
        m_reenumerateTimer->stop();
    // The read is posted as an event instead of being done here; handleAsEvent carries it out.
    if (m_system)
        m_system->asPostEvent(NuvraSystem::AsEvent{EventType_ReadDeviceLists, QByteArray(), this});
}

} // namespace Nuvrasystem
