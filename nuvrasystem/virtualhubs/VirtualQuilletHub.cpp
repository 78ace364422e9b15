/*
 * Presents a cloud presenter session as a radio hub: learner tokens become device serials,
 * learners become expression devices, and questions run as polls on a channel. Login comes first
 * through verifyAndInitialize, then startQuilletSession opens the channel whose signals feed the
 * learner and answer slots. m_channelConnected tells whether the channel may be used, and
 * m_sessionState decides how an incoming answer is read. The device list and the address map are
 * shared under m_deviceLock. A lost channel is retried from a timer until a try succeeds or the
 * hub gives up with a signal.
 */
#include "VirtualQuilletHub.h"

#include "InformationResponse.h"
#include "NuvraSystem.h"
#include "OKResponse.h"
#include "QuilletController.h"
#include "QuilletEnhancedQuestionSession.h"
#include "TwoPointFourGHzNuvraexpression.h"

#include <QDebug>

#include <mutex>

namespace Nuvrasystem {

namespace {

// The mutex is recursive, so a method that holds it may call another one that takes it on the same
// thread.
typedef std::lock_guard<std::recursive_mutex> DeviceLock;

// The learner's picks without separators.
QString withoutSeparators(QString text)
{
    text.remove(QLatin1Char(','));
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace

VirtualQuilletHub::VirtualQuilletHub(NuvraSystem* system, int handle, bool connected, int productId, QString url,
                                     QString hubName, QString user, QString password,
                                     AvailabilityChanged availabilityChanged)
    : VirtualTwoPointFourGHzHub(system, handle, 0, connected, productId, QString())
    , m_user(user)
    , m_password(password)
    , m_availabilityChanged(availabilityChanged)
{
    // Queued connections look argument types up by the name written in the signal or slot, so the
    // types are registered under their unqualified names too.
    qRegisterMetaType<Quillet::Learner>("Learner");
    qRegisterMetaType<Quillet::RemoteControlMessage>("RemoteControlMessage");
    reset(url, hubName);
    m_retryTimer = new QTimer(this);
    // Single shot, because onRetryConnection starts the timer again itself after a failed try. The
    // next wait thus begins only when the last try has ended.
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &VirtualQuilletHub::onRetryConnection);
}

VirtualQuilletHub::~VirtualQuilletHub()
{
    // Goes first, so that no retry can start while the rest is taken down.
    delete m_retryTimer;
    m_retryTimer = nullptr;
    // Deleted before the channel is cut and the presenter's session stopped, since it was built on
    // the same channel.
    delete m_enhancedSession;
    // Closing the session must not call back into a hub being destroyed.
    if (m_channel)
        m_channel->disconnect(this);
    // At process exit the controller may already be gone, and its client with it.
    if (m_presenter) {
        m_presenter->doStopSession();
        QuilletController::instance()->deletePresenter();
    }
}

// ---- set-up and connection ---------------------------------------------------

void VirtualQuilletHub::reset(const QString& url, const QString& hubName)
{
    m_serial = kSerial;
    m_hubName = hubName;
    m_initialised = false;
    // Only fetches the client for this address; the login waits for startHub. The destructor hands
    // the client back through deletePresenter.
    m_presenter = QuilletController::instance()->getPresenter(url);
}

void VirtualQuilletHub::verifyAndInitialize()
{
    m_channelConnected = false;
    // Set ahead of the outcome: startHub skips the login unless it is set, and clears it again
    // when the presenter is missing or the login fails.
    m_initialised = true;
    startHub();
}

bool VirtualQuilletHub::startHub()
{
    if (!m_presenter) {
        m_initialised = false;
        return false;
    }
    // A presenter that is already logged in is not asked again, which lets a reconnection reuse
    // its login.
    if (m_initialised && !m_channelConnected && !m_presenter->bLoggedIn) {
        if (!m_presenter->doLogin(m_user, m_password))
            m_initialised = false;
    }
    return m_initialised;
}

void VirtualQuilletHub::connectChannel()
{
    // m_channel must be set before this runs. Two of the signals go straight to members of Hub,
    // the others through this class first.
    PresenterCollab* channel = m_channel;
    connect(channel, &PresenterCollab::connectionClosed, this, &VirtualQuilletHub::onDisconnected);
    connect(channel, &PresenterCollab::learnerJoin, this, &VirtualQuilletHub::onLearnerJoin);
    connect(channel, &PresenterCollab::learnerUnregister, this, &VirtualQuilletHub::onLearnerUnregister);
    connect(channel, &PresenterCollab::controllerRegister, this, &Hub::controllerRegister);
    connect(channel, &PresenterCollab::learnerPollResponse, this, &VirtualQuilletHub::onLearnerPollResponse);
    connect(channel, &PresenterCollab::remoteControl, this, &VirtualQuilletHub::onRemoteControlMessage);
    connect(channel, &PresenterCollab::unhandledMessage, this, &Hub::collaborationMessage);
}

// Starts the presenter's session, then the websocket, then moves the hub to the new channel. A
// failure in the first two steps returns before m_channel or the connected flag is touched.
bool VirtualQuilletHub::startQuilletSession()
{
    if (!m_presenter || !m_presenter->doStartSession())
        return false;
    PresenterCollab* channel = nullptr;
    if (!m_presenter->startWebsocket(&channel) || !channel)
        return false;
    // An earlier channel of the client must no longer reach the hub.
    if (m_channel && m_channel != channel)
        m_channel->disconnect(this);
    m_channel = channel;
    connectChannel();
    // An enhanced session outlives a lost channel and is moved to the new one, so pointers to it
    // stay usable after a reconnection.
    if (m_enhancedSession)
        m_enhancedSession->rebind(channel);
    // Raised last, so that methods guarded by this flag find the signals connected and the
    // enhanced session already moved.
    m_channelConnected = true;
    return true;
}

int VirtualQuilletHub::state()
{
    // Tested first, so an unconnected hub reports 2 even when its channel is missing as well. Each
    // failing check also records its error.
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return 2;
    }
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        return 3;
    }
    return 0;
}

