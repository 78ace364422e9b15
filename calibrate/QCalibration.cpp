// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "QCalibration.h"

#include "CalibrationProgram.h"
#include "Calibrators.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

std::atomic<QCalibration*> QCalibration::m_wMain{nullptr};
QPointer<QDialog> QCalibration::s_screenSelector;
QPointer<QObject> QCalibration::s_hidTouchHelper;
bool QCalibration::m_bCalibrated = false;
bool QCalibration::s_bTouchCalibration = false;
bool QCalibration::s_keepBinding = false;

namespace {

// Runs f on the interface thread.
template <class F>
void onInterfaceThread(F f)
{
    QMetaObject::invokeMethod(qApp, f, Qt::QueuedConnection);
}

void selectorAction(const char* slot)
{
    onInterfaceThread([slot] {
        if (QCalibration::s_screenSelector)
            QMetaObject::invokeMethod(QCalibration::s_screenSelector.data(), slot);
    });
}

void hidPress(bool down)
{
    onInterfaceThread([down] {
        if (down && !QCalibration::s_hidTouchHelper) {
            if (!calibrators().hidTouchHelper)
                return;
            QObject* helper = calibrators().hidTouchHelper(QCalibration::s_screenSelector.data());
            QCalibration::s_hidTouchHelper = helper;
            if (helper)
                QMetaObject::invokeMethod(helper, "start");
        } else if (!down && QCalibration::s_hidTouchHelper) {
            QObject* helper = QCalibration::s_hidTouchHelper.data();
            QMetaObject::invokeMethod(helper, "stop");
            QCalibration::s_hidTouchHelper = nullptr;
            delete helper;
        }
    });
}

} // namespace

QCalibration::QCalibration(QWidget* parent) : QWidget(parent) {}

bool QCalibration::OpenBoard(bool selectionMode)
{
    if (!s_wrapper)
        return false;
    const ChosenDevice chosen = chosenDevice();
    const int device = int(chosen.instance);
    s_callbackWrapper = s_wrapper;
    s_wrapper->SetCallback(device, &QCalibration::data_callback, nullptr);
    if (chosen.family >= 101 && chosen.family <= 104) {
        setHidDeviceDestination(1);
    } else if (selectionMode) {
        s_wrapper->SendCommand(device, "\\CALIBMODE3");
    } else {
        s_wrapper->SetCalibrationMode(device, 1);
    }
    return true;
}

bool QCalibration::reminderDue(bool calibrated, int mainPoints, bool mainAllowsMore, const QDate& today,
                               int counter)
{
    // The offer of the calibration with more points ran for 179 days.
    const QDate offerStart(2012, 11, 1);
    return calibrated && mainPoints == 5 && mainAllowsMore && offerStart.daysTo(today) <= 179 && counter != 0;
}

void QCalibration::CloseBoard()
{
    calibLog("closeboard...\n");
    if (!s_wrapper)
        return;
    const ChosenDevice chosen = chosenDevice();
    if (chosen.instance != 0) {
        const int device = int(chosen.instance);
        s_wrapper->SendCommand(device, "\\CALIBMODE0");
        s_wrapper->SetCalibrationMode(device, 0);

        QCalibration* main = m_wMain.load();
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        const int counter = settings.value(kReminderKey, kReminderDefault).toInt();
        if (main && reminderDue(m_bCalibrated, main->pointCount(), main->allowsMorePoints(), QDate::currentDate(),
                                counter)) {
            if (calibrators().reminder) {
                calibrators().reminder(main);
                if (counter > 0)
                    settings.setValue(kReminderKey, counter - 1);
            } else {
                calibLog("No calibration reminder available\n");
            }
        }
    }
    if (s_keepBinding)
        return;
    if (chosen.instance != 0)
        s_wrapper->ClearCallback(int(chosen.instance), &QCalibration::data_callback, nullptr);
    s_callbackWrapper = nullptr;
    delete s_wrapper;
    s_wrapper = nullptr;
}

void QCalibration::data_callback(int instance, const unsigned char* data, unsigned int length, void*)
{
    const ChosenDevice chosen = chosenDevice();
    if (uint32_t(instance) != chosen.instance || !data || length < 2)
        return;
    switch (data[1]) {
    case '2': {
        calibLog("Received cb general\n");
        if (length != 6)
            return;
        const char* word = reinterpret_cast<const char*>(data + 2);
        if (std::memcmp(word, "NEXT", 4) == 0) {
            calibLog("Received cb general next\n");
            if (QCalibration* main = m_wMain.load())
                emit main->calibrationClicked(1);
            else
                selectorAction("advance");
        } else if (std::memcmp(word, "SELS", 4) == 0) {
            if (NuvraWrapper* wrapper = s_callbackWrapper.load())
                wrapper->SendCommand(instance, "\\CALIBMODE1");
            selectorAction("select");
            calibLog("Received cb general select\n");
        } else if (std::memcmp(word, "QUIT", 4) == 0) {
            calibLog("Received cb general quit\n");
            if (QCalibration* main = m_wMain.load())
                emit main->calibrationClicked(2);
            else
                selectorAction("exitSelector");
        }
        break;
    }
    case '!':
        if (chosen.family == 104 && length >= 8)
            hidPress((data[7] & 0x01) != 0);
        break;
    case 'E':
        if (chosen.family >= 101 && chosen.family <= 103 && length >= 3)
            hidPress((data[2] & 0x80) != 0);
        break;
    default:
        break;
    }
}
