/*
 * Drives a first-generation response hub over USB or a serial line and turns its reply packets
 * into handset and slate objects. Connecting configures the hub and loads the registered devices
 * from the settings file. Starting a registration sets a session state, processPacket then adds
 * devices to the lists as replies arrive, and the matching stop call writes the list back to disk.
 * Channel, board id and clear commands empty the lists as well as the file, because the hub's
 * registrations no longer hold. The lists and the expected PIN are shared between threads under a
 * recursive lock, so locked methods may call one another.
 */
#include "LegacyHub.h"

#include "HubCommand.h"
#include "LegacyNuvraboard.h"
#include "LegacyNuvravote.h"
#include "LegacyPinNamingResponse.h"
#include "LegacyRFResponse.h"
#include "LegacySerialEnableVoteResponse.h"
#include "LegacySerialPinNamingResponse.h"
#include "LegacySerialRFResponse.h"
#include "LegacySerialSlatePINRegistrationResponse.h"
#include "LegacySerialSlateRegistrationResponse.h"
#include "LegacySerialVoteRegistrationResponse.h"
#include "LegacySlatePINRegistrationResponse.h"
#include "LegacySlateRegistrationResponse.h"
#include "LegacyUsbEnableVoteResponse.h"
#include "LegacyVoteRegistrationResponse.h"
#include "Legacyslate.h"
#include "NuvravoteSession.h"
#include "ReplyBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyHub::LegacyHub(NuvraSystem* system, int handle, quint64 serialNumber, bool connected, bool belongsToBoard,
                     int connectionType, int productId, int penCount, int touchCount, int eraserCount,
                     bool thirdParty)
    : Hub(system, handle, serialNumber, connected, productId)
    , m_connectionType(ConnectionType(connectionType))
    , m_belongsToBoard(belongsToBoard)
    , m_supportsRegistration(determineIfSupportsRegistration(productId) && !thirdParty)
    , m_wx7Board(determineIfWX7Board(productId))
    , m_penCount(penCount)
{
    // These three members are inherited, so they cannot go in the initializer list above.
    m_touchCount = touchCount;
    m_eraserCount = eraserCount;
    m_thirdParty = thirdParty;
    createPenRecords();
    // The two lines pack the same answers differently, so each registers its own reply classes;
    // another connection type registers none here.
    if (m_connectionType == ConnectionType_USB) {
        registerResponseHandler<LegacyVoteRegistrationResponse>();
        registerResponseHandler<LegacyRFResponse>();
        registerResponseHandler<LegacyUsbEnableVoteResponse>();
    } else if (m_connectionType == ConnectionType_Serial) {
        registerResponseHandler<LegacySerialVoteRegistrationResponse>();
        registerResponseHandler<LegacySerialRFResponse>();
        registerResponseHandler<LegacySerialEnableVoteResponse>();
    }
    if (belongsToBoard)
        m_board = new LegacyNuvraboard(this, 0, true, 0);
    // Nothing is loaded yet: the lists are filled by setConnected(true) or by the first list
    // request that finds them empty.
    m_settings = new QSettings(settingsFilePath(), QSettings::IniFormat);
}

LegacyHub::~LegacyHub()
{
    // The hub owns the board, handsets and slates, so device pointers handed out earlier are dead
    // after this. The lock is a base class member and outlives this body.
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    delete m_board;
    qDeleteAll(m_votes);
    qDeleteAll(m_slates);
    delete m_settings;
}

// ---- statics -----------------------------------------------------------------

bool LegacyHub::determineIfSupportsRegistration(int productId)
{
    return !determineIfWX7Board(productId);
}

bool LegacyHub::determineIfWX7Board(int productId)
{
    return productId >= 800 && productId <= 899;
}

// The && binds before the ||, and the ?: applies to the whole test: 395 and 800 give two pens, 400
// gives one.
int LegacyHub::determinePenCount(int productId)
{
    return (productId >= 390 && productId <= 399) || determineIfWX7Board(productId) ? 2 : 1;
}

// Maps 'A' to 'F' onto '1' to '6', so 'C' gives '3'; everything else, lower case included, gives
// '0'.
QChar LegacyHub::toLegacyPINChar(ushort ch)
{
    return ch >= 'A' && ch <= 'F' ? QChar('1' + (ch - 'A')) : QChar('0');
}

