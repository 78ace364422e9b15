// The known-board table: which board family a device belongs to, by the USB
// ids of its key=<value> device text, and the calibration point counts each
// family supports. A plain value class, built wherever it is needed.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

enum BOARD_TYPE {
    BOARD_IDS_ONLY = 100,        // known by its ids only, no point list
    BOARD_QBTOUCH = 101,
    BOARD_QBTOUCH_SECOND = 102,
    BOARD_CORVEL = 103,          // calibrates itself
    BOARD_QB3_5XX = 104,
    BOARD_SENNIC = 105,
    BOARD_OTHER = 106,           // point list only
};

class Device {
public:
    Device(unsigned int vendorId, unsigned int productId)
        : vid(vendorId), pid(productId)
    {
    }
    bool operator==(const Device& other) const { return vid == other.vid && pid == other.pid; }

    unsigned int vid;
    unsigned int pid;
};

class NuvraBoardInfo {
public:
    NuvraBoardInfo();

    bool isBoard(BOARD_TYPE type, const QString& info) const;
    bool isBoardInKnownBoardList(BOARD_TYPE type, unsigned int vid, unsigned int pid) const;
    bool isBoardWithTouches(BOARD_TYPE type, const QString& info, int touches) const;
    bool isSupportedPoints(BOARD_TYPE type, int points) const;
    bool isPointInKnownPointList(BOARD_TYPE type, int points) const;
    int getFirstSupportedPoints(BOARD_TYPE type) const;

    // Readers of the device text; each parses the whole text anew.
    static void getVendorAndProductId(const QString& info, unsigned int& vid, unsigned int& pid);
    static unsigned int getSupportedTouchCount(const QString& info);
    static QString getVersion(const QString& info);
    static QString getHardwareRevision(const QString& info);
    static int getBoardSize(const QString& info);
    static QString getModel(const QString& info);
    static bool isBluetoothSupported(const QString& info);
    static bool isHotkeysSupported(const QString& info);
    static int getLength(const QString& info);
    static bool isHID(const QString& info);
    static bool isGesturesSupported(const QString& info);
    static void parseAdditionalDeviceInfo(const QString& info, QHash<QString, QString>& pairs);

private:
    QMap<BOARD_TYPE, QList<Device>> boards_;
    QMap<BOARD_TYPE, QList<int>> points_;
};
