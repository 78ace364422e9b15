// The main of a test program of the guest: on the build machine it hands
// itself to a guest (listing its tests needs none), in the guest it runs them.
#include "GuestRun.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!guestrun::inGuest() && !guestrun::onlyLists(argc, argv))
        return guestrun::runSelfInGuest(argc, argv, NUVRA_GUEST_TIMEOUT, NUVRA_GUEST_SYSTEMD,
                                         NUVRA_GUEST_DEVICE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