QString VirtualQuilletHub::asGetHubDetails()
{
    // The address fields are empty: no device stands behind this hub.
    return hubDescriptor(name());
}

void VirtualQuilletHub::onDisconnected(bool bClosedForInactivity)
{
    // clearHubOfExpressions raises this flag while it removes the learners, and a close during
    // that time starts no retry.
    if (m_clearing)
        return;
    // The stop closes the channel again; that close is no new loss.
    if (m_channel)
        m_channel->disconnect(this);
    if (m_presenter)
        m_presenter->doStopSession();
    m_channelConnected = false;
    // A close for inactivity is reported at once and not retried.
    if (bClosedForInactivity) {
        emit quilletSessionDisconnected(true);
        return;
    }
    // Counts the timer run started here. With a kMaxRetries of 3, failed tries raise it to 2, 3
    // and 4, so the third failure is the last.
    m_retryCount = 1;
    m_retryTimer->start();
}

void VirtualQuilletHub::onRetryConnection()
{
    // The same flags as in verifyAndInitialize, since startHub logs in only with this combination.
    m_channelConnected = false;
    m_initialised = true;
    startHub();
    if (m_initialised)
        startQuilletSession();
    if (m_channelConnected)
        return;
    ++m_retryCount;
    // Another try needs a working login and an empty lastError as well as a count within the
    // limit, so an error text from the presenter ends the retries early.
    if (m_retryCount <= kMaxRetries && m_initialised && m_presenter && m_presenter->lastError.isEmpty()) {
        m_retryTimer->start();
        return;
    }
    // False tells receivers that the retries failed, as opposed to a close for inactivity.
    emit quilletSessionDisconnected(false);
}

// ---- learners and devices ------------------------------------------------------

qint32 VirtualQuilletHub::getSerialForToken(const QString& token)
{
    // The map is keyed by serial, so a token is found by walking it. Entries are not removed when
    // a learner leaves, so a returning learner gets the same serial back.
    for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it)
        if (it.value() == token)
            return it.key();
    // Bytes above 127 count as negative. The token "ab" gives 97 + 98 = 195; "ba" has the same sum
    // and, coming second, moves on to 196 if that is free.
    qint32 sum = 0;
    for (const char byte : token.toUtf8())
        sum += qint32(qint8(byte));
    // The next free value from the sum on; 0 is no serial.
    qint32 serial = sum;
    while (serial == 0 || m_tokens.contains(serial))
        ++serial;
    m_tokens.insert(serial, token);
    return serial;
}

QString VirtualQuilletHub::getTokenForSerial(qint32 serial) const
{
    // An unknown serial gives an empty token. Callers cast a uid back to qint32, which undoes the
    // cast made in onLearnerJoin, so a negative serial is found again.
    return m_tokens.value(serial, QString(""));
}

void VirtualQuilletHub::releaseDevices(const QList<Device*>& devices)
{
    // Deletion waits for the event loop, so code further up the call stack can finish with a
    // device pointer it still holds.
    for (Device* device : devices)
        device->deleteLater();
}

// Removes the device from the list and hands it to the caller, who has to release it. The address
// map is not touched.
Device* VirtualQuilletHub::takeExpressionDevice(quint32 uid)
{
    DeviceLock lock(m_deviceLock);
    for (int i = 0; i < m_expressionList.devices.size(); ++i)
        if (m_expressionList.devices.at(i)->uid() == uid)
            return m_expressionList.devices.takeAt(i);
    return nullptr;
}

