// The service of a benchmark on its own simulated bus, with its log quiet.
#pragma once

#include "SimHarness.h"
#include "TestPeers.h"

#include <cstdio>
#include <cstdlib>

inline bool startBenchService(ServiceProcess& service, SimHarness& bus)
{
    if (!service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}) || !bus.accept() ||
        !bus.waitFor("ready")) {
        std::fprintf(stderr, "the service did not start\n");
        return false;
    }
    return true;
}

// The same with a home of its own, for benchmarks that load the client library.
struct BenchServiceWithHome {
    TempDir home;
    SimHarness bus;
    ServiceProcess service;

    bool start()
    {
        setenv("HOME", home.path().c_str(), 1);
        return startBenchService(service, bus);
    }
};
