/*
 * Hands the object over to its own thread; the queued slot runs in the creating thread, as
 * moveToThread requires.
 */
#include "DiscoveryThread.h"

DiscoveryThread::DiscoveryThread(server_discovery* coordinator, int timeout)
    : coordinator_(coordinator), timeout_(timeout)
{
    connect(this, &QThread::started, this, &DiscoveryThread::MoveIt);
}

void DiscoveryThread::MoveIt()
{
    moveToThread(this);
}
