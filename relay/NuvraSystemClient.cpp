/*
 * Joins the hub library to the relay: hub events become signals of this class, and the relay's
 * commands become calls on the hubs. Each hub, present at the start or connected later, passes
 * through onHubConnected, which wires its signals and picks the response hub that questions,
 * registration and naming use. Pen, touch and eraser reports are scaled to the screen, held
 * against the client's window and throttled before they are emitted, and none pass while the
 * number of connections is 0. m_mutex guards the question state and the pen filter, because
 * answers run on whichever thread the hub emits from. Enhanced sessions are known to clients by
 * number, through a table of keys.
 */
#include "NuvraSystemClient.h"

#include "EnhancedQuestionSession.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "NuvraSystem.h"
#include "NuvrahubExpressionNamingSession.h"
#include "NuvrahubRegistrationSession.h"
#include "RegistrationCode.h"
#include "SortInOrderQuestion.h"
#include "TextQuestion.h"
#include "NuvraSystemClientHelper.h"
#include "NuvraSystemFacade.h"
#include "RelayIntelligenceManager.h"
#include "TimedLock.h"
#include "TsanHandoff.h"

#include <QDateTime>
#include <QThread>

#include <cstdlib>

using Nuvrasystem::Device;
using Nuvrasystem::Hub;

namespace {

// A static inside a function, so it exists before its first use. It starts empty, which makes
// now() read the system clock.
std::function<qint64()>& filterClock()
{
    static std::function<qint64()> c;
    return c;
}

qint64 now()
{
    return filterClock() ? filterClock()() : QDateTime::currentMSecsSinceEpoch();
}

// Sum of the horizontal and vertical distance: from (10,10) to (13,6) is 3 + 4 = 7.
int manhattan(const QPoint& a, const QPoint& b)
{
    return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y());
}

// Shared by all clients of the process, so two of them do not give out the same key. It is raised
// before use: the first key is 1, and 0 stays free for "no session".
quint32 nextSessionID = 0;

}  // namespace

// Acts on the whole process, not on one client; an empty function brings the system clock back.
void NuvraSystemClient::setClock(std::function<qint64()> clock)
{
    filterClock() = std::move(clock);
}

// The order matters: facade, intelligence manager and watcher must exist before the loop at the
// end, because onHubConnected uses the facade and the watcher, and setWindowPosition uses the
// manager.
NuvraSystemClient::NuvraSystemClient(Nuvrasystem::NuvraSystem* system) : INuvraRelayClient(nullptr)
{
    m_system = system ? system : Nuvrasystem::NuvraSystem::instance();
    m_system->initialise();   // without hubs the relay still serves its clients
    m_facade = new NuvraSystemFacade(m_system, nullptr);
    // Connected by text, so a wrong type name shows up only at run time, as a failed connect; the
    // namespace must be spelled as in the declarations.
    connect(m_system, SIGNAL(newHubConnected(Nuvrasystem::Hub*)), this, SLOT(onHubConnected(Nuvrasystem::Hub*)));
    connect(m_system, SIGNAL(hubDisconnected(Nuvrasystem::Hub*)), this,
            SLOT(onHubDisconnected(Nuvrasystem::Hub*)));
    m_intelligenceManager = new RelayIntelligenceManager;
    connect(m_intelligenceManager, SIGNAL(changeReportMode(BoardReportType)), this,
            SLOT(onIntelligenceManagerReportMode(BoardReportType)));
    connect(m_intelligenceManager, SIGNAL(clientUnresponsive()), this, SLOT(onClientUnresponsive()));
    m_watcher = new NuvraSystemClientHelper;
    m_watcherThread = new QThread;
    m_watcher->moveToThread(m_watcherThread);
    // Its timer starts and ends on the watcher's thread: the watcher goes
    // there as the thread finishes, after its event loop has ended.
    connect(m_watcherThread, &QThread::started, m_watcher, &NuvraSystemClientHelper::startChecking);
    // A copy for the lambda: the destructor sets m_watcher to null before the thread finishes, and
    // the lambda must still delete the object.
    NuvraSystemClientHelper* watcher = m_watcher;
    connect(m_watcherThread, &QThread::finished, m_watcher, [watcher] { delete watcher; }, Qt::DirectConnection);
    m_watcherThread->start(QThread::InheritPriority);
    // Zero sizes give an invalid window, so no position counts as inside until the client has sent
    // its screen and window.
    setScreenSize(0, 0);
    setWindowPosition(0, 0, 0, 0);
    m_numConnections = 0;
    // Hubs connected before this object existed raise no newHubConnected for it, so they are fed
    // through the same slot here.
    for (Hub* hub : hubList())
        onHubConnected(hub);
}

NuvraSystemClient::~NuvraSystemClient()
{
    // Puts real hubs back into system reporting. This comes before m_watcher is cleared, because
    // scrivoRunning() needs it; while that program runs, the hubs are left as they are.
    for (Hub* hub : hubList()) {
        if (hub->isVirtual())
            continue;
        if (scrivoRunning())
            break;
        // Pens are numbered from 1, and all of the hub's pens are reset here, not just the first
        // two that onHubConnected sets.
        for (int pen = 1; pen <= hub->penCount(); ++pen) {
            hub->setPenHardwareMode(quint8(pen), Hub::PenHardwareMode_2);
            hub->setPenReportMode(quint8(pen), Hub::PenReportMode_System);
        }
        if (hub->getNumTouchesSupported() > 0)
            hub->setTouchReportMode(0);
    }
    // The watcher and its timer go on their own thread as it finishes;
    // its destructor takes over from here.
    nuvra::handOffRelease(m_watcher);
    m_watcher = nullptr;
    // quit() ends the thread's event loop and wait() returns after its finished handler has
    // deleted the watcher; only then may the thread object go.
    m_watcherThread->quit();
    m_watcherThread->wait();
    delete m_watcherThread;
    delete m_intelligenceManager;
    delete m_facade;
}

// Asks the library afresh on each call and treats a failed request as no hubs, so callers can loop
// without a check.
QList<Hub*> NuvraSystemClient::hubList() const
{
    QList<Hub*> hubs;
    if (!m_system->getHubList(&hubs))
        hubs.clear();
    return hubs;
}

// Without a watcher, as during destruction, the answer is no.
bool NuvraSystemClient::scrivoRunning() const
{
    return m_watcher && m_watcher->isScrivoRunning();
}

