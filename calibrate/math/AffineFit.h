// Four-point affine fit: the affine map that carries four measured positions
// onto four reference positions, least squares in the algebraic
// (cross-product) sense on normalised coordinates. The interface of a
// generated unit: global inputs and output, initialise, step, terminate.
#pragma once

// 4 x 2 matrices stored column by column: x of points 0 to 3, then y.
extern double known_points[8];
extern double measured_points[8];
// 3 x 3, column by column (row r, column c at r + 3c): a, d, 0, b, e, 0, c, f, 1
// for reference x = a*x + b*y + c, reference y = d*x + e*y + f.
extern double Hout[9];

// Non-finite constants of the unit.
extern double rtNaN, rtInf, rtMinusInf;
extern float rtNaNF, rtInfF, rtMinusInfF;

void ert_calibrate_initialize();
// Writes all nine entries of Hout. Returns whether Hout is usable: every entry
// finite and the fit determined (the four measured points span the plane).
bool ert_calibrate_CalibrateAffine();
bool ert_calibrate_step();
void ert_calibrate_terminate();

// Two-argument arc tangent with the unit's rules for NaN, infinities and a
// zero real part.
double rt_atan2d_snf(double u0, double u1);
