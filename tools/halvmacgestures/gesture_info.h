// What the classifier decided about the fingers on the board.
#pragma once

struct gesture_info {
    int code = 0;        // 0 none yet; 0x21 ... 0x53 below
    int direction = 0;   // 1 up, 2 down, 3 left, 4 right
    int contactId = 0;   // set by CollectionGes::OneGest only
    int contactStatus = 0;
    int x = 0, y = 0;    // board coordinates (two-finger tap)
    double angle = 0;    // degrees, signed (rotation)
    double speed = 0;    // mm per ms (flick)
    float scale = 0;     // distance or perimeter ratio (pinches)
};

namespace gesturecode {
enum : int {
    OneContact = 0x10,
    TwoTap = 0x21,
    TwoMove = 0x22,
    TwoFlick = 0x23,
    TwoRotate = 0x24,
    TwoPinch = 0x25,
    ThreeTap = 0x31,
    ThreeSwipe = 0x33,
    FourTap = 0x41,
    FourPinch = 0x42,
    FourSwipe = 0x43,
    FiveTap = 0x51,
    FivePinch = 0x52,
    FiveSwipe = 0x53,
};
}
