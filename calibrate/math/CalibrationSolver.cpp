/*
 * Turns four corner captures into a fixed-point perspective record. The calibration function
 * refuses unusable input, then uses the ratios in which the capture diagonals cut each other to
 * place the targets at depths along the corner rays of a view volume. The plane through them gives
 * the full screen corners; one linear solve yields the board-to-view matrix and a second takes the
 * screen corners back to board units. overconv writes both as integers into a copy of the record,
 * and recordMapsTargets replays the service's arithmetic on it before the caller's record changes.
 * Many helpers overwrite their arguments, so the order of calls matters.
 */
#include "CalibrationSolver.h"

#include <cmath>
#include <cstring>

namespace pencal {

namespace {

// Minimum and maximum that ignore a NaN operand.
double minSkipNaN(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (b < a ? b : a)); }
double maxSkipNaN(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (b > a ? b : a)); }

bool finite4x4(const double m[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c]))
                return false;
    return true;
}

// Twice the signed area of triangle o, a, b; zero when the three are collinear. For (0,0), (10,0),
// (10,10) it is 10 * 10 - 0 * 10 = 100.
double cross(const double o[2], const double a[2], const double b[2])
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The captures in screen order 0, 1, 3, 2 must turn the same way at every
// corner: a convex quadrilateral of non-zero area, either orientation.
// Orientation of a convex quadrilateral in screen order (1 or -1), 0 when it is none.
int convexOrientation(const double p[4][2])
{
    // Codes 2 and 3 are swapped so that the walk follows the perimeter; in code order it would
    // cross over a diagonal.
    static const int order[4] = {0, 1, 3, 2};
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const double* o = p[order[i]];
        const double* a = p[order[(i + 1) % 4]];
        const double* b = p[order[(i + 2) % 4]];
        const double z = cross(o, a, b);
        // NaN compares unequal to zero, so the finite test is needed as well.
        if (!(z != 0) || !std::isfinite(z))
            return 0;
        const int s = z > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return 0;
        sign = s;
    }
    return sign;
}

constexpr double kInt32Limit = 2147483648.0;   // 2^31

// The bounds suit a cast that truncates: -2147483648.5 passes because it becomes -2147483648,
// while 2^31 itself is refused.
bool fitsInt32(double v) { return std::isfinite(v) && v > -kInt32Limit - 1.0 && v < kInt32Limit; }

// The record as the service applies it, evaluated in double: the four
// captures must land on their targets within a pixel, and neither a product
// nor a row sum of the matrix may leave 32 bits anywhere on the board box
// (the service keeps 32 bits of each).
bool recordMapsTargets(const _CALIB_DATA& data, int width, int height, const double points[4][2])
{
    const int64_t* v = nuvra::calibValues(data);
    const double unit = std::ldexp(1.0, static_cast<int>(data.matrixradix));
    auto clampRaw = [](double r) { return std::fmin(kMaxRawCoordinate, std::fmax(0.0, r)); };
    double lo[2] = {clampRaw(double(data.bbox[0])), clampRaw(double(data.bbox[1]))};
    double hi[2] = {clampRaw(double(data.bbox[2])), clampRaw(double(data.bbox[3]))};
    // Widen the box to take in the captures, so the range test also covers a capture outside the
    // stored box.
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::fmin(lo[a], points[c][a]);
            hi[a] = std::fmax(hi[a], points[c][a]);
        }
    // A product depends on one coordinate at most and a row sum is linear in both, so their
    // extremes lie at the box corners; testing four corners covers the inside.
    for (int corner = 0; corner < 4; ++corner) {
        const double in[4] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], 1, 1};
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int c = 0; c < 4; ++c) {
                const double product = double(v[5 + 4 * r + c]) * in[c];
                // The comparison is negated so that NaN fails it too; the tests below use the same
                // form.
                if (!(std::fabs(product) < kInt32Limit))
                    return false;
                sum += product;
            }
            if (!(std::fabs(sum) < kInt32Limit))
                return false;
        }
    }
    const double insetX = targetInset(width), insetY = targetInset(height);
    for (int c = 0; c < 4; ++c) {
        // A raw point outside the box is pinned to the screen's edge by the service.
        if (!(points[c][0] >= double(data.bbox[0]) && points[c][0] <= double(data.bbox[2]) &&
              points[c][1] >= double(data.bbox[1]) && points[c][1] <= double(data.bbox[3])))
            return false;
        // The service's steps with its truncations: integer product, point
        // homogenised to 2^radix, the view-volume test, the divide by depth.
        const double in[4] = {std::round(points[c][0]), std::round(points[c][1]), 1, 1};
        double out[4];
        for (int r = 0; r < 4; ++r) {
            out[r] = 0;
            for (int k = 0; k < 4; ++k)
                out[r] += double(v[5 + 4 * r + k]) * in[k];
        }
        if (!(out[3] != 0))
            return false;
        double h[3];
        for (int i = 0; i < 3; ++i)
            h[i] = std::trunc(out[i] * unit / out[3]);
        // The view looks along negative Z, so a point in front of the eye has a negative h[2] and
        // a positive depth.
        const double depth = -h[2];
        if (!(depth > 0 && depth <= unit && std::fabs(h[0]) <= depth && std::fabs(h[1]) <= depth))
            return false;
        // The quotient runs from -1 to 1 across the screen: -0.9 on a width of 1920 gives (-0.9 +
        // 1) / 2 * 1920 = 96, the inset of a left target.
        const double px = (std::trunc(h[0] * unit / depth) / unit + 1) / 2 * width;
        const double py = (std::trunc(h[1] * unit / depth) / unit + 1) / 2 * height;
        const double tx = cornerSignX(c) < 0 ? insetX : width - insetX;
        const double ty = cornerSignY(c) < 0 ? insetY : height - insetY;
        if (!(std::fabs(px - tx) <= 1.0 && std::fabs(py - ty) <= 1.0))
            return false;
    }
    return true;
}

} // namespace