// ---- hubs and boards ---------------------------------------------------------

void NuvraSystemClient::addDevicesOf(Hub* hub)
{
    QList<Device*> devices;
    if (!hub->getDeviceList(Device::NuvraexpressionType, &devices))
        return;
    // A uid already known keeps its first name, even when another hub lists it;
    // getRegisteredDeviceList() clears the table first to pick up changed names.
    for (Device* d : devices)
        if (!m_deviceNames.contains(d->uid()))
            m_deviceNames.insert(d->uid(), d->name());
}

void NuvraSystemClient::onHubConnected(Hub* hub)
{
    if (!hub)
        return;
    // The value is a guarded pointer that turns null when the hub is deleted; the raw key then
    // serves for comparison only.
    m_knownHubs.insert(hub, hub);
    // The most recently connected hub of this type becomes the response hub for questions,
    // registration and naming.
    if (hub->hubType() == Hub::Type_TwoPointFourGHz)
        m_responseHub = hub;
    // Direct, so an answer is handled on the hub's own thread, which is why answer() takes the
    // lock. Unique, so a hub announced twice does not deliver each answer twice.
    const auto answers = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(hub, &Hub::multichoiceSessionResponse, this, &NuvraSystemClient::stringResponseReceived, answers);
    connect(hub, &Hub::yesNoSessionResponse, this, &NuvraSystemClient::yesNoReceived, answers);
    connect(hub, &Hub::trueFalseSessionResponse, this, &NuvraSystemClient::trueFalseReceived, answers);
    connect(hub, &Hub::likertSessionResponse, this, &NuvraSystemClient::likertScaleReceived, answers);
    connect(hub, &Hub::numericSessionResponse, this, &NuvraSystemClient::stringResponseReceived, answers);
    connect(hub, &Hub::sortInOrderSessionResponse, this, &NuvraSystemClient::stringResponseReceived, answers);
    // The validity flag of a text answer is not passed on.
    connect(hub, SIGNAL(textSessionResponse(Nuvrasystem::Hub*, quint32, int, QString, bool)), this,
            SLOT(stringResponseReceived(Nuvrasystem::Hub*, quint32, int, QString)), answers);
    // Done before the test for virtual hubs, so their devices are known and their answers
    // connected, although the board setup below is skipped for them.
    addDevicesOf(hub);
    if (hub->isVirtual())
        return;
    // A hub with pens or touch is a board and is announced by the new totals; any other is
    // announced as a plain hub.
    if (hub->penCount() != 0 || hub->isTouchSupported()) {
        getPenAndTouchCount();
        getErasesCount();
    } else {
        emit hubConnected();
    }
    emit queryCapabilities();
    // Modes are left alone while the watched program runs. At most two pens are set: a hub with
    // four gets pens 1 and 2.
    if (hub->penCount() > 0 && m_watcher && !m_watcher->isScrivoRunning()) {
        for (int pen = 1; pen <= qMin(hub->penCount(), 2); ++pen) {
            hub->setPenHardwareMode(quint8(pen), Hub::PenHardwareMode_2);
            hub->setPenReportMode(quint8(pen), Hub::PenReportMode_System);
        }
    }
    if (hub->getNumTouchesSupported() > 0)
        hub->setTouchReportMode(0);
    // Unlike the answers, these run on this object's thread: queued when the hub emits from
    // another one, which keeps the contact tables to a single thread.
    const auto events = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(hub, &Hub::penEventReceived, this, &NuvraSystemClient::onPenEventReceived, events);
    connect(hub, &Hub::touchEventReceived, this, &NuvraSystemClient::onTouchEventReceived, events);
    connect(hub, &Hub::eraserEventReceived, this, &NuvraSystemClient::onEraserEventReceived, events);
}

void NuvraSystemClient::onHubDisconnected(Hub* hub)
{
    // A hub the library deleted meanwhile has lost its connections with it;
    // it is forgotten and never read.
    for (auto it = m_knownHubs.begin(); it != m_knownHubs.end();) {
        if (it.value().isNull())
            it = m_knownHubs.erase(it);
        else
            ++it;
    }
    // contains() compares addresses only; the hub is read once the table shows that it still
    // exists.
    if (hub && m_knownHubs.contains(hub)) {
        const int pens = hub->penCount();
        const int touches = hub->getNumTouchesSupported();
        if (pens != 0 || touches != 0)
            emit boardDisconnected(pens, touches);
    }
    // Asked even when the hub was unknown or already deleted, since the capabilities may have
    // changed either way.
    emit queryCapabilities();
}

void NuvraSystemClient::getPenAndTouchCount()
{
    emit penAndTouchCount(m_facade->getNumberOfPensSupported(), m_facade->getNumberOfTouchesSupported());
}

void NuvraSystemClient::getErasesCount()
{
    emit erasesCount(m_facade->getNumberOfErasesSupported());
}

void NuvraSystemClient::getHubCount()
{
    emit hubCount(hubList().size());
}

// Rebuilds the name table from all hubs. A running question is not affected, as it works on the
// copy taken when it started.
void NuvraSystemClient::getRegisteredDeviceList()
{
    m_deviceNames.clear();
    for (Hub* hub : hubList())
        addDevicesOf(hub);
    QList<QuestionDevice> devices;
    for (auto it = m_deviceNames.cbegin(); it != m_deviceNames.cend(); ++it)
        devices.append({it.key(), it.value()});
    emit questionDevices(devices);
}

// penId 0 means all pens. The wish is remembered in m_pensPrivate, even for a single pen, and
// decides whether a press outside the window hands the board back.
void NuvraSystemClient::setPenPrivate(bool isPrivate, int penId)
{
    if (scrivoRunning()) {
        emit error(Error_ScrivoRunning);
        return;
    }
    m_pensPrivate = isPrivate;
    if (penId != 0)
        m_facade->setPenPrivate(isPrivate, penId);
    else
        m_facade->setPensPrivate(isPrivate);
}

void NuvraSystemClient::setTouchPrivate(bool isPrivate)
{
    if (scrivoRunning()) {
        emit error(Error_ScrivoRunning);
        return;
    }
    // Read by filterContacts, which hands the board back when a touch lands outside the window
    // while this is set.
    m_touchPrivate = isPrivate;
    m_facade->setTouchPrivate(isPrivate);
}

