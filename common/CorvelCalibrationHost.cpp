#include "CorvelCalibrationHost.h"

#include "CorvelAccuracyCalibration.h"
#include "CorvelLightSheetCalibration.h"
#include "CorvelServices.h"
#include "CorvelSetupCalibration.h"
#include "CorvelUserAutoCalibration.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTimer>

CorvelCalibrationHost::CorvelCalibrationHost(QWidget* parent, CorvelServices* services, int type, int screen,
                                             bool boardScreen, const QString& screenName, HidWrapper* hid,
                                             unsigned int inputReportId, unsigned int inputReportSize,
                                             unsigned int outputReportId)
    : QDialog(parent), m_services(services), m_type(type), m_screenName(screenName), m_screen(screen),
      m_boardScreen(boardScreen), m_hid(hid), m_inputReportId(inputReportId), m_inputReportSize(inputReportSize),
      m_outputReportId(outputReportId)
{
    if (!hid) {
        qDebug("Unable to initialise the device.");
        QMessageBox::critical(nullptr, QString(), tr("Unable to initialise the device."), QMessageBox::Ok);
    }
    if (boardScreen) {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        settings.setValue("calibration.points.reminder", 0);
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* target = screen >= 0 && screen < screens.size() ? screens[screen] : QGuiApplication::primaryScreen();
    setWindowFlags(Qt::FramelessWindowHint);
    if (target)
        setGeometry(target->geometry());
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowFullscreenButtonHint);
    show();
    setWindowState(windowState() | Qt::WindowFullScreen);
}

CorvelCalibrationHost::~CorvelCalibrationHost()
{
    delete m_current;
}

void CorvelCalibrationHost::startCal()
{
    m_chain = false;
    switch (m_type) {
    case 0: startAutoCal(false, false); break;
    case 1: startAutoCal(true, false); break;
    case 2: startSetupCal(true); break;
    case 3: startLightSheetCal(true); break;
    case 4: startPenAccuracyCal(true); break;
    case 5: startFingerAccuracyCal(true); break;
    case 6:
        m_chain = true;
        startSetupCal(true);
        break;
    default:
        // No such calibration: nothing to run, nothing succeeded.
        qDebug("[CorvelCalibrationHost] unknown calibration type %d", m_type);
        m_result = false;
        close();
        break;
    }
}

void CorvelCalibrationHost::startStep(CorvelCalibrationWidget* screen, const char* completionSlot,
                                      unsigned int inputReportId, unsigned int inputReportSize,
                                      unsigned int outputReportId)
{
    // The previous step's layout goes with its screen.
    delete layout();
    auto* box = new QHBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    m_current = screen;
    box->addWidget(screen);
    setLayout(box);
    connect(screen, SIGNAL(calibrationComplete(bool)), this, completionSlot);
    qDebug("[CorvelCalibrationHost] starting %s", screen->metaObject()->className());
    screen->initialise(inputReportId, inputReportSize, outputReportId);
    screen->setCursor(Qt::BlankCursor);
    screen->calibrate();
}

void CorvelCalibrationHost::startSetupCal(bool installation, unsigned int in, unsigned int size, unsigned int out)
{
    startStep(new CorvelSetupCalibration(this, installation, m_screen, m_boardScreen, m_screenName, m_hid),
              SLOT(onSetupCalComplete(bool)), in, size, out);
}
void CorvelCalibrationHost::startSetupCal(bool installation)
{
    startSetupCal(installation, m_inputReportId, m_inputReportSize, m_outputReportId);
}
void CorvelCalibrationHost::startSetupCal() { startSetupCal(true); }

void CorvelCalibrationHost::startLightSheetCal(bool installation, unsigned int in, unsigned int size,
                                               unsigned int out)
{
    startStep(new CorvelLightSheetCalibration(this, installation, m_screen, m_boardScreen, m_screenName, m_hid),
              SLOT(onLightSheetCalComplete(bool)), in, size, out);
}
void CorvelCalibrationHost::startLightSheetCal(bool installation)
{
    startLightSheetCal(installation, m_inputReportId, m_inputReportSize, m_outputReportId);
}
void CorvelCalibrationHost::startLightSheetCal() { startLightSheetCal(true); }