QString LegacyHub::settingsFilePath()
{
    return QStringLiteral("/var/lib/halvane/NuvraSystem/NuvraSystem.ini");
}

// ---- overrides -----------------------------------------------------------------

bool LegacyHub::isPenPacket(const QByteArray& p)
{
    if (m_connectionType == ConnectionType_USB)
        return p.size() == PenPacket_Length && at(p, 0) == 8 && at(p, 1) == quint8(PenPacket_Control);
    // The top bit of byte 0 is ignored, so 0x09 and 0x89 both match; byte 2 must have bit 5 set
    // and bit 6 clear.
    if (m_connectionType == ConnectionType_Serial)
        return p.size() == PenPacket_Serial_Length && (at(p, 0) & 0x7F) == 9 && (at(p, 2) & 0x20) &&
               !(at(p, 2) & 0x40);
    return false;
}

void LegacyHub::getPenData(const QByteArray& p, quint8& penId, int& x, int& y, bool& tip, bool& barrel,
                           bool& third)
{
    // The flags are cleared first, so an unhandled connection type reports no buttons; penId, x
    // and y are then left as the caller had them.
    tip = barrel = third = false;
    if (m_connectionType == ConnectionType_USB) {
        // Byte 7 holds the pen number in bits 3 to 6 and the buttons in bits 0 to 2: 0x2A is pen 5
        // with only the barrel pressed.
        penId = (at(p, 7) >> 3) & 0x0F;
        // Coordinates come low byte first: 0x34 then 0x12 gives 0x1234.
        x = at(p, 3) | (at(p, 4) << 8);
        y = at(p, 5) | (at(p, 6) << 8);
        tip = at(p, 7) & 1;
        barrel = at(p, 7) & 2;
        third = at(p, 7) & 4;
    } else if (m_connectionType == ConnectionType_Serial) {
        penId = (at(p, 6) >> 3) & 0x0F;
        // A serial coordinate is split into 2, 7 and 7 bits, giving the same 0 to 65535 range as
        // USB. Parts 1, 2 and 5 give 16384 + 256 + 5 = 16645.
        x = ((at(p, 3) & 3) << 14) | ((at(p, 4) & 0x7F) << 7) | (at(p, 5) & 0x7F);
        y = ((at(p, 6) & 3) << 14) | ((at(p, 7) & 0x7F) << 7) | (at(p, 8) & 0x7F);
        // On the serial line tip and barrel share a two-bit code, so they are never reported
        // together; codes 0 and 3 set neither.
        const int buttons = (at(p, 3) >> 2) & 3;
        tip = buttons == 1;
        barrel = buttons == 2;
        third = at(p, 3) & 0x20;
    }
}

bool LegacyHub::isHubBusy()
{
    return false;
}

bool LegacyHub::hasWX7Board() const
{
    return m_wx7Board;
}

bool LegacyHub::supportsRegistration() const
{
    return m_supportsRegistration;
}

int LegacyHub::penCount() const
{
    return m_penCount;
}

int LegacyHub::getNumTouchesSupported()
{
    // A negative touch count means none was given, and the base class decides; zero is a real
    // answer and means no touch.
    return m_touchCount < 0 ? Hub::getNumTouchesSupported() : m_touchCount;
}

bool LegacyHub::isTouchSupported()
{
    return getNumTouchesSupported() > 0;
}

int LegacyHub::getNumErasesSupported()
{
    return m_eraserCount;
}

bool LegacyHub::isEraseSupported()
{
    return getNumErasesSupported() > 0;
}

void LegacyHub::setConnected(bool connected)
{
    Hub::setConnected(connected);
    if (connected) {
        // Configure before reading: configureHub may have to reset the slate channel, which
        // empties the saved lists, and the reads must see the result. Its own result is not
        // checked, so the lists are loaded even when the hub does not answer.
        configureHub();
        readDevicesInformation(Device::LegacyNuvravoteType);
        readDevicesInformation(Device::LegacySlateType);
    }
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_board)
        m_board->setConnected(connected);
    // Disconnecting frees the handset objects but leaves the file alone, so the next connection
    // brings them back. Slates stay in memory until a read replaces them.
    if (!connected)
        removeVotes();
}

Hub::Type LegacyHub::hubType()
{
    return Type_Legacy;
}

