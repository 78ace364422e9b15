// One line of the command box, parsed: which command, for which device
// position, with which arguments. Pure: the window executes the result.
#pragma once

#include <QString>
#include <QStringList>

struct MonitorCommand {
    enum Kind {
        None,          // ignored: no pattern matched, or an "@" number names no device
        Pens,          // pen routing report
        Coords,        // one pen's and the touch destination, every device
        Routing,       // every pen and touch to one destination, every device
        Debug,         // debug level, every device
        Late,          // LATE detection, every device
        SystemTouch,   // touch system redirection, every device
        Timer,         // repeat text every period ms on the selected device
        TimerOff,
        Repeat,        // count bursts of parts
        Inject,        // file in 32-byte blocks through Inject
        File,          // file in 32-byte frames to the board
        Touch,         // touch playback of a recording file
        Devices,       // device report
        Send,          // text to the selected device
    };

    Kind kind = None;
    int position = 0;           // in the device list
    QString text;               // Send, Timer (with "\r"), file name of Inject, File and Touch
    bool slate = false;         // Coords
    int pen = 0;                // Coords, reduced to 8 bits
    int destination = 0;        // Coords, Routing
    int level = 0;              // Debug
    bool on = false;            // Late, SystemTouch
    int period = 0;             // Timer, at least 250 ms
    int count = 0;              // Repeat
    QStringList parts;          // Repeat: each sent as ":" part "\r"

    // deviceCount: the devices the library reports, for "@N".
    static MonitorCommand parse(const QString& line, int deviceCount);
};