// Crosses line p[0]-p[3] with line p[1]-p[2], each as slope and intercept. For (0,0), (4,0),
// (0,4), (4,4) the slopes are 1 and -1, the intercepts 0 and 4, and the result is (2,2). A
// vertical or parallel pair gives a result that is not finite, which callers must test.
void intersect(double out[2], const double p[4][2])
{
    const double s1 = (p[3][1] - p[0][1]) / (p[3][0] - p[0][0]);
    const double b1 = p[0][1] - p[0][0] * s1;
    const double s2 = (p[1][1] - p[2][1]) / (p[1][0] - p[2][0]);
    const double b2 = p[2][1] - p[2][0] * s2;
    out[0] = (b1 - b2) / (s2 - s1);
    out[1] = (b1 * s2 - s1 * b2) / (s2 - s1);
}

double squared(double v) { return v * v; }

// Fills d with squared distances from centre and returns the index of the largest; a tie keeps the
// lower index.
int maxdist(double d[4], const double centre[2], const double p[4][2])
{
    for (int i = 0; i < 4; ++i)
        d[i] = squared(p[i][0] - centre[0]) + squared(p[i][1] - centre[1]);
    double best = d[0] > 0 ? d[0] : 0;
    int index = 0;
    for (int i = 1; i < 4; ++i) {
        if (d[i] > best) {
            best = d[i];
            index = i;
        }
    }
    return index;
}

// Puts row c on the ray through screen corner c at depth t, where x, y and z all have magnitude t;
// the last column is the homogeneous 1.
void gencorners(int c, double t, double m[4][4])
{
    m[c][0] = cornerSignX(c) * t;
    m[c][1] = cornerSignY(c) * t;
    m[c][2] = -t;
    m[c][3] = 1;
}

// Lays out two lines in the (z, y) plane for intersect: the viewing axis from (0,0) to (-1,0) as
// points 0 and 3, and the diagonal from corner a to its opposite a ^ 3 as points 1 and 2.
void zcoords(double q[4][2], const double m[4][4], int a)
{
    q[0][0] = 0;
    q[0][1] = 0;
    q[1][0] = m[a][2];
    q[1][1] = m[a][1];
    q[2][0] = m[a ^ 3][2];
    q[2][1] = m[a ^ 3][1];
    q[3][0] = -1;
    q[3][1] = 0;
}

// For corner depths t and u the crossing is at -2tu / (t + u); depths 1 and 0.5 give about -0.667.
double axisCrossing(const double m[4][4], int a)
{
    // Equal depths: the line is parallel to the Y axis, the slopes are infinite.
    if (m[a][2] == m[a ^ 3][2])
        return m[a][2];
    double q[4][2], out[2];
    zcoords(q, m, a);
    intersect(out, q);
    return out[0];
}

