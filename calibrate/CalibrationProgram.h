// State and helpers the calibration program's parts share: the chosen device,
// the library binding, the known-board table, HID destinations and the
// choice of the screen.
#pragma once

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>

class NuvraWrapper;
class NuvraBoardInfo;

extern _NUVRA_DEVICE_INFO s_devInfo;
extern NuvraWrapper* s_wrapper;
extern NuvraBoardInfo s_boardInfo;

// The binding as the packet callback sees it: set by OpenBoard, cleared
// before CloseBoard releases the binding.
extern std::atomic<NuvraWrapper*> s_callbackWrapper;

// What the packet callback needs of s_devInfo, published as one value so that
// it stays consistent while a hubs-only run moves from hub to hub.
struct ChosenDevice {
    uint32_t instance = 0;
    int family = 0;   // a known board family (101 to 105), else 0
};
ChosenDevice chosenDevice();
// Makes info s_devInfo and publishes it to the callback.
void setChosenDevice(const _NUVRA_DEVICE_INFO& info);

// The serial number of the hub a chosen wireless board was found behind:
// its calibration is saved under both.
struct HubSerial {
    bool valid = false;
    uint32_t high = 0, low = 0;
};
extern HubSerial s_wirelessHub;

// The known family (101 to 105, tested in this order: 101, 102, 104, 103, 105) of a record, else 0.
int knownBoardFamily(const _NUVRA_DEVICE_INFO& info);
QString deviceText(const _NUVRA_DEVICE_INFO& info);

// Records that the program has sent "\CALIBMODE<mode>" to the device (any
// thread), so that a termination signal can end every mode still set.
void noteCalibrationMode(int instance, int mode);
// Sends "\CALIBMODE0" to every device the program left in a calibration
// mode; true when there was one. Interface thread, with s_wrapper bound.
bool leaveCalibrationModes();

// Routes pen 1, pen 2 and touch input of a known HID board to the program
// (1) or the system pointer (0); other devices are left alone.
void setHidDeviceDestination(int destination);

// The chosen screen: 0 when there is nothing to choose, -1 when the user
// cancelled; on a choice the screen's name is written into screenName.
int selectScreen(QString& screenName, bool selectionMode, int family);
// The number of screens calibrated in turn: the screens of a virtual desktop, else 1.
int desktopScreenCount();
bool desktopIsVirtual();

// Whether the device service runs: its pid file (pidFile) names a live process.
bool deviceServiceRunning(const char* pidFile);
// The point counts a board family takes, in rising order (5, 9, 16 ...), and
// the sentence that lists them for the user.
QList<int> supportedPointCounts(BOARD_TYPE family);
QString supportedPointsText(BOARD_TYPE family);

// The program's log lines (each text carries its own line end).
void calibLog(const char* text);
void calibLog(const QString& text);
