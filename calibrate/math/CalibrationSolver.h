// Whole-screen pen calibration: four corner captures become the fixed-point
// perspective record _CALIB_DATA that the device service applies to every raw
// pen point. Pure double arithmetic; only the record holds integers.
#pragma once

#include "NuvraBoardProtocol.h"

namespace pencal {

// Corner codes: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
// points[c] is the raw board position captured at the target of corner c.
// Writes indexes 0 to 27 of data and returns true when the capture gives a
// usable record; otherwise the record is left untouched and false returned
// (no convex quadrilateral of non-zero area, a coordinate outside the 16-bit
// board range, a singular system, a depth iteration that does not settle,
// or a value that is not finite or does not fit the record).
bool calibration(int width, int height, const double points[4][2], _CALIB_DATA* data);

// The steps of the solver, exposed for the tests.
void intersect(double out[2], const double p[4][2]);
double squared(double v);
int maxdist(double d[4], const double centre[2], const double p[4][2]);
void gencorners(int c, double t, double m[4][4]);
void zcoords(double q[4][2], const double m[4][4], int a);
// Z at which the line between the corner rows a and a ^ 3 crosses the viewing axis.
double axisCrossing(const double m[4][4], int a);
double resolve(double a, double b, double c, double m[4][4], int k);
// Depth iteration of the second diagonal; false when it does not settle
// within kMaxDepthSteps steps or a step is not finite.
bool z2intersect(double c, int h, const double d[4], double m[4][4]);
void correction(double out[4][4], const double size[2]);
void multmat(double p[4][4], const double q[4][4]);
void copymatrix(double s[4][4], const double m[4][4], int k);
// False when a decomposition meets an all-zero row.
bool plane(double out[4], const double m[4][4]);
void planecoords(const double plane[4], double out[4][4]);
void normalise(double p[4][4], double q[4][4]);
void geninput(const double p[4][2], double out[4][4]);
void area(double m[4][4]);
void transpose(double m[4][4]);
int ludecomp(double a[4][4], int index[4], double* parity);
void lubacksub(const double a[4][4], const int index[4], double b[4]);
bool solve(double a[4][4], double b[4][4]);
void copymat(const double src[4][4], double dst[4][4]);
// Fills indexes 0 to 27; false when a value is not finite or leaves the
// 32-bit range of the record (the record is then partly written).
bool overconv(_CALIB_DATA* data, const double s[4][4], const double corners[4][4], const double size[2]);
int ifmaxradix(double x);
// Entry s of the matrix in fixed point: nearest integer of s * 2^radix, an
// exact half truncated toward zero.
long long roundToRadix(double s, int radix);

constexpr int kMaxDepthSteps = 200;
// Smallest screen side: targets at least a pixel in from the edge.
constexpr int kMinScreenSize = 20;
// Raw board coordinates are 16-bit.
constexpr double kMaxRawCoordinate = 65535.0;

// Sign pair of corner c.
inline int cornerSignX(int c) { return (c & 1) ? 1 : -1; }
inline int cornerSignY(int c) { return (c & 2) ? 1 : -1; }
// The corner following c clockwise on the screen.
inline int clockwiseNext(int c)
{
    static const int next[4] = {1, 3, 0, 2};
    return next[c & 3];
}
// Pixels between a screen edge and its targets.
inline int targetInset(int size) { return static_cast<int>(0.05 * size); }

} // namespace pencal