// Serves both the channel's join signal and readExpressionList, which calls it for each learner it
// has read.
void VirtualQuilletHub::onLearnerJoin(Learner learner)
{
    const quint32 uid = quint32(getSerialForToken(learner.userToken));
    Device* device = new TwoPointFourGHzNuvraexpression(this, uid, quint16(uid & 0xFFFF), learner.userName,
                                                        learner.userToken.toUtf8());
    Device* replaced = nullptr;
    {
        DeviceLock lock(m_deviceLock);
        // The loop variable is a reference to the list's own pointer, so assigning to it puts the
        // new device in the old one's place.
        for (Device*& existing : m_expressionList.devices) {
            if (existing->uid() == uid) {
                replaced = existing;
                existing = device;
                break;
            }
        }
        if (!replaced) {
            m_expressionList.devices.append(device);
            // The key is the low half of the uid, the same address the device was built with: uid
            // 0x100C3 is filed under 0x00C3.
            m_addressMap.insert(quint16(uid & 0xFFFF), uid);
            m_expressionList.stale = true;
        }
    }
    // A learner who joins again only gets a fresh device object: no registration signal and no
    // naming answer follow.
    if (replaced) {
        replaced->deleteLater();
        return;
    }
    emit quilletDeviceRegistered(learner.userName, uid, device->subType(), learner.deviceType);
    // During an end-user naming session the name a learner joins with is the answer. A registered
    // callback takes the place of the signal.
    if (m_sessionState == State_EndUserNaming) {
        if (m_endUserNamingCallback)
            m_endUserNamingCallback(this, uid, m_questionNumber, learner.userName, m_sessionUserData);
        else
            emit endUserNamingSessionResponse(this, uid, m_questionNumber, learner.userName);
    }
}

void VirtualQuilletHub::onLearnerUnregister(QString userToken)
{
    // A token not seen before is given a serial here too, but then no device is found and nothing
    // is reported.
    const qint32 serial = getSerialForToken(userToken);
    Device* device = takeExpressionDevice(quint32(serial));
    if (!device)
        return;
    setStale(m_expressionList, true);
    // Carries the signed serial, while quilletDeviceRegistered carries the same value as an
    // unsigned uid.
    emit quilletDeviceRemoved(serial);
    device->deleteLater();
}

bool VirtualQuilletHub::readExpressionList()
{
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        return false;
    }
    // A failed request is repeated once, at once.
    if (!m_presenter->doGetLearners() && !m_presenter->doGetLearners())
        return false;
    const QList<Quillet::Learner> learners = m_presenter->learners;
    // An empty answer counts as success and leaves the present devices in the list.
    if (learners.isEmpty())
        return true;
    QList<Device*> old;
    {
        DeviceLock lock(m_deviceLock);
        // With the list emptied first, onLearnerJoin finds nothing to replace, so each distinct
        // learner is appended and announced again.
        old.swap(m_expressionList.devices);
    }
    releaseDevices(old);
    for (const Quillet::Learner& learner : learners)
        onLearnerJoin(learner);
    return true;
}

// This and the next three readers succeed with nothing to do, because the hub builds only
// expression devices.
bool VirtualQuilletHub::readVoteList()
{
    return true;
}

bool VirtualQuilletHub::readSlateList()
{
    return true;
}

bool VirtualQuilletHub::readPenExpressionList()
{
    return true;
}

bool VirtualQuilletHub::readVirtualVoteList()
{
    return true;
}

bool VirtualQuilletHub::getDeviceList(Device::Type type, QList<Device*>* list)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    // This type gets the list as it stands, without the reread a stale list causes below.
    if (type == Device::Type(9)) {
        DeviceLock lock(m_deviceLock);
        *list = m_expressionList.devices;
        return true;
    }
    // Other types are answered with an empty list and success, not with an error.
    if (type != Device::NuvraexpressionType) {
        list->clear();
        return true;
    }
    if (isStale(m_expressionList)) {
        if (!readExpressionList())
            return false;
        // Cleared only after the read, because onLearnerJoin sets the flag again for each device
        // it appends.
        setStale(m_expressionList, false);
    }
    DeviceLock lock(m_deviceLock);
    *list = m_expressionList.devices;
    return true;
}

bool VirtualQuilletHub::getDeviceCount(Device::Type type, int* count)
{
    // Counts the list as it is; a stale list is not read again for this.
    DeviceLock lock(m_deviceLock);
    *count = type == Device::NuvraexpressionType ? m_expressionList.devices.size() : 0;
    return true;
}

quint32 VirtualQuilletHub::getDeviceId(quint32 uid)
{
    return uid;
}

