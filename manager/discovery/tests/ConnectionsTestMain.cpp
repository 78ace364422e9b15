// The connections pages run in a network namespace of their own, on the
// manager's own desktop (InProcessMain.cpp): hub peers on fixed ports of the
// veth pair, announcements on its broadcast address, and the system scope of
// the settings on the namespace's own /etc/xdg/Halvane.
#include <QByteArray>

#include <gtest/gtest.h>

#include "TestNetwork.h"

int main(int argc, char** argv)
{
    if (!enterTestNetwork(argc, argv))
        return 2;
    qputenv("NUVRA_TEST_SYSTEM_CONFIG", "/etc/xdg");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
