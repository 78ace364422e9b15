// The touch test program's device layer: binds the client library, enumerates
// the boards, turns their pen, touch, eraser and touch-status packets into
// signals, sends the board commands and destinations of the test, and hands
// pen and touch events back to the device service as system input.
#pragma once

#include "AbstractHardwareWrapper.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class NuvraHardware : public QObject {
    Q_OBJECT
public:
    struct PenEvent {
        quint8 pen = 0;
        int x = 0;
        int y = 0;
        bool tip = false;
        bool barrel = false;
        bool proximity = false;
    };
    struct TouchContact {
        quint8 id = 0;
        int x = 0;
        int y = 0;
        int size = 0;
        bool down = false;
    };
    using TouchEvent = QList<TouchContact>;
    struct EraseContact {
        quint8 id = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool down = false;
    };
    using EraseEvent = QList<EraseContact>;
    struct TouchStatus {
        int values[6] = {};
    };
    struct DeviceInfo {
        QString hid;
        int vid = 0;
        int pid = 0;
        int xp = 0;
        int xt = 0;
        int xl = 0;
    };
    enum PenReportMode { PenToSystem = 0, PenToClients = 1, PenToBoth = 2 };
    enum PenHardwareMode { PenHardwareDefault = 2 };
    enum TouchReportMode { TouchToSystem = 0, TouchToClients = 1 };
    enum EraseReportMode { EraseOff = 0, EraseOn = 1 };

    static constexpr int kMaxSystemContacts = 36;

    // factory makes the device access object; by default a NuvraWrapper
    // (which loads libnuvraboardex.so). A factory's object counts as loaded.
    using WrapperFactory = std::function<std::unique_ptr<AbstractHardwareWrapper>()>;
    explicit NuvraHardware(QObject* parent = nullptr, WrapperFactory factory = WrapperFactory());
    ~NuvraHardware() override;

    bool init();
    void uninit();
    void enumerate();
    void setPenHardwareMode(quint8 pen, int mode);
    void setPenReportMode(quint8 pen, int mode);
    void setTouchReportMode(int mode);
    void setEraseReportMode(int mode);
    void redirectPenEvent(const PenEvent& event);
    void redirectTouchEvent(const QList<TouchContact>& contacts);
    void setVisiLaser(bool on);
    void getTouchStatus(int instance);
    bool sendCommand(int instance, const QByteArray& bytes);
    bool initialiseNuvraWrapper();
    QPoint mapUSBPosToDevicePos(const QPoint& point) const;
    int mapUSBValToDeviceVal(int value) const;
    QString dumpPacket(const QString& name, const unsigned char* bytes, int length) const;
    QList<int> boards() const;

    // The packet tests and decoders (after a 3-byte 'A' prefix is dropped).
    static bool isPenPacket(const QByteArray& packet);
    static bool isTouchPacket(const QByteArray& packet);
    static bool isErasePacket(const QByteArray& packet);
    static bool isTouchStatusPacket(const QByteArray& packet);
    static void getPenData(const QByteArray& packet, PenEvent& out);
    static void getTouchData(const QByteArray& packet, TouchEvent& out);
    static void getEraseData(const QByteArray& packet, EraseEvent& out);
    static void getTouchStatusData(const QByteArray& packet, TouchStatus& out);
    // The system packets: one pen packet; touch packets of at most 36 contacts each.
    static QByteArray systemPenPacket(const PenEvent& event);
    static QList<QByteArray> systemTouchPackets(const QList<TouchContact>& contacts);
    // The value of a key=<value> pair of the device text; null when absent.
    static QString deviceTextValue(const QString& text, const QString& key);

    static void processPacketCallback(int instance, const unsigned char* bytes, unsigned int length, void* user);
    static void pnpCallback(void* user);

Q_SIGNALS:
    void pnpEvent();
    void deviceEnumerated(int index, NuvraHardware::DeviceInfo info);
    void deviceEnumCount(int count);
    void penEvent(NuvraHardware::PenEvent ev);
    void touchEvent(NuvraHardware::TouchEvent ev);
    void eraseEvent(NuvraHardware::EraseEvent ev);
    void touchStatus(int id, NuvraHardware::TouchStatus status);

private:
    void pnp();
    void processPacket(const QByteArray& packet);
    void writeToAll(const QByteArray& command);

    WrapperFactory factory_;
    std::unique_ptr<AbstractHardwareWrapper> wrapper_;
    bool loaded_ = false;
    // Changed on the library's plug-and-play thread, read on the interface thread.
    mutable QMutex instancesLock_;
    QList<int> instances;
    QRect screenRect;
    int statusInstance = 0;
};

Q_DECLARE_METATYPE(NuvraHardware::PenEvent)
Q_DECLARE_METATYPE(NuvraHardware::TouchContact)
Q_DECLARE_METATYPE(NuvraHardware::TouchEvent)
Q_DECLARE_METATYPE(NuvraHardware::EraseContact)
Q_DECLARE_METATYPE(NuvraHardware::EraseEvent)
Q_DECLARE_METATYPE(NuvraHardware::TouchStatus)
Q_DECLARE_METATYPE(NuvraHardware::DeviceInfo)