bool VirtualQuilletHub::removeNuvraexpression(quint32 uid)
{
    // Refused while a session runs. The device itself stays listed until onLearnerUnregister or a
    // new read takes it out.
    if (m_sessionState != State_Idle || !findExpressionDevice(uid) || !m_channelConnected)
        return false;
    m_channel->removeLearner(getTokenForSerial(qint32(uid)));
    m_sessionState = State_Idle;
    setStale(m_expressionList, true);
    return true;
}

// Unlike removeNuvraexpression, this also works during a session and does not mark the list stale.
void VirtualQuilletHub::removeQuilletLearner(quint32 uid)
{
    if (m_channelConnected && findExpressionDevice(uid))
        m_channel->removeLearner(getTokenForSerial(qint32(uid)));
}

QByteArray VirtualQuilletHub::okBytes()
{
    // Two literals, because a hex escape takes in all hex digits that follow it: written as one,
    // the 2 would become part of the escape. The length covers the four bytes without the
    // terminator.
    return QByteArray("\x04" "2OK", 4);
}

bool VirtualQuilletHub::clearHub(OKResponse* reply)
{
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        m_clearing = false;
        return false;
    }
    if (reply)
        *reply = OKResponse(okBytes());
    return true;
}

// There are no votes to remove, so OK is answered even without a channel. The slate, board and pen
// variants share this reply.
bool VirtualQuilletHub::clearHubOfVotes(OKResponse* reply)
{
    if (reply)
        *reply = OKResponse(okBytes());
    return true;
}

bool VirtualQuilletHub::clearHubOfSlates(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

bool VirtualQuilletHub::clearHubOfBoards(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

bool VirtualQuilletHub::clearHubOfPenExpressions(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

bool VirtualQuilletHub::clearHubOfExpressions(OKResponse* reply)
{
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        m_clearing = false;
        return false;
    }
    m_clearing = true;
    if (reply)
        *reply = OKResponse(okBytes());
    QList<quint32> uids;
    {
        DeviceLock lock(m_deviceLock);
        // Copied under the lock and walked without it, so the lock is not held across the channel
        // calls. Address entries outlive their devices; removeNuvraexpression turns down a uid
        // whose device is gone.
        uids = m_addressMap.values();   // ascending address order
    }
    for (quint32 uid : qAsConst(uids))
        removeNuvraexpression(uid);
    setStale(m_expressionList, true);
    updateExpressionList();
    m_clearing = false;
    return true;
}

// ---- registration and naming -------------------------------------------------

void VirtualQuilletHub::clearNamingValues()
{
    m_namingRegistration = false;
    m_namingCharacterType = CharacterType_Any;
    m_namingOptions = 0;
    m_namingFlag = false;
}

bool VirtualQuilletHub::startExpressionRegistrationSession(quint16, quint8, quint8, RegistrationCode)
{
    // While this state is set, idleForStart refuses question sessions.
    // stopExpressionRegistrationSession returns it to idle.
    if (m_channelConnected)
        m_sessionState = State_Registration;
    // Learners register by joining the live session.
    return false;
}

bool VirtualQuilletHub::startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                 RegistrationCode code,
                                                                 CharacterType characterType, bool flag,
                                                                 quint8 maxNameLength)
{
    // Stored before the shared start and reset by clearNamingValues when a session is stopped.
    m_namingRegistration = true;
    m_namingCharacterType = characterType;
    m_namingFlag = flag;
    m_namingOptions = maxNameLength;
    return startExpressionRegistrationSession(count, option1, option2, code);
}

bool VirtualQuilletHub::stopExpressionRegistrationSession()
{
    clearNamingValues();
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
    } else {
        // Marked stale so that the next getDeviceList asks for the learners again instead of using
        // the cached list.
        setStale(m_expressionList, true);
        updateExpressionList();
    }
    asEndExpressionRegSession();
    // Reached with or without a channel, so a lost connection cannot leave the hub in the
    // registration state. Only the result tells the two cases apart.
    m_sessionState = State_Idle;
    return m_channelConnected;
}

void VirtualQuilletHub::asEndExpressionRegSession() {}

bool VirtualQuilletHub::asGetRegistrationPin(RegistrationCode& code)
{
    const QString sessionCode = m_presenter ? m_presenter->sessionCode : QString();
    // The first two characters of the session code are left out: "XYABCD" gives the PIN "ABCD" and
    // the code "ABC". Fewer than five characters therefore end in false, with the caller's code
    // unchanged.
    m_pin = sessionCode.size() > 2 ? sessionCode.mid(2) : QString("");
    // A registration code has three letters; a shorter PIN makes none.
    if (m_pin.size() < 3)
        return false;
    code = RegistrationCode(m_pin.left(3));
    return true;
}