bool LegacyHub::getDeviceCount(Device::Type type, int* count)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    // Counts what is in memory and, unlike getDeviceList, never reads the file. An unhandled type
    // counts as zero and still succeeds.
    int n = 0;
    if (type == Device::LegacyNuvravoteType)
        n = m_votes.size();
    else if (type == Device::LegacySlateType)
        n = m_slates.size();
    else if (type == Device::LegacyNuvraboardType)
        n = m_board ? 1 : 0;
    if (count)
        *count = n;
    return true;
}

bool LegacyHub::getDeviceList(Device::Type type, QList<Device*>* list)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    list->clear();
    if (type == Device::LegacyNuvravoteType) {
        // An empty list is taken as not yet loaded and read from the file. The caller gets
        // pointers the hub still owns; a later read, removal or disconnect can free them.
        if (m_votes.isEmpty())
            readDevicesInformation(type);
        *list = m_votes;
    } else if (type == Device::LegacySlateType) {
        if (m_slates.isEmpty())
            readDevicesInformation(type);
        *list = m_slates;
    } else if (type == Device::LegacyNuvraboardType && m_board) {
        list->append(m_board);
    }
    return true;
}

bool LegacyHub::getCompleteDeviceList(QList<Device*>* list)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    // Collected in a local list, so a failure leaves the caller's list untouched; the order is
    // board, handsets, slates.
    QList<Device*> all;
    for (Device::Type type : {Device::LegacyNuvraboardType, Device::LegacyNuvravoteType, Device::LegacySlateType}) {
        QList<Device*> part;
        if (!getDeviceList(type, &part))
            return false;
        all += part;
    }
    *list = all;
    return true;
}

bool LegacyHub::readRegisteredDevicesLists()
{
    // Both reads run before the results are combined, so a failed slate read does not skip the
    // handsets.
    const bool slates = readDevicesInformation(Device::LegacySlateType);
    const bool votes = readDevicesInformation(Device::LegacyNuvravoteType);
    return slates && votes;
}

void LegacyHub::processPacket(const QByteArray& packet)
{
    // A vote test reports its votes as a vote does.
    if (m_sessionState == 17 && !isPenPacket(packet) && processVotePacket(packet))
        return;
    // Reached for everything except a vote consumed in the test state; the switch below then
    // reacts only to the registration states 11, 12 and 18.
    Hub::processPacket(packet);
    const bool usb = m_connectionType == ConnectionType_USB;
    if (!usb && m_connectionType != ConnectionType_Serial)
        return;

    switch (m_sessionState) {
    case 11: {
        quint32 id = 0;
        bool batteryLow = false;
        int version = 0;
        if (usb) {
            LegacyVoteRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            id = reply.deviceId();
            batteryLow = reply.batteryLow();
            version = reply.deviceVersion();
        } else {
            LegacySerialVoteRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            id = reply.deviceId();
            batteryLow = reply.batteryLow();
            version = reply.deviceVersion();
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
            // A repeated answer from a known handset is dropped without a second entry or signal.
            // New entries reach the file when the registration is stopped.
            if (holdsVote(id))
                return;
            m_votes.append(new LegacyNuvravote(this, id, true, 0, QByteArray()));
        }
        // Emitted after the lock's scope has closed, so a directly connected slot does not run
        // inside it.
        emit voteDeviceRegistered(id, batteryLow, version);
        break;
    }
    case 12: {
        int slate = 0;
        if (usb) {
            LegacySlateRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            slate = reply.slateId();
        } else {
            LegacySerialSlateRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            slate = reply.slateId();
        }
        // First of two steps: the slate has only shown its id. It joins the list in state 18, once
        // a PIN has been started for it and comes back.
        emit generatePinforSlateRegistration(quint8(slate));
        break;
    }
    case 18: {
        int slate = 0;
        QString pin;
        if (usb) {
            LegacySlatePINRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            slate = reply.slateId();
            pin = reply.pin();
        } else {
            LegacySerialSlatePINRegistrationResponse reply(packet);
            if (!reply.isValid())
                return;
            slate = reply.slateId();
            pin = reply.pin();
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
            // The PIN in the reply must equal the one startSlatePINRegistration stored; a
            // different PIN or an already listed slate is ignored, and the state stays 18.
            if (pin != m_expectedPin || holdsSlate(quint32(slate)))
                return;
            m_slates.append(new Legacyslate(this, quint32(slate), pin, true, 0));
        }
        emit slateDeviceRegistered(quint8(slate));
        break;
    }
    default:
        break;
    }
}

