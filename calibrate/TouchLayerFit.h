// The least-squares affine fit of the touch-layer calibration and the vendor
// report 6 that carries it into the board. Pure functions, no I/O.
#pragma once

#include <QPoint>

#include <array>
#include <cstdint>

// x' = a x + b y + c, y' = d x + e y + f from measured to target points by
// least squares (normal equations by Cramer's rule). False when the system is
// singular or a coefficient is not finite; results are then left untouched.
bool BestApproTransformate(const QPoint* targets, const QPoint* measured, int n, double* a, double* b, double* c,
                           double* d, double* e, double* f);

namespace touchlayer {

constexpr unsigned char kReportId = 6;
constexpr unsigned long kReportLength = 15;   // the report id and 14 bytes
using Report = std::array<uint8_t, kReportLength - 1>;

Report startReport();
Report endReport();
// The data report: a, b, d, e times 4096, c and f as they stand, each truncated
// and sent as a 16-bit little-endian value. False when a value does not fit
// in -32768..32767 or is not finite.
bool dataReport(const double coefficients[6], Report* report);

} // namespace touchlayer