bool VirtualQuilletHub::getRegistrationInfo(InformationResponse* info)
{
    static const char bytes[] = {0x0B, 'Q', 0x00, 0x01, 0x00, char(0x81), 0x00, 0x00, 0x00, 0x00, 0x00};
    // The length is passed because the array holds zero bytes, at which a plain C string would
    // end.
    if (info)
        *info = InformationResponse(QByteArray(bytes, sizeof bytes));
    return true;
}

bool VirtualQuilletHub::startExpressionNamingSession()
{
    return false;
}

bool VirtualQuilletHub::stopExpressionNamingSession()
{
    clearNamingValues();
    return m_sessionState == State_Idle;
}

bool VirtualQuilletHub::nameExpression(quint32, const QString&, ExpressionNameReceivedResponse*)
{
    recordError(Error_NotSupported);
    return false;
}

// Starts no poll: the names come from learners joining while this state is set. The length is
// checked but, like the character type, not kept.
bool VirtualQuilletHub::startExpressionEnduserNamingSession(int questionNumber, CharacterType, int maxNameLength,
                                                            bool, EndUserNameCallback callback, void* user)
{
    if (!canStartQuestion(questionNumber) || !isValidMaxNameLength(maxNameLength))
        return false;
    if (!idleForStart())
        return false;
    m_endUserNamingCallback = callback;
    m_sessionUserData = user;
    m_questionNumber = questionNumber;
    m_sessionState = State_EndUserNaming;
    return true;
}

bool VirtualQuilletHub::stopExpressionEndUserNamingSession()
{
    clearNamingValues();
    // Stopping when idle succeeds, but a session of another kind is left running and gives false.
    if (m_sessionState == State_Idle)
        return true;
    if (m_sessionState != State_EndUserNaming)
        return false;
    m_sessionState = State_Idle;
    updateExpressionList();
    return true;
}

QString VirtualQuilletHub::getNameLimitChars(int characterType)
{
    switch (characterType) {
    case 0: return QStringLiteral("Any");
    case 1: return QStringLiteral("Numeric");
    case 2: return QStringLiteral("AlphaNumericLower");
    case 3: return QStringLiteral("AlphaNumericUpper");
    case 4: return QStringLiteral("AutoCaseFirstChar");
    default: return QString("");
    }
}

// ---- fixed answers -------------------------------------------------------------

quint64 VirtualQuilletHub::serialNumber()
{
    return m_serial;
}

void VirtualQuilletHub::setConnected(bool connected)
{
    // No device lists to read from a hub: learners come with the session.
    Hub::setConnected(connected);
}

bool VirtualQuilletHub::isVirtual()
{
    return true;
}

bool VirtualQuilletHub::isQuilletHub()
{
    return true;
}

PresenterClient* VirtualQuilletHub::quilletPresenterClient()
{
    return m_presenter;
}

QString VirtualQuilletHub::name()
{
    return m_hubName;
}

QString VirtualQuilletHub::getQuilletLastError()
{
    return m_presenter ? m_presenter->lastError : QString();
}

// Answers arrive as channel signals and not as packets, so the packet handlers are empty.
void VirtualQuilletHub::processPacket(const QByteArray&) {}

void VirtualQuilletHub::handleAsEvent(EventType, const QByteArray&) {}

void VirtualQuilletHub::processGenericAsyncPacket(const QByteArray&) {}

bool VirtualQuilletHub::sendGenericAsyncMessage(quint32, const QByteArray&)
{
    return true;
}

// ---- remote control and collaboration ------------------------------------------

bool VirtualQuilletHub::publishQuilletCollaborationMessage(QString address, QString type, QString data)
{
    if (!m_channelConnected)
        return false;
    m_channel->publishMessage(address, type, data);
    return true;
}

void VirtualQuilletHub::sendQuilletPresenterIsActiveToRemote()
{
    if (m_channelConnected)
        m_channel->sendPresenterIsActiveToRemote();
}

void VirtualQuilletHub::sendQuilletCurrentLessonToRemote(QString lessonId, QString name)
{
    if (m_channelConnected)
        m_channel->sendCurrentLessonToRemote(lessonId, name);
}

void VirtualQuilletHub::sendQuilletCurrentCardToRemote(int card, int total)
{
    if (m_channelConnected)
        m_channel->sendCurrentCardToRemote(card, total);
}

