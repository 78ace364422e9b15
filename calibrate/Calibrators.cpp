#include "Calibrators.h"

Calibrators& calibrators()
{
    // Each family's calibrator, the selectors and the reminder are set here
    // as they are built.
    static Calibrators table;
    return table;
}