bool LegacyHub::processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name)
{
    if (m_connectionType == ConnectionType_Serial) {
        LegacySerialPinNamingResponse reply(packet);
        // An invalid reply leaves uid and name unchanged.
        if (!reply.isValid())
            return false;
        uid = reply.deviceId();
        name = reply.pinText();
        return true;
    }
    if (m_connectionType == ConnectionType_USB) {
        LegacyPinNamingResponse reply(packet);
        if (!reply.isValid())
            return false;
        uid = reply.deviceId();
        name = reply.pinText();
        return true;
    }
    return false;
}

// The voting session goes with the session: a vote arriving later finds none.
bool LegacyHub::stopSession()
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    // With no session running this succeeds without sending anything.
    if (m_sessionState == 0)
        return true;
    // If the command cannot be sent, the state and the voting session are kept, so the stop can be
    // tried again.
    if (!send(HubCommand::stopSession()))
        return false;
    m_sessionState = 0;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    delete m_votingSession;
    m_votingSession = nullptr;
    return true;
}

quint32 LegacyHub::getDeviceId(quint32 address)
{
    return address;
}

Hub::ConnectionType LegacyHub::connectionType()
{
    return m_connectionType;
}

bool LegacyHub::setHubBusyCallback(HubBusyCallback, void*)
{
    return false;
}

bool LegacyHub::preprocessNuvravoteSession()
{
    // Empties the hub's own handset memory, not m_votes, so that the loop below can enable exactly
    // the handsets in our list.
    if (!send(HubCommand::clearHubOfLegacyVotes()))
        return false;
    // The uids are copied so that the lock is not held while waiting for replies, up to a second
    // per handset on the serial line; the packet thread needs that lock.
    QList<quint32> uids;
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        for (Device* d : qAsConst(m_votes))
            uids.append(d->uid());
    }
    for (quint32 uid : qAsConst(uids)) {
        quint32 answered = 0;
        bool ok = false;
        if (m_connectionType == ConnectionType_USB) {
            LegacyUsbEnableVoteResponse reply;
            ok = sendAndReceive(HubCommand::enableLegacyVote(uid), &reply, m_replyTimeout);
            answered = reply.deviceId();
        } else if (m_connectionType == ConnectionType_Serial) {
            LegacySerialEnableVoteResponse reply;
            ok = sendAndReceive(HubCommand::enableLegacyVote(uid), &reply, kSerialEnableTimeoutMs);
            answered = reply.deviceId();
        } else {
            return false;
        }
        // The reply must name the handset just enabled. The first timeout or mismatch ends the
        // loop, and handsets enabled before it are not undone.
        if (!ok || answered != uid) {
            recordError(Error_CommsFailure);
            return false;
        }
    }
    return true;
}

// ---- operations --------------------------------------------------------------

bool LegacyHub::configureHub()
{
    int slate = 0, vote = 0, board = 0, band = 0;
    if (m_connectionType == ConnectionType_USB) {
        LegacyRFResponse reply;
        if (!sendAndReceive(HubCommand::configureLegacyHub(), &reply, m_replyTimeout)) {
            recordError(Error_CommsFailure);
            return false;
        }
        slate = reply.slateChannel();
        vote = reply.voteChannel();
        board = reply.boardId();
        band = reply.rfBand();
    } else if (m_connectionType == ConnectionType_Serial) {
        LegacySerialRFResponse reply;
        if (!sendAndReceive(HubCommand::configureLegacyHub(), &reply, kSerialConfigureTimeoutMs)) {
            recordError(Error_CommsFailure);
            return false;
        }
        slate = reply.slateChannel();
        vote = reply.voteChannel();
        board = reply.boardId();
        band = reply.rfBand();
    } else {
        // Other connection types have nothing to ask; the channels keep their values and this
        // counts as success.
        return true;
    }
    m_slateChannel = slate;
    m_voteChannel = vote;
    m_boardId = board;
    m_rfBand = band;
    // The band must already be stored, since changeSlateChannel uses it to choose the number to
    // send. That call also goes through resetSteps, so a hub reporting slate channel 0 or 3, say,
    // loses its saved handsets and slates here.
    if (m_connectionType == ConnectionType_USB && slate != 1 && slate != 2) {
        m_slateChannel = 1;
        changeSlateChannel(1);
    }
    return true;
}

