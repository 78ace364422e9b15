#include "Hub.h"

#include "HubCommand.h"
#include "NuvraSystem.h"
#include "ReplyBytes.h"
#include "TouchStatusResponse.h"

#include <QMetaEnum>
#include <QTimer>

namespace Nuvrasystem {

using ReplyBytes::at;

QMutex Hub::m_sendReceiveMutex;

Hub::Hub(NuvraSystem* system, int handle, quint64 serialNumber, bool connected, int productId)
    : m_system(system)
    , m_handle(handle)
    , m_serialNumber(serialNumber)
    , m_connected(connected)
    , m_productId(productId)
{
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
    qDeleteAll(m_responseHandlers);
    qDeleteAll(m_pens);
    delete m_reenumerateTimer;
}

// ---- virtual operations with a base behaviour, in declaration order -------

bool Hub::getTouchStatus(quint8* status, quint8* numTouches)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    TouchStatusResponse reply;
    m_touchStatusQuery = true;
    const bool ok = sendAndReceive(HubCommand::getTouchStatus(), &reply, m_replyTimeout);
    m_touchStatusQuery = false;
    if (!ok) {
        recordError(Error_NotSupported);
        return false;
    }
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

void Hub::processPacket(const QByteArray& packet)
{
    if (isPenPacket(packet))
        return;   // pen reports: handled with the pen, touch and eraser steps
    switch (at(packet, 1)) {
    case TouchPacket_Control:
    case EraserPacket_Control:
        return;
    case RFChangeStatePacket_Control:
        RFChangeStatePacketReceived(packet);
        return;
    case ReenumerartePacket_Control:
        reenumerateDevicesReceived();
        return;
    case TouchStatusPacket_Control:
        if (isTouchStatusPacket(packet) && !m_touchStatusQuery) {
            const quint8 status = at(packet, TouchStatusPacket_Offset_Status);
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

    QReadLocker lock(&m_handlerLock);
    if (m_currentHandler)
        m_currentHandler->storePacket(packet);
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

void Hub::handleAsEvent(EventType type, const QByteArray&)
{
    if (type == EventType_ReadDeviceLists)
        readRegisteredDevicesLists();
}

namespace {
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

bool Hub::isValidMaxNameLength(int length)
{
    return inRange(this, length, 1, 14, Error_NameLengthNotWithinTheRange);
}

// Classic voting arrives with the voting session.
bool Hub::startVotingSession(VotingMode, VoteCallback, void*)
{
    recordError(Error_NotSupported);
    return false;
}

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
    m_pinNamingCallback = callback;
    m_pinNamingUser = user;
    if (!send(HubCommand::startNuvravotePinNamingSession(n)))
        return false;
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

void Hub::setApplicationFileList(const QList<ApplicationFileInfo>&)
{
    recordError(Error_NotSupported);
}

bool Hub::asyncIsReadyToReceive(quint32)
{
    return false;
}

namespace {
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
    if (touches.size() > 36) {
        recordError(Error_InvalidParameter);
        return false;
    }
    QByteArray packet;
    packet.append(char(touches.size() * 7 + 2));
    packet.append(char(type == TouchInfoPacketType_Pen ? 0x21 : 0x45));
    for (const TouchInfo& t : qAsConst(touches)) {
        packet.append(char((t.id & 0x7F) | (t.status ? 0x80 : 0)));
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

bool Hub::preprocessNuvravoteSession()
{
    return true;
}

// ---- non-virtual operations ------------------------------------------------

bool Hub::send(const QByteArray& command)
{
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

bool Hub::writeCommand(const QByteArray& command)
{
    return m_system && m_system->sendCommand(this, command);
}

void Hub::recordError(Error error)
{
    m_lastError = error;
}

QString Hub::errorAsString(Error error)
{
    const QMetaEnum e = QMetaEnum::fromType<Error>();
    return QString::fromLatin1(e.valueToKey(error));
}

VarrowSDKInterface* Hub::Varrow()
{
    return m_system ? m_system->Varrow() : nullptr;
}

// The virtual votes come from the SDK bridge, which is not there yet.
bool Hub::readVirtualVoteFile(QStringList&)
{
    return true;
}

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

IResponseHandler* Hub::responseHandler(const QString& typeName) const
{
    return m_responseHandlers.value(typeName, nullptr);
}

void Hub::setCurrentHandler(IResponseHandler* handler)
{
    QWriteLocker lock(&m_handlerLock);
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

void Hub::RFChangeStatePacketReceived(const QByteArray& packet)
{
    const quint8 previous = at(packet, RFChangeStatePacket_Offset_PreviousState);
    const quint8 next = at(packet, RFChangeStatePacket_Offset_NewState);
    auto radioState = [](quint8 s) { return s == 1 || s == 17 || s == 32 || s == 48 || s == 64; };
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
    if (!m_reenumerateTimer) {
        m_reenumerateTimer = new QTimer(this);
        m_reenumerateTimer->setSingleShot(true);
        connect(m_reenumerateTimer, &QTimer::timeout, this, &Hub::reenumerateDevices);
    }
    m_reenumerateTimer->stop();
    if (nTimeout != 0)
        m_reenumerateTimer->start(nTimeout);
}

void Hub::reenumerateDevices()
{
    if (m_reenumerateTimer)
        m_reenumerateTimer->stop();
    if (m_system)
        m_system->asPostEvent(NuvraSystem::AsEvent{EventType_ReadDeviceLists, QByteArray(), this});
}

} // namespace Nuvrasystem
