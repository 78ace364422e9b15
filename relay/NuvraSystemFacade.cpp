/*
 * Applies one question or one mode switch to the library's whole hub list. The counts and switches
 * fetch that list anew through hubsOf, so a hub added or removed between two calls is taken into
 * account. The counts take the maximum, not the sum: hubs with 2 and 4 pens give 4.
 */
#include "NuvraSystemFacade.h"

#include "Hub.h"
#include "NuvraSystem.h"

#include <algorithm>

using Nuvrasystem::Hub;

namespace {

QList<Hub*> hubsOf(Nuvrasystem::NuvraSystem* system)
{
    QList<Hub*> hubs;
    // A failed listing may leave entries behind, so the list is emptied. Counts then give 0 and
    // switches do nothing.
    if (!system || !system->getHubList(&hubs))
        hubs.clear();
    return hubs;
}

}  // namespace

NuvraSystemFacade::NuvraSystemFacade(Nuvrasystem::NuvraSystem* system, Hub* hub) : system_(system), hub_(hub) {}

int NuvraSystemFacade::getNumberOfPensSupported() const
{
    int n = 0;
    for (Hub* h : hubsOf(system_))
        n = std::max(n, h->penCount());
    return n;
}

int NuvraSystemFacade::getNumberOfTouchesSupported() const
{
    int n = 0;
    for (Hub* h : hubsOf(system_))
        n = std::max(n, h->getNumTouchesSupported());
    return n;
}

int NuvraSystemFacade::getNumberOfErasesSupported() const
{
    int n = 0;
    for (Hub* h : hubsOf(system_))
        n = std::max(n, h->getNumErasesSupported());
    return n;
}

void NuvraSystemFacade::setPenPrivate(bool isPrivate, int penId)
{
    for (Hub* h : hubsOf(system_)) {
        // Pens count from 1. A hub with 2 pens is skipped for pen 3, while larger hubs still get
        // the switch.
        if (penId < 1 || h->isVirtual() || h->penCount() < penId)
            continue;
        // The hardware mode is the same for both values of isPrivate; only the report mode below
        // tells them apart.
        h->setPenHardwareMode(quint8(penId), Hub::PenHardwareMode_2);
        h->setPenReportMode(quint8(penId), isPrivate ? Hub::PenReportMode_Clients : Hub::PenReportMode_System);
    }
}

void NuvraSystemFacade::setPensPrivate(bool isPrivate)
{
    // Pens a hub lacks are passed over in setPenPrivate, so a hub with 2 pens gets two switches.
    for (int pen = 1; pen <= 4; ++pen)
        setPenPrivate(isPrivate, pen);
}

void NuvraSystemFacade::setTouchPrivate(bool isPrivate)
{
    for (Hub* h : hubsOf(system_))
        if (!h->isVirtual() && h->isTouchSupported() && h->getNumTouchesSupported() > 0)
            h->setTouchReportMode(isPrivate ? 1 : 0);
}

void NuvraSystemFacade::setErasePrivate(bool isPrivate)
{
    for (Hub* h : hubsOf(system_))
        if (!h->isVirtual() && h->isEraseSupported() && h->getNumErasesSupported() > 0)
            h->setEraseReportMode(isPrivate ? Hub::EraseReportMode_On : Hub::EraseReportMode_Off);
}

int NuvraSystemFacade::getCapability(int type)
{
    static const int limits[] = {1, 6, 1, 6, 1, 6, 1, 6, 4, 9, 1, 1};
    // Valid types are 0 to 11: type 1 gives 6, type 9 gives 9, and -1 or 12 gives 0.
    return type >= 0 && type < int(sizeof limits / sizeof limits[0]) ? limits[type] : 0;
}