void CorvelCalibrationHost::startPenAccuracyCal(bool installation, unsigned int in, unsigned int size,
                                                unsigned int out)
{
    startStep(new CorvelAccuracyCalibration(this, installation, m_screen, m_boardScreen, m_screenName, m_hid, 0),
              SLOT(onPenAccuracyCalComplete(bool)), in, size, out);
}
void CorvelCalibrationHost::startPenAccuracyCal(bool installation)
{
    startPenAccuracyCal(installation, m_inputReportId, m_inputReportSize, m_outputReportId);
}
void CorvelCalibrationHost::startPenAccuracyCal() { startPenAccuracyCal(true); }

void CorvelCalibrationHost::startFingerAccuracyCal(bool installation, unsigned int in, unsigned int size,
                                                   unsigned int out)
{
    startStep(new CorvelAccuracyCalibration(this, installation, m_screen, m_boardScreen, m_screenName, m_hid, 1),
              SLOT(onFingerAccuracyCalComplete(bool)), in, size, out);
}
void CorvelCalibrationHost::startFingerAccuracyCal(bool installation)
{
    startFingerAccuracyCal(installation, m_inputReportId, m_inputReportSize, m_outputReportId);
}
void CorvelCalibrationHost::startFingerAccuracyCal() { startFingerAccuracyCal(true); }

void CorvelCalibrationHost::startAutoCal(bool showSuccess, bool installation, unsigned int in, unsigned int size,
                                         unsigned int out)
{
    auto* screen = new CorvelUserAutoCalibration(this, installation, m_screen, m_boardScreen, m_screenName, m_hid);
    screen->enableSuccessMessage(showSuccess);
    startStep(screen, SLOT(onUserAutoCalComplete(bool)), in, size, out);
}
void CorvelCalibrationHost::startAutoCal(bool showSuccess, bool installation)
{
    startAutoCal(showSuccess, installation, m_inputReportId, m_inputReportSize, m_outputReportId);
}
void CorvelCalibrationHost::startAutoCal(bool showSuccess) { startAutoCal(showSuccess, false); }
void CorvelCalibrationHost::startAutoCal() { startAutoCal(true, false); }

bool CorvelCalibrationHost::finishStep(bool success)
{
    qDebug("[CorvelCalibrationHost] step complete: %s", success ? "success" : "failure");
    m_result = success;
    if (m_current) {
        m_current->releaseDevice();
        m_current->hide();
        m_current->deleteLater();
        m_current = nullptr;
    }
    if (success && m_chain)
        return true;
    close();
    return false;
}

void CorvelCalibrationHost::nextStep(void (CorvelCalibrationHost::*start)())
{
    QTimer::singleShot(kStepPauseMs, this, start);
}

void CorvelCalibrationHost::onSetupCalComplete(bool success)
{
    if (finishStep(success))
        nextStep(qOverload<>(&CorvelCalibrationHost::startLightSheetCal));
}

void CorvelCalibrationHost::onLightSheetCalComplete(bool success)
{
    if (finishStep(success))
        nextStep(qOverload<>(&CorvelCalibrationHost::startPenAccuracyCal));
}

void CorvelCalibrationHost::onPenAccuracyCalComplete(bool success)
{
    if (!finishStep(success))
        return;
    int major = 1, minor = 0;
    if (m_services)
        m_services->getVersion(major, minor);
    if (major > 0 && minor >= 3)
        nextStep(qOverload<>(&CorvelCalibrationHost::startFingerAccuracyCal));
    else
        nextStep(qOverload<>(&CorvelCalibrationHost::startAutoCal));
}

void CorvelCalibrationHost::onFingerAccuracyCalComplete(bool success)
{
    if (finishStep(success))
        nextStep(qOverload<>(&CorvelCalibrationHost::startAutoCal));
}

void CorvelCalibrationHost::onUserAutoCalComplete(bool success)
{
    m_chain = false;
    finishStep(success);
}

void CorvelCalibrationHost::keyPressEvent(QKeyEvent* event)
{
    if (m_current) {
        m_current->keyPressEventHandler(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
