// The touch test program's event adapter: puts the boards into the test's
// modes, turns their events into normalised records for the screen, drops
// repeats, and sends what the screen does not claim back as system input.
#pragma once

#include "NuvraHardware.h"

#include <QObject>

#include <map>
#include <vector>

class QTimer;

class Halvane : public QObject {
    Q_OBJECT
public:
    // One pen event, touch contact or eraser contact as offered to the screen.
    struct Controls {
        qint32 id = 0;
        quint8 accepted = 0;   // bit 1: claimed by the screen; bit 2: the item view's leave mark
        qint32 state = 0;
        double width = 0;
        double height = 0;
        double x = 0;
        double y = 0;
        double track_x = 0;
        double track_y = 0;
    };
    // The follower a view keeps per Qt touch point id.
    struct Hoop {
        double x = 0;
        double y = 0;
        bool active = false;
    };
    static constexpr quint8 kClaimed = 1;
    static constexpr quint8 kLeave = 2;
    static constexpr int kTouchBase = 0x100;
    static constexpr int kEraseBase = 0x200;
    static constexpr int kConfigDelayMs = 2000;

    // The factory is handed to the device layer (tests give it their own access).
    explicit Halvane(QObject* parent = nullptr, NuvraHardware::WrapperFactory factory = {});
    ~Halvane() override;

    void configureHardware(bool restore);
    NuvraHardware* hardware() const { return hardware_; }
    // The process-wide hoop table, made on first use.
    static std::map<int, Hoop>& hoops();
    // Repeats are dropped against process-wide last records; tests start afresh.
    static void forgetLastEvents();

Q_SIGNALS:
    void out_halvane_pen_event(Halvane::Controls& event);
    void out_halvane_touch_event(std::vector<Halvane::Controls>& event);
    void out_halvane_erase_event(std::vector<Halvane::Controls>& event);

public Q_SLOTS:
    void in_pnp_event();
    void in_device_enum_count(int count);
    void in_pen_event(NuvraHardware::PenEvent event);
    void in_touch_event(NuvraHardware::TouchEvent event);
    void in_erase_event(NuvraHardware::EraseEvent event);
    void in_config_delay_timeout();

private:
    // The contact steps shared by touches and erasers; returns the contacts
    // left for the system.
    template <typename Contact>
    QList<Contact> offerContacts(const QList<Contact>& contacts, int base, std::vector<Controls>& open,
                                 std::vector<Controls>& last, bool touch);

    NuvraHardware* hardware_ = nullptr;
    std::vector<Controls> touches;
    std::vector<Controls> erases;
    std::map<int, bool> system_owned;
    QTimer* configTimer = nullptr;
};

Q_DECLARE_METATYPE(Halvane::Controls)
