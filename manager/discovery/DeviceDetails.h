// The identity that the manager presents to a response server's device port.
#pragma once

#include <QByteArray>
#include <QString>

struct DeviceDetails {
    QByteArray serial;   // its first four bytes go into the hello record
    QString name;        // at most 14 Latin-1 bytes of it go into the hello record
    int beacon = 0;      // assigned by the server
    int timeslot = 0;    // assigned by the server
};