void NuvraSystemClient::setErasePrivate(bool isPrivate)
{
    if (scrivoRunning()) {
        emit error(Error_ScrivoRunning);
        return;
    }
    m_erasePrivate = isPrivate;
    m_facade->setErasePrivate(isPrivate);
}

// The size in pixels onto which the board's range of 0 to 32767 is mapped.
void NuvraSystemClient::setScreenSize(int width, int height)
{
    m_screenWidth = width;
    m_screenHeight = height;
}

void NuvraSystemClient::setWindowPosition(int x, int y, int width, int height)
{
    // QRect includes both corners, hence the -1: x 100 with width 200 spans 100 to 299. A width or
    // height of 0 makes the rectangle invalid, and nothing is inside it.
    m_windowRect = QRect(QPoint(x, y), QPoint(x + width - 1, y + height - 1));
    m_intelligenceManager->setWindowRect(m_windowRect);
}

void NuvraSystemClient::setRelayIntelligence(bool enabled)
{
    m_intelligenceManager->setEnabled(enabled);
}

void NuvraSystemClient::setRelayFocus(bool focus)
{
    m_intelligenceManager->setFocus(focus);
}

void NuvraSystemClient::keepAlive()
{
    m_intelligenceManager->keepAlive();
}

// Only losing the focus acts; private reporting does not come back by itself when the focus
// returns.
void NuvraSystemClient::focusChanged(bool focus)
{
    if (focus)
        return;
    handBack();
}

// Returns pens and touch to the system and tells the client. m_pensPrivate and m_touchPrivate keep
// the client's wish, so a later press outside hands back again; the eraser setting is not touched.
void NuvraSystemClient::handBack()
{
    m_facade->setPensPrivate(false);
    m_facade->setTouchPrivate(false);
    emit information(Information_FocusLost);
}

// Every type other than private counts as system reporting. The client's remembered wishes are
// left unchanged.
void NuvraSystemClient::onIntelligenceManagerReportMode(BoardReportType type)
{
    const bool isPrivate = type == BoardReport_Private;
    m_facade->setPensPrivate(isPrivate);
    m_facade->setTouchPrivate(isPrivate);
}

void NuvraSystemClient::onClientUnresponsive()
{
    emit error(Error_ClientUnresponsive);
}

// Any number other than 0 only opens the report filters. When the last client has gone, the
// sessions it may have left open are closed: enhanced questions, registration, and both kinds of
// naming.
void NuvraSystemClient::setNumConnections(int n)
{
    m_numConnections = n;
    if (n != 0)
        return;
    nuvraExpressionStartEnhanced(0);
    // closeRegistration() uses the session without a test, so the caller has to make sure that
    // there is one.
    if (m_registrationSession)
        closeRegistration();
    stopExpressionNamingSession();
    if (m_responseHub) {
        m_responseHub->stopExpressionEndUserNamingSession();
        disconnect(m_responseHub, &Hub::endUserNamingSessionResponse, this,
                   &NuvraSystemClient::handleEndUserNamingSessionResponse);
    }
}

// ---- capabilities -------------------------------------------------------------

QuestionCapabilities NuvraSystemClient::updateQuestionCapabilities() const
{
    QuestionCapabilities c;
    // Only a hub without pens and touch can take questions. The first one found is enough, as the
    // limits are not asked per hub; without one, the result keeps its defaults.
    for (Hub* hub : hubList()) {
        if (hub->penCount() != 0 || hub->isTouchSupported())
            continue;
        c.multipleChoice = c.sortInOrder = c.likert = c.yesNo = c.trueFalse = c.numeric = c.text = true;
        // The position in this array is the capability number passed to getCapability, 0 to 9, so
        // the order must not change.
        int* limits[] = {&c.multipleChoiceMinOptions, &c.multipleChoiceMaxOptions, &c.multipleChoiceMinResponses,
                         &c.multipleChoiceMaxResponses, &c.sortInOrderMinOptions, &c.sortInOrderMaxOptions,
                         &c.sortInOrderMinResponses, &c.sortInOrderMaxResponses, &c.likertMinScale,
                         &c.likertMaxScale};
        for (int i = 0; i < 10; ++i)
            *limits[i] = NuvraSystemFacade::getCapability(i);
        c.yesNoDontKnow = NuvraSystemFacade::getCapability(Capability_YesNoDontKnow) != 0;
        c.trueFalseDontKnow = NuvraSystemFacade::getCapability(Capability_TrueFalseDontKnow) != 0;
        break;
    }
    return c;
}

void NuvraSystemClient::getAllCapabilities()
{
    emit allCapabilities(m_facade->getNumberOfPensSupported(), m_facade->getNumberOfTouchesSupported(),
                         updateQuestionCapabilities());
}

void NuvraSystemClient::getBoardCapabilities()
{
    emit boardCapabilities(m_facade->getNumberOfPensSupported(), m_facade->getNumberOfTouchesSupported());
}

void NuvraSystemClient::getQuestionCapabilities()
{
    emit questionCapabilities(updateQuestionCapabilities());
}

void NuvraSystemClient::setCapabilityReportMode(int mode)
{
    m_capabilityReportMode = mode;
}

void NuvraSystemClient::getCapabilities()
{
    // Mode 0 reports everything and 2 the questions only; any other value falls to the board's
    // counts.
    if (m_capabilityReportMode == 0)
        getAllCapabilities();
    else if (m_capabilityReportMode == 2)
        getQuestionCapabilities();
    else
        getBoardCapabilities();
}

// ---- report filter --------------------------------------------------------------

bool NuvraSystemClient::mapToWindow(int x, int y, int* sx, int* sy) const
{
    *sx = int(qint64(m_screenWidth) * x / 32767);
    *sy = int(qint64(m_screenHeight) * y / 32767);
    // The pixel is stored even when the result is false, and callers use it. On a screen 1920
    // wide, x 16384 gives 1920 * 16384 / 32767 = 960; the product is 64 bits wide so that large
    // inputs do not overflow.
    return m_windowRect.isValid() && m_windowRect.contains(*sx, *sy);
}

