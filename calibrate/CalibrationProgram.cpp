// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "CalibrationProgram.h"

#include "Calibrators.h"
#include "NuvraBoardInfo.h"
#include "PidFile.h"
#include "QCalibration.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

_NUVRA_DEVICE_INFO s_devInfo;
NuvraWrapper* s_wrapper = nullptr;
NuvraBoardInfo s_boardInfo;
std::atomic<NuvraWrapper*> s_callbackWrapper{nullptr};
HubSerial s_wirelessHub;

namespace {

// Instance in the low 32 bits, family above.
std::atomic<uint64_t> s_chosen{0};

// The last calibration mode sent to each device; the packet callback sends too.
std::mutex s_modesMutex;
// Keyed by device instance. An ended mode stays in the map as 0.
std::map<int, int> s_modes;

} // namespace

void noteCalibrationMode(int instance, int mode)
{
    std::lock_guard<std::mutex> lock(s_modesMutex);
    s_modes[instance] = mode;
}

bool leaveCalibrationModes()
{
    // The instances are copied under the lock and the commands sent after its release:
    // noteCalibrationMode takes the same mutex, which a thread cannot lock twice.
    std::vector<int> inMode;
    {
        std::lock_guard<std::mutex> lock(s_modesMutex);
        for (const auto& m : s_modes)
            if (m.second != 0)
                inMode.push_back(m.first);
    }
    // Without a binding nothing is sent and the recorded modes stay as they are.
    if (!s_wrapper)
        return false;
    for (int instance : inMode) {
        calibLog(QString("Leaving calibration mode of device %1\n").arg(instance, 0, 16));
        s_wrapper->SendCommand(instance, "\\CALIBMODE0");
        noteCalibrationMode(instance, 0);
    }
    return !inMode.empty();
}

bool deviceServiceRunning(const char* pidFile)
{
    return nuvra::processExists(nuvra::pidInFile(pidFile, [](const struct stat&) { return true; }));
}

QList<int> supportedPointCounts(BOARD_TYPE family)
{
    QList<int> counts;
    // Probing upwards gives the rising order; a count above 64 would not be found.
    for (int points = 1; points <= 64; ++points)
        if (s_boardInfo.isSupportedPoints(family, points))
            counts.append(points);
    return counts;
}

// Counts 5, 9 and 16 become "5, 9 or 16", the last one being split off before the rest are joined.
// A single count gets its own sentence, and a family with no counts gives an empty text.
QString supportedPointsText(BOARD_TYPE family)
{
    const QList<int> counts = supportedPointCounts(family);
    if (counts.isEmpty())
        return QString();
    QStringList numbers;
    for (int c : counts)
        numbers.append(QString::number(c));
    const QString last = numbers.takeLast();
    const QString list = numbers.isEmpty()
                             ? last
                             : QCoreApplication::translate("main", "%1 or %2", "a list of point counts and its last one")
                                   .arg(numbers.join(QStringLiteral(", ")), last);
    return counts.size() == 1 ? QCoreApplication::translate("main", "This board is calibrated with %1 points.").arg(list)
                              : QCoreApplication::translate("main", "This board takes %1 points.").arg(list);
}

// Both halves come from a single atomic load, so instance and family belong to the same device.
// The value 0x0000006500000007 gives family 101 and instance 7.
ChosenDevice chosenDevice()
{
    const uint64_t v = s_chosen.load();
    ChosenDevice d;
    d.instance = uint32_t(v);
    d.family = int(v >> 32);
    return d;
}

// The length is bounded by the array, since the text may fill it without a terminating zero.
QString deviceText(const _NUVRA_DEVICE_INFO& info)
{
    return QString::fromLatin1(info.deviceText, int(strnlen(info.deviceText, sizeof info.deviceText)));
}

// The first match wins, so the order of the list decides for a text that fits two families.
int knownBoardFamily(const _NUVRA_DEVICE_INFO& info)
{
    const QString text = deviceText(info);
    for (BOARD_TYPE family : {BOARD_QBTOUCH, BOARD_QBTOUCH_SECOND, BOARD_QB3_5XX, BOARD_CORVEL, BOARD_SENNIC})
        if (s_boardInfo.isBoard(family, text))
            return int(family);
    return 0;
}

void setChosenDevice(const _NUVRA_DEVICE_INFO& info)
{
    s_devInfo = info;
    // The family is cast to 32 bits unsigned before it is widened and shifted, which leaves the
    // low half to the instance. Other threads should read this value through chosenDevice, because
    // s_devInfo is a plain struct copied without a lock.
    s_chosen.store(uint64_t(uint32_t(knownBoardFamily(info))) << 32 | info.instance);
}

// Acts on s_devInfo, so setChosenDevice must have run for the board in question.
void setHidDeviceDestination(int destination)
{
    if (!s_wrapper || knownBoardFamily(s_devInfo) == 0)
        return;
    const int device = int(s_devInfo.instance);
    const auto d = static_cast<unsigned char>(destination);
    s_wrapper->SetPointingDeviceDestination(device, 1, false, d);
    s_wrapper->SetPointingDeviceDestination(device, 2, false, d);
    s_wrapper->SetTouchDestinationEx(device, d, true);
}

bool desktopIsVirtual()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    // virtualSiblings includes the screen itself, hence more than 1. Without a primary screen the
    // answer is false.
    return primary && primary->virtualSiblings().size() > 1;
}

int desktopScreenCount()
{
    return desktopIsVirtual() ? QGuiApplication::primaryScreen()->virtualSiblings().size() : 1;
}

int selectScreen(QString& screenName, bool selectionMode, int family)
{
    const int screens = QGuiApplication::screens().size();
    const bool isVirtual = desktopIsVirtual();
    calibLog(QString::number(screens) + " Screens detected. Virt: " + (isVirtual ? "true" : "false") + "\n");
    // Several screens that do not form one virtual desktop also give screen 0, without asking.
    if (screens < 2 || !isVirtual)
        return 0;
    Calibrators& c = calibrators();
    if (!c.screenSelector || !c.selectedScreen) {
        calibLog("No screen selector available: calibrating screen 0\n");
        return 0;
    }
    QDialog* selector = c.screenSelector(screens, selectionMode, family);
    // Published only while the dialog runs, and cleared before the delete so that no one finds a
    // dangling pointer.
    QCalibration::s_screenSelector = selector;
    const int result = selector->exec();
    int index = -1;
    // screenName is written only on acceptance; after a cancel the caller's text is unchanged and
    // the index stays -1.
    if (result == 1) {
        QString name;
        index = c.selectedScreen(selector, &name);
        screenName = name;
    }
    QCalibration::s_screenSelector = nullptr;
    delete selector;
    return index;
}

void calibLog(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void calibLog(const QString& text)
{
    calibLog(text.toLocal8Bit().constData());
}
