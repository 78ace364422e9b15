// One contact sample of the gesture translator, in board coordinates.
#pragma once

struct TouchPoint {
    enum Status { Touching = 1, Lifted = 2 };

    int id = 0;
    int status = Touching;
    int x = 0;
    int y = 0;
};