// Leaves the image on the channel for a later card or poll, as bytes or as the address of an
// upload. A failed upload, or one without an address, falls back to the bytes, so false means only
// that there is no channel.
bool VirtualQuilletHub::storeCardImage(const QByteArray& image)
{
    if (!m_channelConnected)
        return false;
    // The limit itself is excluded: an image of exactly kInlineImageLimit bytes is uploaded.
    if (image.size() < kInlineImageLimit) {
        m_channel->cardImage = image;
        return true;
    }
    QString id;
    QString url;
    if (m_presenter->doUploadResource(QStringLiteral("temp.jpg"), image, &id, &url) && !url.isEmpty()) {
        m_channel->cardImageUrl = url;
    } else {
        qDebug() << "[VirtualQuilletHub] Image upload failed, the card goes inline";
        m_channel->cardImage = image;
    }
    return true;
}

bool VirtualQuilletHub::sendQuilletImageCard(const QByteArray& image, bool flag)
{
    // The image has to be on the channel first, since showImageCard is given only the flag.
    if (!storeCardImage(image))
        return false;
    m_channel->showImageCard(flag);
    return true;
}

void VirtualQuilletHub::setQuilletPollImage(const QByteArray& image)
{
    storeCardImage(image);
}

void VirtualQuilletHub::stopQuilletPoll()
{
    if (m_channelConnected)
        m_channel->stopPoll();
}

void VirtualQuilletHub::pauseQuilletPoll()
{
    if (m_channelConnected)
        m_channel->pausePoll();
}

void VirtualQuilletHub::resumeQuilletPoll()
{
    if (m_channelConnected)
        m_channel->resumePoll();
}

void VirtualQuilletHub::onRemoteControlMessage(RemoteControlMessage message)
{
    emit remoteControlMessage(message.from, message.type, message.data);
}

// ---- polls ---------------------------------------------------------------------

bool VirtualQuilletHub::canStartQuestion(int questionId)
{
    // The first failing test decides which error is recorded. Passing them all also means that
    // startPoll may use the channel. Question numbers start at 1.
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        return false;
    }
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (questionId < 1) {
        recordError(Error_BadQuestionId);
        return false;
    }
    return true;
}

bool VirtualQuilletHub::idleForStart()
{
    // Callers test this last, so a bad argument is reported as such even while another session
    // runs.
    if (m_sessionState != State_Idle) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    return true;
}

// Needs a successful canStartQuestion, as it uses the channel unchecked. Callers store their
// callback first, so it is in place when answers begin.
void VirtualQuilletHub::startPoll(Quillet::PollType::POLL_TYPE poll, Quillet::OrdinalType::ORDINAL_TYPE ordinal,
                                  int options, int correct, int questionId, void* user, int state)
{
    m_sessionUserData = user;
    m_questionNumber = questionId;
    m_channel->startPoll(poll, ordinal, options, correct);
    // Set after the poll has been started. Under the idle state processQuestionResponse refuses an
    // answer.
    m_sessionState = state;
}

namespace {

Quillet::OrdinalType::ORDINAL_TYPE choiceOrdinal(DisplayOption display)
{
    switch (display) {
    case DisplayOption_Digits: return Quillet::OrdinalType::NUMBER;
    case DisplayOption_LowerCase: return Quillet::OrdinalType::ALPHA_LOWER;
    // Display options other than digits and lower case are shown as upper-case letters.
    default: return Quillet::OrdinalType::ALPHA_UPPER;
    }
}

} // namespace

bool VirtualQuilletHub::startMultichoiceSession(int questionId, int numOptions, int numResponses,
                                                DisplayOption display, TimeUnit, int,
                                                TextResponseCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !checkChoice(numOptions, numResponses) || !idleForStart())
        return false;
    // Kept because processQuestionResponse needs it to turn option indexes into the labels the
    // learner saw.
    m_multichoiceDisplayOption = display;
    m_multichoiceCallback = callback;
    startPoll(Quillet::PollType::MULTIPLE, choiceOrdinal(display), numOptions, numResponses, questionId, user,
              State_Multichoice);
    return true;
}

bool VirtualQuilletHub::startYesNoSession(int questionId, bool flag, TimeUnit, int, YesNoCallback callback,
                                          void* user)
{
    if (!canStartQuestion(questionId) || !idleForStart())
        return false;
    m_yesNoCallback = callback;
    // With the flag a third, unsure option is offered, and both the ordinal type and the option
    // count have to follow it.
    startPoll(Quillet::PollType::YES_NO_OTHER, flag ? Quillet::OrdinalType::YES_NO_UNSURE
                                                    : Quillet::OrdinalType::YES_NO,
              flag ? 3 : 2, 1, questionId, user, State_YesNo);
    return true;
}

bool VirtualQuilletHub::startTrueFalseSession(int questionId, bool flag, TimeUnit, int,
                                              TrueFalseCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !idleForStart())
        return false;
    m_trueFalseCallback = callback;
    // The ordinal type is the same with and without the flag; only the count goes from 2 to 3.
    startPoll(Quillet::PollType::TRUE_FALSE, Quillet::OrdinalType::TRUE_FALSE, flag ? 3 : 2, 1, questionId, user,
              State_TrueFalse);
    return true;
}

