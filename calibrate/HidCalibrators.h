// The calibrators that write into HID boards themselves: the touch layer of
// the families 101, 102 and 104 and the Sennic controller.
#pragma once

struct Calibrators;

void installHidCalibrators(Calibrators& table);