// Tracks for each pen whether it is down inside the window. Inside, reports are throttled and
// passed on; outside, a new press may hand the board back. Leaving the window with the tip down
// changes nothing, so the stroke goes on when the pen returns.
void NuvraSystemClient::onPenEventReceived(Hub*, Hub::PenEvent, quint8 id, int x_val, int y_val, bool tip,
                                           bool barrel)
{
    if (m_numConnections == 0)
        return;
    // The wait is bounded, and a report that cannot get the lock in time is dropped, so a busy
    // lock cannot stall the pen events for good.
    std::unique_lock<std::timed_mutex> lock(m_mutex, std::defer_lock);
    if (!nuvra::lockWithin(lock, 1000))
        return;
    // Pen 2 or higher means several pens at work, and throttling starts: 20 ms and a distance of
    // 50. The touch and eraser filter uses the same two values.
    if (id >= 2) {
        m_throttleInterval = 20;
        m_throttleDistance = 50;
    }
    // id indexes the arrays for each pen below, so this test must stay ahead of them.
    if (id >= PenSlots)   // not a 4-bit pen number
        return;
    int sx = 0, sy = 0;
    if (mapToWindow(x_val, y_val, &sx, &sy)) {
        const bool wasUp = !m_penDown[id];
        m_penDown[id] = tip;
        const QPoint point(sx - m_windowRect.left(), sy - m_windowRect.top());
        const qint64 t = now();
        // The first report of a press and all reports with the tip up pass; a moving pen needs
        // enough time or distance. With 20 ms and 50, a report 10 ms after the last at (100,100)
        // is dropped at (120,110), distance 30, but passes at (140,120), distance 60.
        const bool pass = m_throttleInterval == 0 || !tip || wasUp || t - m_lastPenTime[id] >= m_throttleInterval
                          || (m_throttleDistance != 0
                              && manhattan(point, m_lastPenPosition[id]) >= m_throttleDistance);
        // Time and position are stored only for reports that pass, so the distance of dropped ones
        // adds up until it reaches the limit.
        if (pass && sy >= 0) {
            m_lastPenTime[id] = t;
            m_lastPenPosition[id] = point;
            // Carries the board's own coordinates, not pixels. m_mutex is held here, so a directly
            // connected receiver must not call a method that takes it, such as stopQuestion().
            emit pen(PenData{int(id), x_val, y_val, tip, barrel});
            m_intelligenceManager->press(sx, sy);
        }
    } else if (!m_penDown[id] && tip) {
        if (m_pensPrivate)
            handBack();
    } else if (m_penDown[id] && !tip) {
        // Ends the stroke in the record, so that the next press counts as new.
        m_penDown[id] = false;
    }
}

namespace {

// The overloads of infoPoint, skipped and record let one template, filterContacts, serve touches
// and erasers alike.
QPoint infoPoint(const Hub::TouchInfo& i)
{
    return QPoint(i.x, i.y);
}
QPoint infoPoint(const Hub::EraserInfo& i)
{
    return QPoint(i.x, i.y);
}
bool skipped(const Hub::TouchInfo&, int, int)
{
    return false;
}
// Recognises an empty eraser entry. The test uses pixels, so a raw position just above 0 counts
// too: on a screen 1920 wide, x up to 17 still gives pixel 0.
bool skipped(const Hub::EraserInfo& i, int sx, int sy)
{
    return sx == 0 && sy == 0 && i.xRadius == 0 && i.yRadius == 0;
}
TouchData record(const Hub::TouchInfo& i)
{
    // The lower seven bits are the contact's number: 0x83 becomes 3. filterContacts masks the same
    // way, so tables and reports agree.
    return TouchData{i.id & 0x7F, i.x, i.y, i.status};
}
EraserData record(const Hub::EraserInfo& i)
{
    return EraserData{i.id & 0x7F, i.x, i.y, i.xRadius, i.yRadius, i.status};
}

}  // namespace

// Decides whether an event is reported and fills out with the contacts to send. active holds
// contacts that began inside the window, with their last position; outside holds those that began
// outside while another was active. A contact belongs to one of the two until it lifts. The tables
// are updated even when throttling then holds the list back.
template <typename Info, typename Data>
bool NuvraSystemClient::filterContacts(const QList<Info>& infos, QHash<int, QPoint>& active, QList<int>& outside,
                                       qint64& lastTime, bool isTouch, QList<Data>* out)
{
    const qint64 t = now();
    if (m_numConnections == 0)
        return false;
    bool unchanged = true;
    int largest = 0;
    for (const Info& info : infos) {
        const int id = info.id & 0x7F;
        int sx = 0, sy = 0;
        const bool inside = mapToWindow(infoPoint(info).x(), infoPoint(info).y(), &sx, &sy);
        // Skipped before the window test, so that an empty entry at the corner is not taken for a
        // contact outside.
        if (skipped(info, sx, sy))
            continue;
        const bool touching = info.status;
        if (!inside) {
            // With nothing active inside, a contact outside drops the whole event, and a private
            // touch gives the board back to the system.
            if (active.isEmpty()) {
                if (isTouch && m_touchPrivate)
                    handBack();
                return false;
            }
            if (outside.contains(id)) {
                if (!touching)
                    outside.removeAll(id);
            } else if (active.contains(id)) {
                // A contact that began inside and lifts outside is forgotten without an entry in
                // the list; while it only moves outside, it stays active.
                if (!touching)
                    active.remove(id);
            } else if (touching) {
                outside.append(id);
            }
            continue;
        }
        const QPoint point(sx - m_windowRect.left(), sy - m_windowRect.top());
        if (active.contains(id)) {
            if (touching) {
                const int move = manhattan(active.value(id), point);
                // Small jitter is left out. The stored position stays, so slow movement adds up:
                // two steps of 1 pixel in the same direction give 2 and are reported at the
                // second.
                if (move < 2)
                    continue;
                active.insert(id, point);
                largest = qMax(largest, move);
            } else {
                active.remove(id);
                // A lift inside the window, like a new contact below, must reach the client, so it
                // exempts the whole list from throttling.
                unchanged = false;
            }
        } else if (outside.contains(id)) {
            // A contact that began outside stays ignored after it moves into the window, until it
            // lifts.
            if (!touching)
                outside.removeAll(id);
            continue;
        } else if (touching) {
            active.insert(id, point);
            unchanged = false;
        }
        out->append(record(info));
    }
    if (out->isEmpty())
        return false;
    // Holds back lists that contain only small movement too soon after the last one: with 20 ms
    // and 50, a move of 30 after 10 ms is dropped. Unlike the pen's, this distance counts from the
    // stored position, which moves on even when the list is held back.
    if (unchanged && m_throttleInterval != 0 && t - lastTime < m_throttleInterval
        && (m_throttleDistance == 0 || largest < m_throttleDistance))
        return false;
    // Set only for lists that are sent, so the interval runs from the last list the client got.
    lastTime = t;
    return true;
}

