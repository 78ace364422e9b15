/*
 * Searches for the controller on a 3-second timer and sends the start command on each tick, while
 * a 250 ms timer animates the waiting dots. Input reports go from the HID reader through the
 * assembler to the painter; the first accepted chunk sets reportReceived and removes both timers,
 * so no further start command is sent. The handle, the connected flag and the assembler's position
 * belong together: connectToBoard() sets them up and stopUSB() resets them. Exit must send the
 * stop command before stopUSB() closes the handle.
 */
#include "sennicdiagnostics.h"

#include "HidWrapper.h"
#include "SennicCommandReport.h"
#include "SensorView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

sennicdiagnostics::sennicdiagnostics() : QDialog(nullptr)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    screenRect = screens.isEmpty() ? QRect(0, 0, 1024, 768) : screens.first()->geometry();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setGeometry(screenRect);
    setCursor(Qt::BlankCursor);
    show();
    showFullScreen();
    launch();
}

sennicdiagnostics::~sennicdiagnostics()
{
    if (hid)
        stopUSB();
}

// May run more than once: the constructor calls it and a caller may again. The old timers go
// first, so a second call restarts both waits instead of leaving two sets ticking; deleting null
// the first time does nothing.
void sennicdiagnostics::launch()
{
    delete connectionTimer;
    delete guiTimer;
    connectionTimer = new QTimer(this);
    guiTimer = new QTimer(this);
    connectionTimer->setSingleShot(true);
    guiTimer->setSingleShot(true);
    connect(connectionTimer, &QTimer::timeout, this, &sennicdiagnostics::onConnectionTimer);
    connect(guiTimer, &QTimer::timeout, this, &sennicdiagnostics::onGUITimer);
    connectionTimer->start(3000);
    guiTimer->start(250);
}

bool sennicdiagnostics::connectToBoard()
{
    if (hid && connected)
        return true;
    if (hid)
        stopUSB();
    connected = false;
    assembler.restart();

    // Tries the id pairs in order and stops at the first that opens. A failed search leaves hid
    // null, which the next call takes as the cue to search again.
    hid = new HidWrapper;
    bool open = false;
    for (size_t i = 0; i < sennic::SennicVendorID.size() && !open; ++i)
        open = hid->initialise(sennic::SennicVendorID[i], sennic::SennicProductID[i], sennic::kUsagePage,
                               sennic::kUsage);
    if (!open) {
        delete hid;
        hid = nullptr;
        connected = false;
        assembler.restart();
        return false;
    }
    connected = true;
    // Queued, so the slots run from the window's event loop: onControllerLost() deletes hid, which
    // must not happen while hid is still emitting the signal.
    connect(hid, &HidWrapper::dataReceived, this, &sennicdiagnostics::onDataReceived, Qt::QueuedConnection);
    connect(hid, &HidWrapper::readFailed, this, &sennicdiagnostics::onControllerLost, Qt::QueuedConnection);
    hid->setTimeout(1000);
    hid->startAsyncRead(sennic::kReportId, sennic::kReportLength);
    return true;
}

// Opens the controller first if need be. A short write closes it, so the next connection tick
// starts from a fresh handle.
bool sennicdiagnostics::sendCommand(unsigned char* data, unsigned int length)
{
    if (!connectToBoard())
        return false;
    SennicCommandReport record;
    std::copy(data, data + std::min<size_t>(length, record.bytes.size()), record.bytes.begin());
    // Comes after the copy because the checksum must cover the final bytes, including those
    // startDiagnostics() changed.
    sennic::setChecksum(record);
    unsigned long written = 0;
    hid->write(sennic::kReportId, record.data(), sennic::kReportLength, written);
    if (written != sennic::kReportLength) {
        stopUSB();
        return false;
    }
    return true;
}

bool sennicdiagnostics::startDiagnostics()
{
    SennicCommandReport start = sennic::command(sennic::StartSensorDiagnostics);
    start.bytes[4] = 6;
    return sendCommand(start.data(), sennic::kRecordLength);
}

bool sennicdiagnostics::stopDiagnostics()
{
    SennicCommandReport stop = sennic::command(sennic::StopSensorDiagnostics);
    return sendCommand(stop.data(), sennic::kRecordLength);
}

void sennicdiagnostics::stopUSB()
{
    if (hid) {
        hid->stopAsyncRead();
        disconnect(hid, &HidWrapper::dataReceived, this, &sennicdiagnostics::onDataReceived);
        disconnect(hid, &HidWrapper::readFailed, this, &sennicdiagnostics::onControllerLost);
        delete hid;
        hid = nullptr;
    }
    connected = false;
    assembler.restart();
}

void sennicdiagnostics::onConnectionTimer()
{
    if (reportReceived)
        return;
    if (connectToBoard()) {
        notice.clear();
        startDiagnostics();
    } else {
        notice = tr("No touch controller found: check that it is plugged in. It is looked for every 3 seconds.");
    }
    if (connectionTimer)
        connectionTimer->start(3000);
}

void sennicdiagnostics::onGUITimer()
{
    if (reportReceived)
        return;
    // Runs 0 to 5 and back to 0, six steps of 250 ms, so one round takes 1.5 seconds.
    dotCount = dotCount < 5 ? dotCount + 1 : 0;
    update();
    if (guiTimer)
        guiTimer->start(250);
}

void sennicdiagnostics::onClickedExit()
{
    stopDiagnostics();
    stopUSB();
    close();
}

void sennicdiagnostics::onDataReceived(QByteArray packet, unsigned long bytesRead)
{
    const size_t length = std::min<size_t>(bytesRead, size_t(packet.size()));
    const SensorChunkAssembler::Result result =
        assembler.add(reinterpret_cast<const uint8_t*>(packet.constData()), length);
    if (result == SensorChunkAssembler::Ignored)
        return;
    // Repaints at a complete report only, so 69 chunks do not cause 69 repaints.
    if (result == SensorChunkAssembler::Complete)
        update();
    if (!reportReceived) {
        reportReceived = true;
        delete connectionTimer;
        connectionTimer = nullptr;
        delete guiTimer;
        guiTimer = nullptr;
    }
}

void sennicdiagnostics::onControllerLost()
{
    // Before any data has come, the connection timer still runs and will search again; afterwards
    // only the notice changes.
    stopUSB();
    if (reportReceived) {
        // The report stays: say that it is the last one.
        notice = tr("The touch controller was unplugged: this is the last report it sent.");
        update();
    }
}

void sennicdiagnostics::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    sensorview::paint(painter, screenRect, assembler.report(), reportReceived, dotCount, notice);
}

void sennicdiagnostics::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        onClickedExit();
}
