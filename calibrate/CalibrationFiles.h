// The calibration files the device service loads when it identifies a board:
// the whole-screen record and the grid of quadrilaterals, named by the
// board's serial number. Each is replaced whole or not at all.
#pragma once

#include "NuvraBoardProtocol.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace calibfiles {

QString gridPath(uint32_t serialHigh, uint32_t serialLow);
QString wholeScreenPath(uint32_t serialHigh, uint32_t serialLow);

// The grid file's bytes: "QUADS", columns, rows, the cells in index order.
QByteArray gridFile(unsigned char columns, unsigned char rows, const _calibration_quad_region* cells);

// Writes bytes to a new file beside path (created exclusively, never through
// a link), mode 0664, synced, then renamed over path. Returns an empty text
// on success, else the system's error; nothing temporary is left behind.
QString replaceFile(const QString& path, const QByteArray& bytes);

// What to tell the user when a save failed with the system's error text:
// names the calibration folder and says what to do when it is missing or
// this user may not write in it.
QString saveFailureText(const QString& error);

} // namespace calibfiles

// For the serial number in s_devInfo; an empty text on success, else the error.
QString SaveCalibrationEx(unsigned char columns, unsigned char rows, const _calibration_quad_region* cells);
// The whole-screen file; the grid file is removed once it is in place.
QString SaveCalibration(const void* data, int length);