bool VirtualQuilletHub::startLikertSession(int questionId, int scale, TimeUnit, int, LikertCallback callback,
                                           void* user)
{
    if (!canStartQuestion(questionId) || !isValidLikertScaleValue(scale) || !idleForStart())
        return false;
    m_likertCallback = callback;
    startPoll(Quillet::PollType::SCALE, Quillet::OrdinalType::GENERIC, scale, 1, questionId, user, State_Likert);
    return true;
}

bool VirtualQuilletHub::startNumericSession(int questionId, const QString&, int maxResponseSize, TimeUnit, int,
                                            TextResponseCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !isValidMaxResponseSize(maxResponseSize) || !idleForStart())
        return false;
    m_numericCallback = callback;
    // The response size is checked but not sent, and the option count is a fixed 2 rather than
    // taken from the question.
    startPoll(Quillet::PollType::NUMBER, Quillet::OrdinalType::NUMBER, 2, 1, questionId, user, State_Numeric);
    return true;
}

bool VirtualQuilletHub::startTextSession(int questionId, const QString& text, int maxResponseSize, TimeUnit, int,
                                         bool flag, TextSessionCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !isValidMaxResponseSize(maxResponseSize))
        return false;
    QString latex;
    // The translation only tests the text: its result is not sent. It runs before the idle test,
    // so a bad equation is reported even during another session.
    if (m_system->translateTextMathmlToLatex(text, latex, QStringLiteral("<LaTeX>"), QStringLiteral("</LaTeX>"),
                                             false, true)
        != 0) {
        recordError(Error_InvalidMMLEquation);
        return false;
    }
    if (!idleForStart())
        return false;
    // Read again when answers arrive, to decide whether they are converted to MathML.
    m_mathFlag = flag;
    m_textCallback = callback;
    startPoll(flag ? Quillet::PollType::MATH_FORMULA : Quillet::PollType::TEXT, Quillet::OrdinalType::GENERIC, 2,
              1, questionId, user, State_Text);
    return true;
}

bool VirtualQuilletHub::startSortInOrderSession(int questionId, int numOptions, int numResponses,
                                                DisplayOption display, TimeUnit, int,
                                                TextResponseCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !checkChoice(numOptions, numResponses) || !idleForStart())
        return false;
    m_sortInOrderCallback = callback;
    // The number of responses is checked above, but the poll is given 1.
    startPoll(Quillet::PollType::SORT, choiceOrdinal(display), numOptions, 1, questionId, user,
              State_SortInOrder);
    return true;
}

bool VirtualQuilletHub::startMessageSession(int questionId, const QString&, TimeUnit, int,
                                            MessageReadCallback callback, void* user)
{
    if (!canStartQuestion(questionId) || !idleForStart())
        return false;
    // Sets the session up without a poll: neither the text nor a request goes to the channel here.
    m_messageReadCallback = callback;
    m_sessionUserData = user;
    m_questionNumber = questionId;
    m_sessionState = State_Message;
    return true;
}

EnhancedQuestionSession* VirtualQuilletHub::enhancedQuestionSession()
{
    // Created on the first call, which needs a channel, and then returned until stopSession drops
    // it. The hub owns it.
    if (!m_enhancedSession) {
        if (!m_channel) {
            recordError(Error_CommsFailure);
            return nullptr;
        }
        m_enhancedSession = new QuilletEnhancedQuestionSession(this, m_channel);
    }
    return m_enhancedSession;
}

bool VirtualQuilletHub::startAsyncSession(AsyncGetMessageCallback, AsyncResponseCallback, void*)
{
    // The callbacks and the user pointer are not kept, since answers in this state go to the
    // enhanced session. There is no idle test either.
    m_sessionState = State_Async;
    return true;
}

bool VirtualQuilletHub::stopSession()
{
    if (m_sessionState == State_Idle)
        return true;
    clearNamingValues();
    if (!m_channelConnected) {
        recordError(Error_CommsFailure);
        return false;
    }
    // Read before the state is overwritten; it decides below whether there is a poll to stop.
    const bool wasAsync = m_sessionState == State_Async;
    // Answers arriving from here on match no case in processQuestionResponse and are dropped.
    m_sessionState = State_Stopping;
    if (m_enhancedSession) {
        m_enhancedSession->stopQuilletAssessment();
        // Deleted later, as one of its own methods may be on the call stack. Clearing the pointer
        // at once makes the next enhancedQuestionSession call build a new one.
        m_enhancedSession->deleteLater();
        m_enhancedSession = nullptr;
    }
    if (!wasAsync)
        m_channel->stopPoll();
    m_sessionState = State_Idle;
    return true;
}

