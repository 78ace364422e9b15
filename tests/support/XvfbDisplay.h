// A private X server for tests of programs with a window (see TestPeers.h).
#pragma once

#include "TestPeers.h"