// Rewrites the rows of corners k and k ^ 3 for trial depth a, with b the ratio of their depths,
// and returns how far their crossing lies from the wanted Z value c.
double resolve(double a, double b, double c, double m[4][4], int k)
{
    gencorners(k ^ 3, a, m);
    gencorners(k, b * a, m);
    return axisCrossing(m, k) - c;
}

// Finds the depth at which the second diagonal meets the axis at c, where the first one does, so
// that all four corners share a plane. The crossing is -a * 2b / (1 + b), so adding the difference
// to a shrinks the error by (1 - b) / (1 + b) a step. With b = 0.5 and c = -0.8, a goes 1, 1.133,
// 1.178 and on towards 1.2.
bool z2intersect(double c, int h, const double d[4], double m[4][4])
{
    const int k = clockwiseNext(h);
    const double b = std::sqrt(d[k] / d[k ^ 3]);
    double a = 1.0;
    for (int step = 0; step < kMaxDepthSteps; ++step) {
        const double delta = resolve(a, b, c, m, k);
        if (!std::isfinite(delta))
            return false;
        a += delta;
        if (!(std::fabs(delta) > 1e-10))
            return true;
    }
    return false;
}

// Scale that pulls the corners in to the targets: a width of 1920 has insets of 96, so x is
// multiplied by 1728 / 1920 = 0.9.
void correction(double out[4][4], const double size[2])
{
    std::memset(out, 0, sizeof(double) * 16);
    const int w = static_cast<int>(size[0]), h = static_cast<int>(size[1]);
    out[0][0] = (size[0] - 2 * targetInset(w)) / size[0];
    out[1][1] = (size[1] - 2 * targetInset(h)) / size[1];
    out[2][2] = 1;
    out[3][3] = 1;
}

void multmat(double p[4][4], const double q[4][4])
{
    // p is both factor and result, so the product is built aside.
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k)
                r[i][j] += p[i][k] * q[k][j];
        }
    std::memcpy(p, r, sizeof r);
}

// Puts unit row k above the first three rows of m; the determinant of s is then the cofactor that
// plane needs.
void copymatrix(double s[4][4], const double m[4][4], int k)
{
    for (int c = 0; c < 4; ++c)
        s[0][c] = c == k ? 1 : 0;
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s[r][c] = m[r - 1][c];
}

// Plane through rows 0 to 2 of m, as coefficients whose dot product with (x, y, z, 1) is zero. Row
// 3 is not read, since z2intersect has already brought it into the same plane.
bool plane(double out[4], const double m[4][4])
{
    for (int k = 0; k < 4; ++k) {
        double s[4][4], parity;
        int index[4];
        copymatrix(s, m, k);
        if (!ludecomp(s, index, &parity))
            return false;
        // The determinant is the product of the pivots, with its sign flipped for an odd number of
        // row swaps.
        out[k] = parity * s[0][0] * s[1][1] * s[2][2] * s[3][3];
    }
    return true;
}

// Meets the plane with each corner ray: t * (±p[0] ± p[1] - p[2]) + p[3] = 0 solved for t. The
// plane z = -1, as (0, 0, 1, 1), gives t = 1 at all corners.
void planecoords(const double p[4], double out[4][4])
{
    for (int c = 0; c < 4; ++c)
        gencorners(c, std::fabs(p[3] / (cornerSignX(c) * p[0] + cornerSignY(c) * p[1] - p[2])), out);
}

// Divides both point sets by the largest |x| in p. For rows from gencorners |x| equals the depth,
// so the deepest corner ends at depth 1. The homogeneous column must stay 1.
void normalise(double p[4][4], double q[4][4])
{
    double largest = NAN;
    for (int r = 0; r < 4; ++r)
        largest = maxSkipNaN(largest, std::fabs(p[r][0]));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            p[r][c] /= largest;
            q[r][c] /= largest;
        }
}

// Leaves out[3][3] unset; area has to fill row 3 before the matrix is used.
void geninput(const double p[4][2], double out[4][4])
{
    for (int r = 0; r < 3; ++r) {
        out[r][0] = p[r][0];
        out[r][1] = p[r][1];
        out[r][2] = 1;
        out[r][3] = 1;
    }
    out[3][0] = out[3][1] = out[3][2] = 0;
}

// Replaces row 3 by the normal of the triangle in rows 0 to 2. Three points alone do not fix a 4 x
// 4 matrix; the normal supplies the fourth condition.
void area(double m[4][4])
{
    const double u[3] = {m[1][0] - m[0][0], m[1][1] - m[0][1], m[1][2] - m[0][2]};
    const double v[3] = {m[2][0] - m[0][0], m[2][1] - m[0][1], m[2][2] - m[0][2]};
    m[3][0] = u[1] * v[2] - u[2] * v[1];
    m[3][1] = u[2] * v[0] - u[0] * v[2];
    m[3][2] = u[0] * v[1] - u[1] * v[0];
    m[3][3] = 1;
}

