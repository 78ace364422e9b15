// One hotkey zone of a Sennic controller board.
#pragma once

struct ShortcutInfo {
    int id = 0;
    int x = 0;        // start, first coordinate
    int y = 0;        // start, second coordinate
    int width = 0;
    int height = 0;
    unsigned char modifiers = 0;   // HID keyboard bits: 1 Control, 2 Shift, 4 Alt, 8 GUI
    int key = 0;                   // a Qt key code, 0 for none

    bool operator==(const ShortcutInfo& o) const
    {
        return id == o.id && x == o.x && y == o.y && width == o.width && height == o.height &&
               modifiers == o.modifiers && key == o.key;
    }
    bool operator!=(const ShortcutInfo& o) const { return !(*this == o); }
    bool isZero() const { return *this == ShortcutInfo(); }
};