namespace {
// Zero stands for a value not yet learned from the hub; out is then left untouched.
bool known(int stored, quint8& out)
{
    if (stored == 0)
        return false;
    out = quint8(stored);
    return true;
}
} // namespace

bool LegacyHub::getSlateChannel(quint8& channel)
{
    return known(m_slateChannel, channel);
}

bool LegacyHub::getVoteChannel(quint8& channel)
{
    return known(m_voteChannel, channel);
}

bool LegacyHub::getBoardID(quint8& id)
{
    return known(m_boardId, id);
}

bool LegacyHub::getRFBand(quint8& band)
{
    return known(m_rfBand, band);
}

// Shared by the slate, vote and board id changes. The stored value changes only once the command
// is sent, and the registrations are then forgotten. False can therefore also mean that the change
// went out but the lists could not be saved.
bool LegacyHub::changeChannel(const QByteArray& command, quint8 channel, int& stored)
{
    if (!send(command))
        return false;
    stored = channel;
    return resetSteps();
}

bool LegacyHub::changeSlateChannel(quint8 channel)
{
    // In band 2 the hub is sent the channel plus 3: channel 1 goes out as 4, while 1 is what is
    // stored and reported.
    const quint8 sent = m_rfBand == 2 ? quint8(channel + 3) : channel;
    return changeChannel(HubCommand::setLegacySlateChannel(sent), channel, m_slateChannel);
}

bool LegacyHub::changeVoteChannel(quint8 channel)
{
    const quint8 sent = m_rfBand == 2 ? quint8(channel + 3) : channel;
    return changeChannel(HubCommand::setLegacyVoteChannel(sent), channel, m_voteChannel);
}

bool LegacyHub::changeBoardID(quint8 id)
{
    return changeChannel(HubCommand::setLegacyBoardID(id), id, m_boardId);
}

bool LegacyHub::clearHub()
{
    // If the command cannot be sent, the && leaves the lists and the file as they were.
    return send(HubCommand::clearHubOfLegacyVotes()) && resetSteps();
}

bool LegacyHub::clearHubOfVotes()
{
    if (!send(HubCommand::clearHubOfLegacyVotes()))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    removeVotes();
    return writeDevicesInformation(Device::LegacyNuvravoteType);
}

bool LegacyHub::clearHubOfSlates()
{
    // The result is ignored: the slates are forgotten here even if the hub could not be told.
    disableSlates();
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    removeSlates();
    return writeDevicesInformation(Device::LegacySlateType);
}

bool LegacyHub::clearVoteWithID(quint64 uid)
{
    if (!send(HubCommand::unregisterLegacyVote(uid)))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    for (int i = 0; i < m_votes.size(); ++i) {
        if (m_votes.at(i)->uid() == uid) {
            // takeAt unlinks the object before it is freed, and the break ends the loop because
            // the indexes have shifted. A uid that is not listed changes nothing, but the file is
            // still rewritten.
            delete m_votes.takeAt(i);
            break;
        }
    }
    return writeDevicesInformation(Device::LegacyNuvravoteType);
}

bool LegacyHub::disableSlates()
{
    return send(HubCommand::turnOffLegacySlates());
}

bool LegacyHub::useRFSlates()
{
    return send(HubCommand::startLegacySlateSession());
}

bool LegacyHub::startVoteRegistrationSession()
{
    if (!send(HubCommand::voteRegistration()))
        return false;
    // State 11 makes processPacket read incoming packets as handset registrations.
    m_sessionState = 11;
    return true;
}

bool LegacyHub::stopVoteRegistrationSession()
{
    if (!send(HubCommand::stopSession()))
        return false;
    // The state returns to 0 even if the write fails, and the result tells the caller. If the stop
    // command itself cannot be sent, registration stays active and nothing is saved.
    const bool written = writeDevicesInformation(Device::LegacyNuvravoteType);
    m_sessionState = 0;
    return written;
}

bool LegacyHub::startSlateRegistrationSession()
{
    if (!send(HubCommand::startLegacySlateRegistration()))
        return false;
    m_sessionState = 12;
    return true;
}