void transpose(double m[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c) {
            const double t = m[r][c];
            m[r][c] = m[c][r];
            m[c][r] = t;
        }
}

// LU decomposition in place with row pivoting, each row weighed by its largest entry. L has an
// implied unit diagonal, index records the swaps for lubacksub, and parity is 1 or -1. Returns 0
// on an all-zero row.
int ludecomp(double a[4][4], int index[4], double* parity)
{
    double scale[4];
    *parity = 1;
    for (int i = 0; i < 4; ++i) {
        double big = 0;
        for (int j = 0; j < 4; ++j)
            if (std::fabs(a[i][j]) > big)
                big = std::fabs(a[i][j]);
        if (big == 0)
            return 0;
        scale[i] = 1 / big;
    }
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = a[i][j];
            for (int k = 0; k < i; ++k)
                sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0;
        int pivot = j;
        for (int i = j; i < 4; ++i) {
            double sum = a[i][j];
            for (int k = 0; k < j; ++k)
                sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const double merit = scale[i] * std::fabs(sum);
            if (merit > big) {
                big = merit;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 0; k < 4; ++k) {
                const double t = a[pivot][k];
                a[pivot][k] = a[j][k];
                a[j][k] = t;
            }
            *parity = -*parity;
            const double t = scale[pivot];
            scale[pivot] = scale[j];
            scale[j] = t;
        }
        index[j] = pivot;
        // A zero pivot becomes tiny instead, so the divisions go on and a singular matrix shows up
        // as huge values for later tests.
        if (a[j][j] == 0)
            a[j][j] = 1e-20;
        if (j < 3) {
            const double inverse = 1 / a[j][j];
            for (int i = j + 1; i < 4; ++i)
                a[i][j] *= inverse;
        }
    }
    return 1;
}

// Solves for one right-hand side in place, using the factors and swaps from ludecomp: forward
// through L, then backward through U.
void lubacksub(const double a[4][4], const int index[4], double b[4])
{
    // Index of the first non-zero entry; the forward sums skip the leading zeros.
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        const int ip = index[i];
        double sum = b[ip];
        b[ip] = b[i];
        if (first >= 0) {
            for (int j = first; j < i; ++j)
                sum -= a[i][j] * b[j];
        } else if (sum != 0) {
            first = i;
        }
        b[i] = sum;
    }
    for (int i = 3; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < 4; ++j)
            sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

// Each row of b is a right-hand side and is replaced by its solution. a is left holding its
// factors, so copy it first if it is needed again.
bool solve(double a[4][4], double b[4][4])
{
    int index[4];
    double parity;
    if (!ludecomp(a, index, &parity))
        return false;
    for (int r = 0; r < 4; ++r)
        lubacksub(a, index, b[r]);
    return true;
}

void copymat(const double src[4][4], double dst[4][4]) { std::memcpy(dst, src, sizeof(double) * 16); }

// Fraction bits that bring x just below 2^30: 29 minus the position of its top bit. 1919 has top
// bit 10 and gets 19; anything below 2 gets 29.
int ifmaxradix(double x)
{
    double t = std::trunc(x);
    int32_t n;
    if (std::isnan(t) || t <= 0)
        n = 0;
    else if (t >= kInt32Limit)
        n = INT32_MAX;
    else
        n = static_cast<int32_t>(t);
    int count = 0;
    do {
        n >>= 1;
        ++count;
    } while (n > 0);
    return 29 - (count - 1);
}

long long roundToRadix(double s, int radix)
{
    const double scaled = std::ldexp(s, radix);
    long long v = static_cast<long long>(scaled);
    const double residual = s - std::ldexp(static_cast<double>(v), -radix);
    if (std::fabs(residual) > std::ldexp(1.0, -(radix + 1)))
        v += residual > 0 ? 1 : -1;
    return v;
}

