/*
 * Reduces pairs of measured and target points to the six coefficients of an affine map and packs
 * such coefficients into 14-byte reports. The fit gathers sums over the pairs, then solves two 3x3
 * systems that share one matrix. Nothing is kept between calls.
 */
#include "TouchLayerFit.h"

#include <cmath>

namespace {

double det3(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
            double m22)
{
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
}

} // namespace

bool BestApproTransformate(const QPoint* targets, const QPoint* measured, int n, double* a, double* b, double* c,
                           double* d, double* e, double* f)
{
    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sux = 0, suy = 0, su = 0, svx = 0, svy = 0, sv = 0;
    for (int k = 0; k < n; ++k) {
        const double x = measured[k].x(), y = measured[k].y(), u = targets[k].x(), v = targets[k].y();
        sxx += x * x;
        sxy += x * y;
        sx += x;
        syy += y * y;
        sy += y;
        sux += u * x;
        suy += u * y;
        su += u;
        svx += v * x;
        svy += v * y;
        sv += v;
    }
    const double dn = n;
    // Determinant of the matrix with rows (sxx, sxy, sx), (sxy, syy, sy), (sx, sy, n). Points on
    // one line give 0: for (0,0), (1,1), (2,2) it is 75 - 45 - 75 + 90 - 45.
    const double det = dn * sxx * syy - sxx * sy * sy - dn * sxy * sxy + 2 * sxy * sx * sy - sx * sx * syy;
    if (det == 0 || !std::isfinite(det))
        return false;
    // Each entry puts the right-hand sums in place of one column; the first three use u, the last
    // three v.
    const double r[6] = {
        det3(sux, sxy, sx, suy, syy, sy, su, sy, dn) / det,   det3(sxx, sux, sx, sxy, suy, sy, sx, su, dn) / det,
        det3(sxx, sxy, sux, sxy, syy, suy, sx, sy, su) / det, det3(svx, sxy, sx, svy, syy, sy, sv, sy, dn) / det,
        det3(sxx, svx, sx, sxy, svy, sy, sx, sv, dn) / det,   det3(sxx, sxy, svx, sxy, syy, svy, sx, sy, sv) / det,
    };
    for (double value : r)
        if (!std::isfinite(value))
            return false;
    *a = r[0];
    *b = r[1];
    *c = r[2];
    *d = r[3];
    *e = r[4];
    *f = r[5];
    return true;
}

namespace touchlayer {

namespace {

Report marker(uint8_t kind)
{
    Report r{};
    r[0] = 0x55;
    r[1] = kind;
    r[2] = 0xFF;
    return r;
}

} // namespace

Report startReport() { return marker(0x55); }
Report endReport() { return marker(0x77); }

bool dataReport(const double coefficients[6], Report* report)
{
    Report r{};
    r[0] = 0x55;
    r[1] = 0x66;
    // a, b, c, d, e, f: the linear ones carry 4096, the offsets are board units.
    const double factor[6] = {4096, 4096, 1, 4096, 4096, 1};
    for (int k = 0; k < 6; ++k) {
        const double scaled = std::trunc(coefficients[k] * factor[k]);
        // Truncation comes first, so 32767.9 still passes. A linear coefficient of 8 becomes 32768
        // and is refused.
        if (!std::isfinite(scaled) || scaled < -32768 || scaled > 32767)
            return false;
        // Negative values go out in two's complement: -0.5 becomes -2048, 0xF800, sent as 00 F8.
        const auto value = uint16_t(int16_t(scaled));
        r[2 + 2 * k] = uint8_t(value);
        r[3 + 2 * k] = uint8_t(value >> 8);
    }
    *report = r;
    return true;
}

} // namespace touchlayer