bool LegacyHub::stopSlateRegistrationSession()
{
    // Slate registration has its own stop command; saving and state handling follow the handset
    // version.
    if (!send(HubCommand::stopLegacySlateRegistration()))
        return false;
    const bool written = writeDevicesInformation(Device::LegacySlateType);
    m_sessionState = 0;
    return written;
}

bool LegacyHub::startSlatePINRegistration(quint8 slateId, RegistrationCode code)
{
    {
        // Stored before the command goes out, so that a quick answer is compared with the new PIN.
        // The code letters A, C, F become "136".
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        m_expectedPin = QString(toLegacyPINChar(code.char1().unicode())) + toLegacyPINChar(code.char2().unicode()) +
                        toLegacyPINChar(code.char3().unicode());
    }
    if (!send(HubCommand::startLegacySlatePINRegistration(slateId, m_slateChannel, code)))
        return false;
    m_sessionState = 18;
    return true;
}

bool LegacyHub::enableSlate(quint8 slateId)
{
    QString pin;
    {
        std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
        for (Device* d : qAsConst(m_slates)) {
            if (d->uid() == slateId) {
                pin = static_cast<Legacyslate*>(d)->pin();
                break;
            }
        }
    }
    // An unlisted slate and one saved without a PIN both end here, before anything is sent,
    // because the command needs the PIN.
    if (pin.isEmpty()) {
        recordError(Error_CommsFailure);
        return false;
    }
    return send(HubCommand::turnOnLegacySlate(slateId, pin));
}

bool LegacyHub::removeSlate(quint8 slateId)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    for (int i = 0; i < m_slates.size(); ++i) {
        if (m_slates.at(i)->uid() == slateId) {
            delete m_slates.takeAt(i);
            break;
        }
    }
    // The turn-off command carries no slate id, so it is not limited to the slate removed; its
    // result is ignored and the list is saved regardless.
    disableSlates();
    return writeDevicesInformation(Device::LegacySlateType);
}

bool LegacyHub::startVoteTestSession()
{
    if (!startVotingSession(VotingMode_Single, nullptr, nullptr))
        return false;
    // State 17 makes processPacket offer packets other than pen packets to the vote handling
    // first.
    m_sessionState = 17;
    return true;
}

bool LegacyHub::readNuvravoteList(QList<Device*>* list)
{
    // Unlike getDeviceList this needs no connection and returns true even if the read fails,
    // possibly with an empty list.
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_votes.isEmpty())
        readDevicesInformation(Device::LegacyNuvravoteType);
    *list = m_votes;
    return true;
}

bool LegacyHub::readNuvraSlateList(QList<Device*>* list)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (m_slates.isEmpty())
        readDevicesInformation(Device::LegacySlateType);
    *list = m_slates;
    return true;
}

int LegacyHub::nuvraboardCount()
{
    int count = 0;
    // Gives 0 while disconnected, even for a hub that has a board.
    return getDeviceCount(Device::LegacyNuvraboardType, &count) ? count : 0;
}

void LegacyHub::removeVotes()
{
    // Callers often hold this lock already, which works because it is recursive. Only memory is
    // cleared; the file changes when writeDevicesInformation is called.
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    qDeleteAll(m_votes);
    m_votes.clear();
}

void LegacyHub::removeSlates()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    qDeleteAll(m_slates);
    m_slates.clear();
}

QString LegacyHub::groupName() const
{
    // A board's hub is filed under its serial number, while hubs without a board share one group
    // and so the same saved lists.
    return m_belongsToBoard ? QString::number(m_serialNumber) : QString::fromLatin1(kStandAloneGroup);
}