int VirtualQuilletHub::translateToYesNoResponse(const QString& text, int value)
{
    // An option index in the text wins; otherwise the first character is tried, so "0" and "A"
    // both mean yes. Anything else, an empty answer included, becomes the other choice.
    if (text == QLatin1String("0"))
        return YesNoResponse_Yes;
    if (text == QLatin1String("1"))
        return YesNoResponse_No;
    if (text == QLatin1String("2"))
        return YesNoResponse_Other;
    return value == 'A' ? YesNoResponse_Yes : value == 'B' ? YesNoResponse_No : YesNoResponse_Other;
}

int VirtualQuilletHub::translateToTrueFalseResponse(const QString& text, int value)
{
    // Works by position, so the first option, true, comes back as the yes constant and the second,
    // false, as the no constant.
    return translateToYesNoResponse(text, value);
}

void VirtualQuilletHub::translateFromNumericResponse(QString& text, bool upperCase)
{
    // Digits 0 to 5 become A to F, or a to f, and other characters stay: "02" gives "AC" in upper
    // case.
    for (QChar& c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('5'))
            c = QChar((upperCase ? 'A' : 'a') + (c.unicode() - '0'));
}

// False means that the state takes no answers, not that the answer is wrong. A bad equation still
// returns true and is told through the error value.
bool VirtualQuilletHub::processQuestionResponse(int type, quint32, QString& response, DisplayOption display,
                                                bool mathFlag, int& value, QString& text, int& error)
{
    error = Error_None;
    value = 0;
    text = response;
    switch (type) {
    case State_Multichoice:
        // The answer holds indexes from 0: "0, 2" becomes "02" here, then "13" for digits or "AC"
        // for upper-case letters.
        text = withoutSeparators(response);
        if (display == DisplayOption_Digits) {
            // The numbers the learner saw: options counted from 1.
            for (QChar& c : text)
                if (c >= QLatin1Char('0') && c <= QLatin1Char('5'))
                    c = QChar(c.unicode() + 1);
        } else {
            translateFromNumericResponse(text, display == DisplayOption_UpperCase);
        }
        return true;
    case State_YesNo:
        // The cast to uchar keeps characters above 127 from turning negative, and an empty answer
        // passes 0 so that no character is read from it.
        value = translateToYesNoResponse(response, response.isEmpty() ? 0 : int(uchar(response.at(0).toLatin1())));
        return true;
    case State_TrueFalse:
        value = translateToTrueFalseResponse(response,
                                             response.isEmpty() ? 0 : int(uchar(response.at(0).toLatin1())));
        return true;
    case State_Likert: {
        bool ok = false;
        const int n = response.trimmed().toInt(&ok);
        // The answer is an index from 0, so "3" is scale value 4. Text that is no number counts as
        // 1.
        value = ok ? n + 1 : 1;
        return true;
    }
    case State_Numeric:
        return true;
    case State_Text:
        value = 1;   // valid
        if (mathFlag) {
            QString mathml;
            if (m_system->translateTextLatexToMathml(QuilletEnhancedQuestionSession::extractQuilletLatex(response),
                                                     mathml, false)
                != 0) {
                error = Error_InvalidEquationAnswer;
                // The text keeps the learner's own answer, as no MathML could be made of it, and
                // the zero marks it as not valid.
                value = 0;
            } else {
                text = mathml;
            }
        }
        return true;
    case State_SortInOrder:
        // "2, 0, 1" becomes "201": the order of the picks is the answer, and the indexes still
        // count from 0.
        text = withoutSeparators(response);
        return true;
    case State_Message:
        return true;
    default:
        return false;
    }
}

void VirtualQuilletHub::onLearnerPollResponse(QString userToken, QString, int, QString response)
{
    const quint32 uid = quint32(getSerialForToken(userToken));
    // Copied once, so that the answer is interpreted and reported under the same state.
    const int current = m_sessionState;
    // An asynchronous session gets the raw answer, without the translation below, and the answer
    // is dropped when no enhanced session exists.
    if (current == State_Async) {
        if (m_enhancedSession)
            m_enhancedSession->processResponse(this, uid, response, m_sessionUserData);
        return;
    }
    int value = 0;
    int error = 0;
    QString text;
    if (!processQuestionResponse(current, uid, response, m_multichoiceDisplayOption, m_mathFlag, value, text, error))
        return;
    if (error != Error_None)
        recordError(Error(error));
    // Reached after a failed equation too, so the answer is still reported. For text answers the
    // last argument is then false, as the value was set to 0.
    reportSessionAnswer(current, uid, text, value, value != 0);
}

} // namespace Nuvrasystem
