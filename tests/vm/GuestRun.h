// A test program that runs itself in the test guest: started on the build
// machine, it boots a guest through run-guest and runs there again with the
// same arguments, its output and status those of the run in the guest.
#pragma once

namespace guestrun {

// Whether this process runs inside the test guest.
bool inGuest();
// Whether the arguments only ask for the list of tests (that needs no guest).
bool onlyLists(int argc, char** argv);
// Runs this program in a guest with the same arguments, with one more QEMU
// device when device is not empty; returns only when run-guest could not be
// started.
int runSelfInGuest(int argc, char** argv, int timeoutSeconds, bool systemd, const char* device = "");

} // namespace guestrun