bool LegacyHub::readDevicesInformation(Device::Type type)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    m_settings->sync();   // nothing is written through it, so this reads the file again
    m_settings->beginGroup(groupName());
    if (type == Device::LegacySlateType) {
        // The old objects are freed and rebuilt, so the file wins over registrations not yet
        // saved, and earlier pointers to them become invalid.
        removeSlates();
        const int n = m_settings->beginReadArray(QStringLiteral("Slates"));
        for (int i = 0; i < n; ++i) {
            m_settings->setArrayIndex(i);
            const int id = m_settings->value(QStringLiteral("ID")).toInt();
            const QString pin = m_settings->value(QStringLiteral("PIN")).toString();
            m_slates.append(new Legacyslate(this, quint32(id), pin, true, 0));
        }
        m_settings->endArray();
    } else if (type == Device::LegacyNuvravoteType) {
        removeVotes();
        const QStringList uids = m_settings->value(QStringLiteral("nuvravotes")).toStringList();
        for (const QString& text : uids)
            m_votes.append(new LegacyNuvravote(this, text.trimmed().toUInt(), true, 0, QByteArray()));
    }
    m_settings->endGroup();
    return m_settings->status() == QSettings::NoError;
}

// The file is shared by every hub and user of the machine: it is read again,
// changed in a new file beside it and renamed into place, so that a link
// planted at its path is replaced, never written through.
bool LegacyHub::writeDevicesInformation(Device::Type type)
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    const QString path = settingsFilePath();
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // The new file is made in the same directory because rename cannot move a file between file
    // systems.
    QTemporaryFile file(info.absolutePath() + QStringLiteral("/.NuvraSystem.ini.XXXXXX"));
    bool ok = file.open();
    // The present contents are copied first so that the groups of other hubs survive; a missing
    // file or a link starts from an empty one. If the copy fails, nothing is replaced.
    if (ok && info.isFile() && !info.isSymLink()) {
        QFile current(path);
        ok = current.open(QIODevice::ReadOnly) && file.write(current.readAll()) >= 0;
    }
    const QString temporary = file.fileName();
    file.close();
    if (ok) {
        QSettings out(temporary, QSettings::IniFormat);
        out.beginGroup(groupName());
        if (type == Device::LegacySlateType) {
            // Without this, a shorter list would leave old entries behind: going from three slates
            // to one would keep the keys of the second and third.
            out.remove(QStringLiteral("Slates"));
            out.beginWriteArray(QStringLiteral("Slates"), m_slates.size());
            for (int i = 0; i < m_slates.size(); ++i) {
                out.setArrayIndex(i);
                out.setValue(QStringLiteral("ID"), m_slates.at(i)->uid());
                out.setValue(QStringLiteral("PIN"), static_cast<Legacyslate*>(m_slates.at(i))->pin());
            }
            out.endArray();
        } else if (type == Device::LegacyNuvravoteType) {
            out.remove(QStringLiteral("nuvravotes"));
            QStringList uids;
            for (Device* d : qAsConst(m_votes))
                uids << QString::number(d->uid());
            out.setValue(QStringLiteral("nuvravotes"), uids);
        }
        out.endGroup();
        // Forces the data to disk now, so that status() covers the write before the file is moved
        // into place.
        out.sync();
        ok = out.status() == QSettings::NoError;
    }
    const QByteArray from = QFile::encodeName(temporary);
    // The && chain stops at the first failure, so the old file is replaced only by a complete new
    // one. Temporary files are created for their owner alone; 0664 opens the result to reading by
    // others and writing by the group.
    ok = ok && ::chmod(from.constData(), 0664) == 0 &&
         std::rename(from.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        QFile::remove(temporary);
        recordError(Error_Failed);
        return false;
    }
    // The temporary name is gone after the rename, so the destructor must not try to delete it.
    file.setAutoRemove(false);
    return true;
}

QString LegacyHub::expectedPin() const
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    return m_expectedPin;
}

// Registrations are forgotten after a channel, board id or clear command.
bool LegacyHub::resetSteps()
{
    disableSlates();
    // Held from clearing to saving, so the packet thread cannot add a device in between. Both
    // files sections are written even if the first write fails.
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    removeVotes();
    removeSlates();
    const bool votes = writeDevicesInformation(Device::LegacyNuvravoteType);
    const bool slates = writeDevicesInformation(Device::LegacySlateType);
    return votes && slates;
}

// Takes no lock itself: the caller must hold the device lock, as processPacket does, so that the
// check and the append that follows are one step.
bool LegacyHub::holdsVote(quint32 uid) const
{
    for (Device* d : m_votes)
        if (d->uid() == uid)
            return true;
    return false;
}

bool LegacyHub::holdsSlate(quint32 uid) const
{
    for (Device* d : m_slates)
        if (d->uid() == uid)
            return true;
    return false;
}

} // namespace Nuvrasystem
