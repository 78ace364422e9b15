// Solver and fit over arbitrary captures: both always return; a record the
// solver reports usable, applied by the device service, puts each capture on
// its target, and a fit reported usable is a finite affine matrix.
#include "AffineFit.h"
#include "Calibration.h"
#include "CalibrationSolver.h"
#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Reads past the end give zero bytes, so an input of any length fills every field.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint16_t u16()
    {
        uint16_t v = 0;
        for (int i = 0; i < 2; ++i)
            v = static_cast<uint16_t>(v | (at < size ? data[at++] : 0) << (8 * i));
        return v;
    }
    double f64()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(at < size ? data[at++] : 0) << (8 * i);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

void fuzzSolver(Reader& in)
{
    const int width = in.u16() % 8192, height = in.u16() % 8192;
    double points[4][2];
    // Raw board points are 16-bit integers; the first byte picks doubles instead.
    const bool raw = in.u16() & 1;
    for (auto& p : points)
        for (double& v : p)
            v = raw ? in.u16() : in.f64();
    _CALIB_DATA data;
    // The fill pattern makes stray writes visible: the 14 * 8 bytes from value 28 on must survive
    // every call, and the whole record must survive a refused one.
    std::memset(&data, 0x5A, sizeof data);
    const _CALIB_DATA before = data;
    const bool usable = pencal::calibration(width, height, points, &data);
    FUZZ_CHECK(std::memcmp(nuvra::calibValues(data) + 28, nuvra::calibValues(before) + 28, 14 * 8) == 0);
    if (!usable) {
        FUZZ_CHECK(std::memcmp(&data, &before, sizeof data) == 0);
        return;
    }
    // One screen at the origin, with desktop and screen bounds equal, replaces the fill pattern
    // before the record is applied.
    data.screenbounds[0] = data.screenbounds[1] = 0;
    data.screenbounds[2] = width;
    data.screenbounds[3] = height;
    std::memcpy(data.desktopscreenbounds, data.screenbounds, sizeof data.screenbounds);
    std::memcpy(data.desktoprect, data.screenbounds, sizeof data.screenbounds);
    // Arbitrary doubles can't be cast to unsigned short with a defined result, so only raw
    // captures go through the device service's mapping.
    if (!raw)
        return;
    const int ix = pencal::targetInset(width), iy = pencal::targetInset(height);
    for (int c = 0; c < 4; ++c) {
        unsigned short nx, ny;
        FUZZ_CHECK(Calibrate(static_cast<unsigned short>(points[c][0]), static_cast<unsigned short>(points[c][1]),
                             &nx, &ny, &data, false));
        int px, py;
        CalibToPixel(data, nx, ny, px, py);
        // Bit 0 of the index picks the right side and bit 1 the bottom: 0 is top left, 1 top
        // right, 2 bottom left, 3 bottom right. Rounding may cost up to 2 pixels on each axis.
        const int tx = (c & 1) ? width - ix : ix, ty = (c & 2) ? height - iy : iy;
        FUZZ_CHECK(std::abs(px - tx) <= 2 && std::abs(py - ty) <= 2);
    }
}

// Input and result pass through globals, so both point arrays are filled before the step, and Hout
// is read only when the step reports success.
void fuzzFit(Reader& in)
{
    ert_calibrate_initialize();
    const bool raw = in.u16() & 1;
    for (int i = 0; i < 8; ++i)
        measured_points[i] = raw ? in.u16() : in.f64();
    for (int i = 0; i < 8; ++i)
        known_points[i] = raw ? in.u16() : in.f64();
    if (ert_calibrate_step()) {
        for (double v : Hout)
            FUZZ_CHECK(std::isfinite(v));
        FUZZ_CHECK(Hout[2] == 0 && Hout[5] == 0 && Hout[8] == 1);
    }
    ert_calibrate_terminate();
}

} // namespace

// The low bit of the first byte picks the routine; the remaining bytes are its data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Reader in{data + 1, size - 1};
    if (data[0] & 1)
        fuzzFit(in);
    else
        fuzzSolver(in);
    return 0;
}
