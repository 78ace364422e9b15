/*
 * Moves reports from the reader's queue into one accumulated gesture and has the classifier judge
 * it. A push into the queue calls notify(), which raises m_dataPending; processGesture() then
 * takes one multi-finger report per call and lowers the flag when the queue is empty. Board
 * geometry is refreshed before each report, so a replaced board takes effect without a restart.
 * Groups popped from the queue belong to this class and must be deleted or passed to
 * appendGesture().
 */
#include "Controller.h"

#include "UsbObject.h"
#include "printDebug.h"

#include <QThread>
#include <QTimer>

Controller::Controller(QObject* parent) : QObject(parent)
{
    printDebug("Printing debug out \n");
    m_usb = new UsbObject(&m_queue, &m_semaphore, this);
    m_queue.attach(*this);
    // The parent is connected only if it has the slot, since a string-based connect to a missing
    // one fails with a runtime warning.
    if (parent && parent->metaObject()->indexOfSlot("onUSBDeviceDeleted()") >= 0)
        connect(this, SIGNAL(onUSBDeviceDeleted()), parent, SLOT(onUSBDeviceDeleted()));
}

Controller::~Controller()
{
    m_queue.detach();
    // The reader holds pointers to the queue and semaphore, so it goes while they still exist;
    // QObject's child cleanup runs after the members are gone. The queue is drained last because
    // it does not delete its entries.
    delete m_usb;
    while (GestureGroup* g = m_queue.popFront())
        delete g;
}

// Mode 0 means 6 mm per light and mode 1 means 9 mm, so 200 lights in mode 0 are 1200 mm. A count
// of 0 lights gives a width or height of 0, which setBoardParams() refuses.
Controller::BoardGeometry Controller::boardGeometry(int boardType, int mode, int xLightNum, int yLightNum,
                                                    int widthMm, int heightMm, int maxX, int maxY)
{
    const BoardGeometry qbtDefaults{200 * 6, 100 * 6, 4095, 4095};
    switch (boardType) {
    case gestureboard::QbtBoard: {
        const int spacing = mode == 0 ? 6 : mode == 1 ? 9 : 0;
        if (!spacing)
            return {1, 1, 4095, 4095};
        return {xLightNum * spacing, yLightNum * spacing, 4095, 4095};
    }
    case gestureboard::CorvelBoard:
        if (widthMm <= 0 || heightMm <= 0 || maxX <= 0 || maxY <= 0)
            return qbtDefaults;
        return {widthMm, heightMm, maxX, maxY};
    default: return {1, 1, 1, 1};
    }
}

void Controller::notify(EventQueue&)
{
    QMutexLocker lock(&m_mutex);
    m_dataPending = true;
}

void Controller::setBoardParameters()
{
    if (!m_usb)
        return;
    // Without a board the geometry already passed stays.
    if (m_boardParamsSet && m_usb->boardType() == gestureboard::NoBoard)
        return;
    // The last geometry is recorded only once the classifier has accepted it, so a refused one is
    // tried again at the next report.
    const BoardGeometry g = boardGeometry(m_usb->boardType(), m_usb->mode(), m_usb->x_light_num, m_usb->y_light_num,
                                          m_usb->width_mm, m_usb->height_mm, m_usb->maxXcord, m_usb->maxYcord);
    // A geometry the classifier cannot divide by is not taken; a later one (a replaced board) is.
    if ((!m_boardParamsSet || !(g == m_lastGeometry)) &&
        m_classifier.setBoardParams(g.widthMm, g.heightMm, g.maxX, g.maxY)) {
        m_lastGeometry = g;
        m_boardParamsSet = true;
    }
}

// Takes ownership of the group in every path.
void Controller::appendGesture(GestureGroup* group)
{
    const int n = group->numberOfTouchPoints();
    if (n > kMaxContacts) {
        delete group;
        return;
    }
    // A changed finger count starts a new gesture, but a group with time 0 is merged instead,
    // which is how counts can add up.
    if (m_gesture.numberOfTouchPoints() > 0 && group->getTimeOfGesture() != 0 && n != m_gesture.numberOfTouchPoints()) {
        printDebug("Clearning Front \n");
        m_gesture.clear();
    }
    m_gesture.copyTouchPoints(*group);
    m_gesture.setTimeOfGesture(group->getTimeOfGesture());
    // The samples have moved to m_gesture, so this deletes only an empty group.
    delete group;
}

gesture_info Controller::processGesture()
{
    printDebug("Process Gesture \n");
    gesture_info result;
    if (!m_usb)
        return result;
    setBoardParameters();
    GestureGroup* group = m_queue.popFront();
    printDebug("Pending = %d \n", m_queue.getSize());
    while (group && group->numberOfTouchPoints() == 1) {
        delete group;   // one finger is never classified
        group = m_queue.popFront();
    }
    printDebug("numTouches == %d \n", group ? group->numberOfTouchPoints() : 1);
    if (group && group->numberOfTouchPoints() > 1) {
        appendGesture(group);
        // The first report of a gesture is only stored; classification waits until each finger has
        // a first and a latest sample.
        if (m_gesture.hasEnoughData()) {
            switch (m_gesture.numberOfTouchPoints()) {
            case 2: result = m_classifier.twoGest(m_gesture); break;
            case 3: result = m_classifier.threeGest(m_gesture); break;
            case 4: result = m_classifier.fourGest(m_gesture); break;
            case 5: result = m_classifier.fiveGest(m_gesture); break;
            default: break;   // reports of different counts added up past five
            }
        }
    } else {
        delete group;
    }
    if (m_queue.getSize() == 0) {
        QMutexLocker lock(&m_mutex);
        m_dataPending = false;
    }
    printDebug("root.type %d \n", result.code);
    return result;
}

void Controller::waitForUSBDeviceDeleted()
{
    // With no reader left to stop, the signal is sent at once so that a waiting receiver still
    // gets it.
    if (m_usb)
        m_usb->waitForUSBDeviceStopped();
    else
        emit onUSBDeviceDeleted();
}

void Controller::onUSBDeviceStopped()
{
    if (!m_usb)
        return;
    // The timer stops before the device closes, so no further tick is started on a closed device.
    if (m_usb->timer())
        m_usb->timer()->stop();
    m_usb->closeDev();
    // Later: this runs inside the reader's own timer tick.
    m_usb->deleteLater();
    QThread::msleep(10);
    // Cleared so that the destructor does not delete the reader a second time and a repeated call
    // returns early.
    m_usb = nullptr;
    emit onUSBDeviceDeleted();
}

// Drops this queue's own entries and takes over the other's in order, leaving it empty. The other
// must be a different queue, or its entries are deleted.
void Controller::useGestureEventQueue(EventQueue& other)
{
    while (GestureGroup* g = m_queue.popFront())
        delete g;
    while (GestureGroup* g = other.popFront())
        m_queue.pushBack(g);
    m_queue.attach(*this);
}
