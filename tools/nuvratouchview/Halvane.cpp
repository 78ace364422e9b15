/*
 * Carries device events to the screen and the leftovers back to the hardware. The constructor
 * connects the slots, starts the hardware and sets its modes; the input slots then turn raw values
 * into Controls, drop repeats and emit them by reference. A receiver claims a record by setting
 * kClaimed in it, and what stays unclaimed is marked in system_owned. Last records are shared by
 * the whole process, while ownership and open contacts belong to one object.
 */
#include "Halvane.h"

#include <QTimer>

#include <algorithm>

#include <cmath>
#include <cstdio>

namespace {

constexpr double kSame = 1e-12;
constexpr int kPens = 4;

double normalised(int raw)
{
    return double(float(raw) * (1.0f / 32768.0f));
}

// Leaves out accepted, since a claim set by a receiver must not make a repeat look new.
bool same(const Halvane::Controls& a, const Halvane::Controls& b)
{
    return a.id == b.id && a.state == b.state && std::fabs(a.x - b.x) <= kSame && std::fabs(a.y - b.y) <= kSame
        && std::fabs(a.width - b.width) <= kSame && std::fabs(a.height - b.height) <= kSame;
}

bool same(const std::vector<Halvane::Controls>& a, const std::vector<Halvane::Controls>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

struct LastEvents {
    std::map<int, Halvane::Controls> pens;
    std::vector<Halvane::Controls> touches;
    std::vector<Halvane::Controls> erases;
};

LastEvents& lastEvents()
{
    static LastEvents last;
    return last;
}

Halvane::Controls record(const NuvraHardware::TouchContact& c)
{
    Halvane::Controls r;
    // The base keeps touch and eraser ids apart in system_owned: touch 3 is 0x103, eraser 3 is
    // 0x203.
    r.id = Halvane::kTouchBase | c.id;
    r.state = c.down ? 1 : 0;
    r.width = r.height = normalised(c.size);
    r.x = r.track_x = normalised(c.x);
    r.y = r.track_y = normalised(c.y);
    return r;
}

Halvane::Controls record(const NuvraHardware::EraseContact& c)
{
    Halvane::Controls r;
    r.id = Halvane::kEraseBase | c.id;
    r.state = c.down ? 1 : 0;
    r.width = normalised(c.width);
    r.height = normalised(c.height);
    r.x = r.track_x = normalised(c.x);
    r.y = r.track_y = normalised(c.y);
    return r;
}

} // namespace

Halvane::Halvane(QObject* parent, NuvraHardware::WrapperFactory factory)
    : QObject(parent)
{
    qRegisterMetaType<Halvane::Controls>("Halvane::Controls");
    hardware_ = new NuvraHardware(this, std::move(factory));
    connect(hardware_, &NuvraHardware::pnpEvent, this, &Halvane::in_pnp_event);
    connect(hardware_, &NuvraHardware::deviceEnumCount, this, &Halvane::in_device_enum_count);
    connect(hardware_, &NuvraHardware::penEvent, this, &Halvane::in_pen_event);
    connect(hardware_, &NuvraHardware::touchEvent, this, &Halvane::in_touch_event);
    connect(hardware_, &NuvraHardware::eraseEvent, this, &Halvane::in_erase_event);
    hardware_->init();
    configureHardware(false);
}

Halvane::~Halvane()
{
    configureHardware(true);
    hardware_->uninit();
}

std::map<int, Halvane::Hoop>& Halvane::hoops()
{
    static std::map<int, Hoop> table;
    return table;
}

void Halvane::forgetLastEvents()
{
    lastEvents() = LastEvents();
}

void Halvane::configureHardware(bool restore)
{
    const int m = restore ? NuvraHardware::PenToSystem : NuvraHardware::PenToClients;
    for (quint8 p = 0; p < kPens; ++p) {
        hardware_->setPenHardwareMode(p, NuvraHardware::PenHardwareDefault);
        hardware_->setPenReportMode(quint8(p + 1), m);
    }
    hardware_->setTouchReportMode(m);
    hardware_->setEraseReportMode(m);
}

void Halvane::in_pnp_event()
{
    std::fputs("PnP event.\n", stdout);
    std::fflush(stdout);
}

void Halvane::in_device_enum_count(int count)
{
    std::printf("Enumerated %d devices.\n", count);
    std::fflush(stdout);
    // A further enumeration within the delay starts it again, so the modes are set after the last
    // one.
    delete configTimer;
    configTimer = new QTimer(this);
    configTimer->setSingleShot(true);
    connect(configTimer, &QTimer::timeout, this, &Halvane::in_config_delay_timeout);
    configTimer->start(kConfigDelayMs);
}

void Halvane::in_config_delay_timeout()
{
    configureHardware(false);
    // The timer is still emitting its signal here, so it cannot be deleted at once; the cleared
    // pointer keeps a later enumeration from deleting it twice.
    configTimer->deleteLater();
    configTimer = nullptr;
}

void Halvane::in_pen_event(NuvraHardware::PenEvent event)
{
    Controls r;
    // The complement makes pen ids negative, apart from contact ids: pen 0 is -1, pen 2 is -3.
    r.id = ~int(event.pen);
    r.state = (event.tip ? 1 : 0) + 2 * (event.barrel ? 1 : 0);
    r.x = r.track_x = normalised(event.x);
    r.y = r.track_y = normalised(event.y);

    auto& last = lastEvents().pens;
    auto it = last.find(r.id);
    if (it != last.end() && same(it->second, r))
        return;
    last[r.id] = r;

    bool& owned = system_owned[r.id];
    // An unclaimed event hands the pen to the system. Its later events skip the screen up to and
    // including the first with the tip up; the one after that is offered again.
    if (!owned) {
        // Receivers must run before the emit returns, or their claim is not seen.
        Q_EMIT out_halvane_pen_event(r);
        if (r.accepted & kClaimed)
            return;
        owned = true;
    } else {
        owned = event.tip;
    }
    hardware_->redirectPenEvent(event);
}

// Merges the new contacts into open, offers those the system does not own, and takes the claimed
// ones out of the returned list. After a full pass open keeps only contacts that are claimed and
// still down.
template <typename Contact>
QList<Contact> Halvane::offerContacts(const QList<Contact>& contacts, int base, std::vector<Controls>& open,
                                      std::vector<Controls>& last, bool touch)
{
    QList<Contact> rest = contacts;
    for (const Contact& c : contacts) {
        const Controls r = record(c);
        auto it = std::find_if(open.begin(), open.end(), [&](const Controls& o) { return o.id == r.id; });
        // The fresh record arrives unclaimed, so a receiver must claim a contact at every event to
        // keep it.
        if (it != open.end())
            *it = r;
        else
            open.push_back(r);
    }
    if (same(open, last))
        return {};
    last = open;

    open.erase(std::remove_if(open.begin(), open.end(), [&](const Controls& o) {
                   auto owned = system_owned.find(o.id);
                   return owned != system_owned.end() && owned->second;
               }),
               open.end());

    if (!open.empty()) {
        Q_EMIT touch ? out_halvane_touch_event(open) : out_halvane_erase_event(open);
        for (auto it = open.begin(); it != open.end();) {
            if (it->accepted & kClaimed) {
                const int id = it->id;
                rest.erase(std::remove_if(rest.begin(), rest.end(), [&](const Contact& c) { return (base | c.id) == id; }),
                           rest.end());
            }
            // A claimed contact that has lifted was offered with state 0 just now and is then
            // forgotten.
            if (!(it->accepted & kClaimed) || it->state == 0)
                it = open.erase(it);
            else
                ++it;
        }
    }
    // Marks a contact as the system's while it is down; its release clears the mark, so the next
    // contact with that id is offered again.
    for (const Contact& c : rest)
        system_owned[base | c.id] = c.down;
    return rest;
}

void Halvane::in_touch_event(NuvraHardware::TouchEvent event)
{
    const QList<NuvraHardware::TouchContact> rest
        = offerContacts(event, kTouchBase, touches, lastEvents().touches, true);
    if (!rest.isEmpty())
        hardware_->redirectTouchEvent(rest);
}

// The call still marks unclaimed erasers in system_owned, so they are not offered again until they
// have lifted.
void Halvane::in_erase_event(NuvraHardware::EraseEvent event)
{
    // Eraser contacts are never given to the system.
    offerContacts(event, kEraseBase, erases, lastEvents().erases, false);
}