bool overconv(_CALIB_DATA* data, const double s[4][4], const double corners[4][4], const double size[2])
{
    // Starting from NaN lets the first corner set both limits.
    double lo[2] = {NAN, NAN}, hi[2] = {NAN, NAN};
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 2; ++a) {
            lo[a] = minSkipNaN(lo[a], corners[r][a]);
            hi[a] = maxSkipNaN(hi[a], corners[r][a]);
        }
    const double box[4] = {lo[0], lo[1], hi[0], hi[1]};
    double largestBox = 0;
    for (int i = 0; i < 4; ++i) {
        if (!fitsInt32(box[i]))
            return false;
        data->bbox[i] = static_cast<int32_t>(box[i]);
        largestBox = std::fmax(largestBox, std::fabs(double(data->bbox[i])));
    }
    data->bboxradix = ifmaxradix(largestBox);

    double largest = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(s[r][c]))
                return false;
            largest = std::fmax(largest, std::fabs(s[r][c]));
        }
    // Every entry must keep 2^radix * entry within 32 bits.
    if (!(largest < std::ldexp(1.0, 30)))
        return false;
    const int radix = ifmaxradix(largest);
    if (radix < 0)
        return false;
    data->matrixradix = radix;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const long long v = roundToRadix(s[r][c], radix);
            if (!fitsInt32(double(v)))
                return false;
            data->matrix[4 * r + c] = v;
        }
    data->clipepsilon = static_cast<int64_t>(std::ldexp(1.0, radix) * 1e-10);
    data->viewport[0] = 0;
    data->viewport[1] = 0;
    data->viewport[2] = static_cast<int64_t>(size[0]);
    data->viewport[3] = static_cast<int64_t>(size[1]);
    data->viewportradix = ifmaxradix(std::fmax(0.0, std::fmax(size[0], size[1])));
    return true;
}

bool calibration(int width, int height, const double points[4][2], _CALIB_DATA* data)
{
    // Below kMinScreenSize the targets would sit on the screen's edge, where
    // the service's clip test rejects any rounding past it.
    if (width < kMinScreenSize || height < kMinScreenSize || width > 65535 || height > 65535)
        return false;
    for (int c = 0; c < 4; ++c)
        for (int a = 0; a < 2; ++a)
            if (!(points[c][a] >= 0 && points[c][a] <= kMaxRawCoordinate))
                return false;
    const int orientation = convexOrientation(points);
    if (orientation == 0)
        return false;

    double centre[2], d[4], m[4][4] = {};
    intersect(centre, points);
    if (!std::isfinite(centre[0]) || !std::isfinite(centre[1]))
        return false;
    const int h = maxdist(d, centre, points);
    if (!(d[h] > 0))
        return false;

    // The axis cuts a diagonal in the ratio of its corner depths, so the distances from the
    // crossing give that ratio. The farthest corner gets depth 1.
    gencorners(h, 1.0, m);
    gencorners(h ^ 3, std::sqrt(d[h ^ 3] / d[h]), m);
    const double w = axisCrossing(m, h);
    if (!std::isfinite(w))
        return false;
    if (!z2intersect(w, h, d, m))
        return false;

    const double size[2] = {double(width), double(height)};
    double inset[4][4];
    correction(inset, size);
    multmat(m, inset);

    double p[4];
    if (!plane(p, m))
        return false;
    double q[4][4];
    planecoords(p, q);
    normalise(q, m);

    double in[4][4];
    geninput(points, in);
    // Both point sets get their normal row only now: area overwrites corner 3 of m, which the
    // steps above still held as a point.
    area(in);
    area(m);
    // solve takes right-hand sides by row, so each row must hold one coordinate of all the points;
    // each solution is then a row of the matrix.
    transpose(m);
    if (!solve(in, m))
        return false;
    double s[4][4];
    // The next solve destroys m, so the matrix is kept in s. That solve turns the screen corners
    // in q into board coordinates.
    copymat(m, s);
    if (!solve(m, q))
        return false;
    if (!finite4x4(s) || !finite4x4(q))
        return false;
    // The screen's corners on the board must turn as the captures do: where
    // the map's horizon crosses the screen, a corner lies behind the eye.
    const double corners[4][2] = {{q[0][0], q[0][1]}, {q[1][0], q[1][1]}, {q[2][0], q[2][1]}, {q[3][0], q[3][1]}};
    if (convexOrientation(corners) != orientation)
        return false;

    // Work on a copy, because overconv may fail after writing part of the record.
    _CALIB_DATA record = *data;
    if (!overconv(&record, s, q, size))
        return false;
    if (!recordMapsTargets(record, width, height, points))
        return false;
    std::memcpy(data, &record, 28 * sizeof(int64_t));
    return true;
}

} // namespace pencal