void NuvraSystemClient::onTouchEventReceived(Hub*, QList<Hub::TouchInfo> touchEvent)
{
    QList<TouchData> list;
    if (!filterContacts(touchEvent, m_activeTouches, m_outsideTouches, m_lastTouchTime, true, &list))
        return;
    emit touch(list);
    for (const TouchData& d : list) {
        int sx = 0, sy = 0;
        // Called for the pixels alone; contacts in the list have already passed the window test.
        mapToWindow(d.x, d.y, &sx, &sy);
        m_intelligenceManager->press(sx, sy);
    }
}

void NuvraSystemClient::onEraserEventReceived(Hub*, QList<Hub::EraserInfo> eraserEvent)
{
    QList<EraserData> list;
    // With isTouch false an eraser never hands the board back, and erasers do not count as a press
    // for the intelligence manager.
    if (filterContacts(eraserEvent, m_activeErasers, m_outsideErasers, m_lastEraserTime, false, &list))
        emit eraser(list);
}

// ---- classic questions ----------------------------------------------------------

void NuvraSystemClient::startQuestion(NuvraRelayQuestionType type, QuestionData data)
{
    {
        // The lock covers only the test and is released before the hub is called: answers arrive
        // directly and take the same lock, so holding it across a hub call could block for good.
        std::lock_guard<std::timed_mutex> locker(m_mutex);
        if (m_questionInProgress)
            return;
    }
    Hub* hub = m_responseHub;
    if (!hub)
        return;
    // Ends whatever session the hub still has. After the last answer only the flags are cleared,
    // so the hub's own session can still be open here.
    hub->stopSession();
    const auto unit = Nuvrasystem::TimeUnit(0);
    bool started = false;
    switch (type) {
    case QuestionType_MultipleChoice:
        started = hub->startMultichoiceSession(data.questionId, data.numberOfOptions, data.numberOfResponses,
                                               Nuvrasystem::DisplayOption_UpperCase, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_SortInOrder:
        started = hub->startSortInOrderSession(data.questionId, data.numberOfOptions, data.numberOfResponses,
                                               Nuvrasystem::DisplayOption_UpperCase, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_Likert:
        started = hub->startLikertSession(data.questionId, data.numberOfOptions, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_YesNo:
        started = hub->startYesNoSession(data.questionId, data.dontKnowOption, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_TrueFalse:
        started = hub->startTrueFalseSession(data.questionId, data.dontKnowOption, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_Numeric:
        started = hub->startNumericSession(data.questionId, QString(), 255, unit, 0, nullptr, nullptr);
        break;
    case QuestionType_Text:
        started = hub->startTextSession(data.questionId, QString(), 255, unit, 0, false, nullptr, nullptr);
        break;
    default:
        return;
    }
    // When the hub refuses, the question state stays as it was and no signal is sent.
    if (!started)
        return;
    {
        std::lock_guard<std::timed_mutex> locker(m_mutex);
        // A copy of the devices known now: one registered during the question is not waited for,
        // and its answer is ignored. With no devices known, the question runs until
        // stopQuestion().
        m_awaitedDevices = m_deviceNames;
        m_questionInProgress = true;
        m_acceptingResponses = true;
    }
    // Sent after the lock is released, so a receiver may call straight back into the question
    // methods.
    emit questionSession(true);
}

// Also reports the end when no question was running, so each stop gets its signal.
void NuvraSystemClient::stopQuestion()
{
    if (m_responseHub)
        m_responseHub->stopSession();
    {
        std::lock_guard<std::timed_mutex> locker(m_mutex);
        m_questionInProgress = false;
        m_acceptingResponses = false;
    }
    emit questionSession(false);
}

// Any value other than 1 and 0 reads as "Don't Know".
QString NuvraSystemClient::yesNoText(int response)
{
    return response == 1 ? QStringLiteral("Yes") : response == 0 ? QStringLiteral("No") : QStringLiteral("Don't Know");
}

QString NuvraSystemClient::trueFalseText(int response)
{
    return response == 1   ? QStringLiteral("True")
           : response == 0 ? QStringLiteral("False")
                           : QStringLiteral("Don't Know");
}

// Takes one answer from each awaited device. With 7 and 9 awaited, the answer of 7 is passed on, a
// second one from 7 is ignored, and the answer of 9 is passed on and ends the question. Both
// signals go out under m_mutex, so a directly connected receiver must not start or stop a
// question.
void NuvraSystemClient::answer(quint32 uid, int questionId, const QString& text)
{
    std::lock_guard<std::timed_mutex> locker(m_mutex);
    if (!m_acceptingResponses || !m_awaitedDevices.contains(uid))
        return;
    // Comes before processResponse(), which removes the entry that holds the name.
    emit questionResponse(uid, questionId, text, m_awaitedDevices.value(uid));
    processResponse(uid);
}

// The caller must hold m_mutex. Only the state is closed here; the hub's session ends with the
// next startQuestion() or stopQuestion().
void NuvraSystemClient::processResponse(quint32 uid)
{
    m_awaitedDevices.remove(uid);
    if (!m_awaitedDevices.isEmpty())
        return;
    m_questionInProgress = false;
    m_acceptingResponses = false;
    emit questionSession(false);
}

// Serves multiple choice, numeric, sort-in-order and text answers, which all arrive as strings.
void NuvraSystemClient::stringResponseReceived(Hub*, quint32 uid, int questionId, QString response)
{
    answer(uid, questionId, response);
}

void NuvraSystemClient::yesNoReceived(Hub*, quint32 uid, int questionId, Hub::YesNoResponse r)
{
    answer(uid, questionId, yesNoText(r));
}

void NuvraSystemClient::trueFalseReceived(Hub*, quint32 uid, int questionId, Hub::TrueFalseResponse r)
{
    answer(uid, questionId, trueFalseText(r));
}

void NuvraSystemClient::likertScaleReceived(Hub*, quint32 uid, int questionId, int value)
{
    answer(uid, questionId, QString::number(value));
}

// ---- hub control, registration and naming ------------------------------------------

void NuvraSystemClient::changeBacklight(int first, int second)
{
    // The hub takes 8-bit values, so larger numbers wrap: 300 becomes 44.
    if (m_responseHub)
        m_responseHub->setBacklight(quint8(first), quint8(second));
}

// Without a response hub no result is sent at all; otherwise the client gets 1 or 0.
void NuvraSystemClient::resetHubSession()
{
    if (!m_responseHub)
        return;
    if (m_responseHub->resetHubSession()) {
        {
            std::lock_guard<std::timed_mutex> locker(m_mutex);
            m_questionInProgress = false;
        }
        emit sendResetHubSessionResult(1);
    } else {
        emit sendResetHubSessionResult(0);
    }
}

void NuvraSystemClient::getHubState()
{
    if (m_responseHub)
        emit sendHubState(quint32(m_responseHub->getHubState()));
}

void NuvraSystemClient::clearExpressions()
{
    if (!m_responseHub)
        return;
    // Clearing is offered only by a registration session, so one is opened for this single call
    // and closed again.
    Nuvrasystem::NuvrahubRegistrationSession* session =
        m_system->startNuvrahubRegistrationSession(m_responseHub->hubHandle());
    if (!session)
        return;
    session->clearHubOfExpressions();
    m_system->stopNuvrahubRegistrationSession();
}

void NuvraSystemClient::startRegistration(int count, int option1, int option2, const QString& code,
                                          int characterType, int forceLength, int maxNameLength)
{
    // A code devices could never enter opens nothing.
    if (code.size() < 3) {
        emit sendRegistrationComplete(0);
        return;
    }
    // Count and target are set before the session opens, so the first device is already counted
    // from 0.
    m_registeredCount = 0;
    m_registrationTarget = count;
    reopenRegistration();
    if (!m_registrationSession) {
        emit sendRegistrationComplete(0);
        return;
    }
    connect(m_registrationSession, &Nuvrasystem::NuvrahubRegistrationSession::expressionDeviceRegistered, this,
            &NuvraSystemClient::expressionDeviceRegistered);
    const Nuvrasystem::RegistrationCode registrationCode(code);
    // A name length other than 0 lets devices enter a name while they register; the plain variant
    // passes 0 for both options.
    if (maxNameLength != 0)
        m_registrationSession->startNamingExpressionRegistrationSession(
            quint16(count), quint8(option1), quint8(option2), registrationCode,
            Nuvrasystem::CharacterType(characterType), forceLength != 0, quint8(maxNameLength));
    else
        m_registrationSession->startExpressionRegistrationSession(quint16(count), 0, 0, registrationCode);
}

// Closes any registration session of the library and opens one for the
// response hub; null without a response hub or when the library gives none.
void NuvraSystemClient::reopenRegistration()
{
    // Drops the connections to the old session, so that it cannot add to the count of the new one.
    if (m_registrationSession)
        m_registrationSession->disconnect(this);
    m_system->stopNuvrahubRegistrationSession();
    m_registrationSession =
        m_responseHub ? m_system->startNuvrahubRegistrationSession(m_responseHub->hubHandle()) : nullptr;
}

// Needs an open session, which callers test first. Disconnecting comes before stopping, so that a
// late device does not change the count that is then reported.
void NuvraSystemClient::closeRegistration()
{
    m_registrationSession->disconnect(this);
    m_registrationSession->stopExpressionRegistrationSession();
    m_system->stopNuvrahubRegistrationSession();
    m_registrationSession = nullptr;
    emit sendRegistrationComplete(quint32(m_registeredCount));
}

void NuvraSystemClient::expressionDeviceRegistered(QString name, quint32 uid, Device::SubType subType)
{
    // A registration that arrives after the close is ignored.
    if (!m_registrationSession)
        return;
    ++m_registeredCount;
    emit sendExpressionDeviceRegistered(name, uid, quint32(subType), quint32(m_registeredCount));
    // With a target of 3, the third device is reported with count 3 and the registration then
    // completes with 3. A target of 0 closes after the first device.
    if (m_registeredCount >= m_registrationTarget)
        closeRegistration();
}

void NuvraSystemClient::stopRegistration()
{
    if (m_registrationSession)
        closeRegistration();
}

void NuvraSystemClient::startStudentNamingSession(int questionId, char characterType, int maxNameLength,
                                                  int forceLength)
{
    if (!m_responseHub)
        return;
    if (m_responseHub->startExpressionEnduserNamingSession(questionId, Nuvrasystem::CharacterType(characterType),
                                                           maxNameLength, forceLength != 0, nullptr, nullptr)) {
        // Connected only once the hub has agreed. Unique, because the session may be started again
        // without a stop, and each name should arrive once.
        connect(m_responseHub, &Hub::endUserNamingSessionResponse, this,
                &NuvraSystemClient::handleEndUserNamingSessionResponse, Qt::UniqueConnection);
        emit sendNamingSessionStatus(1);
    } else {
        emit sendNamingSessionStatus(0);
    }
}

void NuvraSystemClient::stopExpressionEndUserNamingSession()
{
    if (!m_responseHub)
        return;
    m_responseHub->stopExpressionEndUserNamingSession();
    disconnect(m_responseHub, &Hub::endUserNamingSessionResponse, this,
               &NuvraSystemClient::handleEndUserNamingSessionResponse);
}

// Opens the library's session only; startExpressionNamingSession() then starts the naming, and
// nameExpression() gives a device its name. Both do nothing while no session is open.
void NuvraSystemClient::startTeacherNamingSession()
{
    if (!m_responseHub)
        return;
    // A second start closes the open session, as registration does.
    if (m_namingSession)
        stopExpressionNamingSession();
    m_namingSession = m_system->startNuvrahubExpressionNamingSession(m_responseHub->hubHandle());
    if (m_namingSession) {
        connect(m_namingSession, &Nuvrasystem::NuvrahubExpressionNamingSession::expressionDeviceNamed, this,
                &NuvraSystemClient::handleExpressionDeviceNamed);
        emit sendNamingSessionStatus(1);
    } else {
        emit sendNamingSessionStatus(0);
    }
}

void NuvraSystemClient::nameExpression(quint32 uid, const QString& name)
{
    if (m_namingSession)
        m_namingSession->nameExpression(uid, name);
}

void NuvraSystemClient::startExpressionNamingSession()
{
    if (m_namingSession)
        m_namingSession->startExpressionNamingSession();
}

void NuvraSystemClient::stopExpressionNamingSession()
{
    if (!m_namingSession)
        return;
    // The session is stopped and disconnected before the library closes it, and the pointer is
    // cleared so that later calls find none.
    m_namingSession->stopExpressionNamingSession();
    m_namingSession->disconnect(this);
    m_system->stopNuvrahubExpressionNamingSession();
    m_namingSession = nullptr;
}

// Removal needs a registration session of its own, so a running one is replaced and none is left
// open afterwards. Types 3, 4 and 5 each have their own call; any other type, or no session,
// reports removed as false.
void NuvraSystemClient::removeNuvraDevice(quint32 uid, unsigned char type)
{
    reopenRegistration();
    bool removed = false;
    if (m_registrationSession) {
        if (type == 3)
            removed = m_registrationSession->removeSlate(uid);
        else if (type == 4)
            removed = m_registrationSession->removeNuvravote(uid);
        else if (type == 5)
            removed = m_registrationSession->removeNuvraexpression(uid);
        m_system->stopNuvrahubRegistrationSession();
        m_registrationSession = nullptr;
    }
    emit sendRemoveNuvraDevice(uid, type, removed);
}

void NuvraSystemClient::handleEndUserNamingSessionResponse(Hub*, quint32 uid, int, QString name)
{
    // Names entered on a device and names given by the teacher reach the client through the same
    // signal.
    emit updateExpressionName(uid, name);
}

void NuvraSystemClient::handleExpressionDeviceNamed(QString name, quint32 uid)
{
    emit updateExpressionName(uid, name);
}

// ---- enhanced sessions ------------------------------------------------------------

quint32 NuvraSystemClient::addSessionKey(Nuvrasystem::EnhancedQuestionSession* session)
{
    const quint32 key = getSessionKeyFromID(session);
    if (key != 0)
        return key;
    m_sessionKeys.insert(++nextSessionID, quint64(quintptr(session)));
    return nextSessionID;
}

// The key is retired for good, because the counter never goes back; a late command with it finds
// no session.
bool NuvraSystemClient::deleteSessionKey(Nuvrasystem::EnhancedQuestionSession* session)
{
    const quint32 key = getSessionKeyFromID(session);
    return key != 0 && m_sessionKeys.remove(key) > 0;
}

// Turns a client's number into a pointer only when it is in the table; 0, unknown and retired keys
// give null, and the senders below then do nothing.
Nuvrasystem::EnhancedQuestionSession* NuvraSystemClient::getSessionIDFromKey(quint32 key) const
{
    if (key == 0 || !m_sessionKeys.contains(key))
        return nullptr;
    return reinterpret_cast<Nuvrasystem::EnhancedQuestionSession*>(quintptr(m_sessionKeys.value(key)));
}

// Searches the table by value, which suits a handful of sessions; 0 means that the session has no
// key.
quint32 NuvraSystemClient::getSessionKeyFromID(Nuvrasystem::EnhancedQuestionSession* session) const
{
    for (auto it = m_sessionKeys.cbegin(); it != m_sessionKeys.cend(); ++it)
        if (it.value() == quint64(quintptr(session)))
            return it.key();
    return 0;
}

void NuvraSystemClient::connectEnhanced(Nuvrasystem::EnhancedQuestionSession* s, bool on)
{
    // Removes every connection from the session to this object, including ones made elsewhere.
    if (!on) {
        s->disconnect(this);
        return;
    }
    // Unique, because a start on a session already running connects it again and would otherwise
    // double each request.
    const auto type = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::getSessionParameters, this, &NuvraSystemClient::handleGetSessionParameters,
            type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::getQuestion, this, &NuvraSystemClient::handleGetQuestion, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::multichoiceAnswer, this, &NuvraSystemClient::handleMultichoiceAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::yesNoAnswer, this, &NuvraSystemClient::handleYesNoAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::trueFalseAnswer, this, &NuvraSystemClient::handleTrueFalseAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::likertAnswer, this, &NuvraSystemClient::handleLikertAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::numericAnswer, this, &NuvraSystemClient::handleNumericAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::textAnswer, this, &NuvraSystemClient::handleTextAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::sortInOrderAnswer, this, &NuvraSystemClient::handleSortInOrderAnswer, type);
    connect(s, &Nuvrasystem::EnhancedQuestionSession::deviceShutDown, this, &NuvraSystemClient::handleDeviceShutDown, type);
}

// A start that succeeds sends the key. A stop and a failed start share the path below: the session
// is stopped, disconnected and loses its key, and 0 is sent.
void NuvraSystemClient::nuvraExpressionStartEnhanced(unsigned char start)
{
    if (!m_responseHub)
        return;
    Nuvrasystem::EnhancedQuestionSession* session = m_responseHub->enhancedQuestionSession();
    m_enhancedSession = session;
    if (!session) {
        emit sendEnhancedSessionID(0);
        return;
    }
    if (start != 0) {
        // The key comes first: requests raised inside the start carry it.
        const quint32 key = addSessionKey(session);
        connectEnhanced(session, true);
        if (session->startSession(false)) {
            emit sendEnhancedSessionID(key);
            return;
        }
    }
    // Stopped while still connected and listed, so that requests raised directly inside the stop
    // can still find their key.
    session->stopSession();
    connectEnhanced(session, false);
    deleteSessionKey(session);
    m_enhancedSession = nullptr;
    emit sendEnhancedSessionID(0);
}

void NuvraSystemClient::nuvraExpressionSessionParameters(quint32 key, quint32 uid, int count, int start,
                                                         bool navigation, const QBitArray& questions, int last)
{
    if (Nuvrasystem::EnhancedQuestionSession* s = getSessionIDFromKey(key))
        s->sendSessionParameters(uid, count, start, navigation, questions, last);
}

// Shared end of the seven question methods below. The record is passed by reference to its base,
// so the full question type is kept; it is the caller's temporary and lives until this call
// returns.
void NuvraSystemClient::sendQuestion(quint32 key, quint32 uid, const Nuvrasystem::EnhancedQuestion& record)
{
    if (Nuvrasystem::EnhancedQuestionSession* s = getSessionIDFromKey(key))
        s->sendQuestion(uid, &record);
}

// Like the other question methods, this one splits its arguments: key and uid choose the session
// and the device, and the rest goes into the record.
void NuvraSystemClient::nuvraExpressionMultiChoiceQuestion(quint32 key, quint32 uid, int number,
                                                           const QString& text, bool show, bool bit2, bool bit1,
                                                           int options, int responses, int display,
                                                           const QString& correct)
{
    sendQuestion(key, uid,
                 Nuvrasystem::MultichoiceQuestion(number, text, show, bit2, bit1, options, responses,
                                                  Nuvrasystem::DisplayOption(display), correct));
}

void NuvraSystemClient::nuvraExpressionSortInOrderQuestion(quint32 key, quint32 uid, int number,
                                                           const QString& text, bool show, bool bit2, bool bit1,
                                                           int options, int responses, int display,
                                                           const QString& correct)
{
    sendQuestion(key, uid,
                 Nuvrasystem::SortInOrderQuestion(number, text, show, bit2, bit1, options, responses,
                                                  Nuvrasystem::DisplayOption(display), correct));
}

void NuvraSystemClient::nuvraExpressionYesNoDontKnowQuestion(quint32 key, quint32 uid, int number,
                                                             const QString& text, bool show, bool bit2, bool bit1,
                                                             bool dontKnow, int correct)
{
    sendQuestion(key, uid,
                 Nuvrasystem::YesNoQuestion(number, text, show, bit2, bit1, dontKnow,
                                            Nuvrasystem::YesNoQuestion::Answer(correct)));
}

void NuvraSystemClient::nuvraExpressionTrueFalseDontKnowQuestion(quint32 key, quint32 uid, int number,
                                                                 const QString& text, bool show, bool bit2,
                                                                 bool bit1, bool dontKnow, int correct)
{
    sendQuestion(key, uid,
                 Nuvrasystem::TrueFalseQuestion(number, text, show, bit2, bit1, dontKnow,
                                                Nuvrasystem::TrueFalseQuestion::Answer(correct)));
}

void NuvraSystemClient::nuvraExpressionLikertQuestion(quint32 key, quint32 uid, int number, const QString& text,
                                                      bool show, bool bit2, bool bit1, int scale, int correct)
{
    sendQuestion(key, uid, Nuvrasystem::LikertQuestion(number, text, show, bit2, bit1, scale, correct));
}

void NuvraSystemClient::nuvraExpressionNumericQuestion(quint32 key, quint32 uid, int number, const QString& text,
                                                       bool show, bool bit2, bool bit1, int maxSize,
                                                       const QString& correct)
{
    sendQuestion(key, uid, Nuvrasystem::NumericQuestion(number, text, show, bit2, bit1, maxSize, correct));
}

void NuvraSystemClient::nuvraExpressionTextQuestion(quint32 key, quint32 uid, int number, const QString& text,
                                                    bool show, bool bit2, bool bit1, int maxSize,
                                                    const QString& correct, bool math)
{
    sendQuestion(key, uid, Nuvrasystem::TextQuestion(number, text, show, bit2, bit1, maxSize, correct, math));
}

void NuvraSystemClient::nuvraExpressionMessage(quint32 key, quint32 uid, int flags, const QString& text)
{
    if (Nuvrasystem::EnhancedQuestionSession* s = getSessionIDFromKey(key))
        s->sendMessage(uid, Nuvrasystem::EnhancedQuestionSession::MessageControlFlags(flags), text);
}

void NuvraSystemClient::nuvraExpressionPopup(quint32 key, quint32 uid, bool dismissable, const QString& text)
{
    if (Nuvrasystem::EnhancedQuestionSession* s = getSessionIDFromKey(key))
        s->sendPopUpMessage(uid, dismissable, text);
}

void NuvraSystemClient::nuvraExpressionNoMoreQuestions(quint32 key, quint32 uid, const QString& text)
{
    if (Nuvrasystem::EnhancedQuestionSession* s = getSessionIDFromKey(key))
        s->sendNoMoreQuestionsNotification(uid, text);
}

// The handlers from here on swap the session pointer for its key. A request delivered after the
// session was closed carries key 0.
void NuvraSystemClient::handleGetSessionParameters(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int locale)
{
    emit sendGetSessionParameters(getSessionKeyFromID(s), uid, locale);
}

void NuvraSystemClient::handleGetQuestion(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question)
{
    emit sendGetQuestion(getSessionKeyFromID(s), uid, question);
}

void NuvraSystemClient::handleMultichoiceAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question, QString a)
{
    emit sendMultichoiceAnswer(getSessionKeyFromID(s), uid, question, a);
}

void NuvraSystemClient::handleYesNoAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question,
                                          Nuvrasystem::YesNoQuestion::Answer a)
{
    // Sent as the enum's number; the client gets no text here, unlike in the classic yes/no
    // question.
    emit sendYesNoAnswer(getSessionKeyFromID(s), uid, question, int(a));
}

void NuvraSystemClient::handleTrueFalseAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question,
                                              Nuvrasystem::TrueFalseQuestion::Answer a)
{
    emit sendTrueFalseAnswer(getSessionKeyFromID(s), uid, question, int(a));
}

void NuvraSystemClient::handleLikertAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question, int value)
{
    emit sendLikertAnswer(getSessionKeyFromID(s), uid, question, value);
}

void NuvraSystemClient::handleNumericAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question, QString a)
{
    emit sendNumericAnswer(getSessionKeyFromID(s), uid, question, a);
}

void NuvraSystemClient::handleTextAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question, QString a, bool valid)
{
    // The validity flag is passed on here, while the classic text question drops it.
    emit sendTextAnswer(getSessionKeyFromID(s), uid, question, a, valid);
}

void NuvraSystemClient::handleSortInOrderAnswer(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid, int question, QString a)
{
    emit sendSortInOrderAnswer(getSessionKeyFromID(s), uid, question, a);
}

void NuvraSystemClient::handleDeviceShutDown(Nuvrasystem::EnhancedQuestionSession* s, quint32 uid)
{
    emit sendDeviceShutDown(getSessionKeyFromID(s), uid);
}
