// Counts and mode switches over every hub of the library, and the fixed
// limits of the question kinds.
#pragma once

#include "RelayTypes.h"

namespace Nuvrasystem {
class Hub;
class NuvraSystem;
}

class NuvraSystemFacade {
public:
    NuvraSystemFacade(Nuvrasystem::NuvraSystem* system, Nuvrasystem::Hub* hub);

    // The largest value over all hubs, virtual ones included; 0 without hubs.
    int getNumberOfPensSupported() const;
    int getNumberOfTouchesSupported() const;
    int getNumberOfErasesSupported() const;

    // Physical hubs only.
    void setPenPrivate(bool isPrivate, int penId);
    void setPensPrivate(bool isPrivate);
    void setTouchPrivate(bool isPrivate);
    void setErasePrivate(bool isPrivate);

    static int getCapability(int type);

private:
    Nuvrasystem::NuvraSystem* system_;
    Nuvrasystem::Hub* hub_;
};
