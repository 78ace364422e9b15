#include "AffineFit.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstring>
#include <limits>

double known_points[8];
double measured_points[8];
double Hout[9];

double rtNaN, rtInf, rtMinusInf;
float rtNaNF, rtInfF, rtMinusInfF;

namespace {

// Largest of the eight values, NaN values skipped; NaN when all are.
double largestSkipNaN(const double v[8])
{
    double m = rtNaN;
    for (int i = 0; i < 8; ++i)
        if (!std::isnan(v[i]) && (std::isnan(m) || v[i] > m))
            m = v[i];
    return m;
}

// Relative size below which a second eigenvalue counts as zero: the fit is
// then not determined by the points (three or more collinear or coincident).
constexpr double kRankTolerance = 1e-12;

} // namespace

double rt_atan2d_snf(double u0, double u1)
{
    if (std::isnan(u0) || std::isnan(u1))
        return rtNaN;
    if (std::isinf(u0) && std::isinf(u1))
        return std::atan2(u0 > 0 ? 1.0 : -1.0, u1 > 0 ? 1.0 : -1.0);
    if (u1 == 0) {
        if (u0 > 0)
            return M_PI / 2;
        if (u0 < 0)
            return -M_PI / 2;
        return 0;
    }
    return std::atan2(u0, u1);
}

void ert_calibrate_initialize()
{
    rtNaN = std::numeric_limits<double>::quiet_NaN();
    rtInf = std::numeric_limits<double>::infinity();
    rtMinusInf = -rtInf;
    rtNaNF = std::numeric_limits<float>::quiet_NaN();
    rtInfF = std::numeric_limits<float>::infinity();
    rtMinusInfF = -rtInfF;
    std::memset(known_points, 0, sizeof known_points);
    std::memset(measured_points, 0, sizeof measured_points);
    std::memset(Hout, 0, sizeof Hout);
}

bool ert_calibrate_CalibrateAffine()
{
    const double sM = largestSkipNaN(measured_points);
    const double sK = largestSkipNaN(known_points);

    double m[4][3], k[4][3];
    for (int i = 0; i < 4; ++i) {
        m[i][0] = measured_points[i] / sM;
        m[i][1] = measured_points[4 + i] / sM;
        m[i][2] = 1;
        k[i][0] = known_points[i] / sK;
        k[i][1] = known_points[4 + i] / sK;
        k[i][2] = 1;
    }

    // Parameters: the entries (0,0), (0,1), (0,2), (1,0), (1,1), (1,2), (2,2) of Hn.
    static const int row[7] = {0, 0, 0, 1, 1, 1, 2};
    static const int col[7] = {0, 1, 2, 0, 1, 2, 2};
    Eigen::Matrix<double, 7, 7> n = Eigen::Matrix<double, 7, 7>::Zero();
    for (int i = 0; i < 4; ++i) {
        const double kx = k[i][0], ky = k[i][1];
        double g[3][3];
        g[0][0] = ky * ky + 1;
        g[1][1] = kx * kx + 1;
        g[2][2] = kx * kx + ky * ky;
        g[0][1] = g[1][0] = -kx * ky;
        g[0][2] = g[2][0] = -kx;
        g[1][2] = g[2][1] = -ky;
        for (int a = 0; a < 7; ++a)
            for (int b = 0; b < 7; ++b)
                n(a, b) += g[row[a]][row[b]] * m[i][col[a]] * m[i][col[b]];
    }

    bool determined = true;
    double q[7];
    if (!n.allFinite()) {
        for (double& v : q)
            v = rtNaN;
        determined = false;
    } else {
        // N is symmetric positive semi-definite: a symmetric solver gives the
        // eigenvector of the smallest eigenvalue as accurately as complex QZ.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 7, 7>> solver(n);
        if (solver.info() != Eigen::Success) {
            for (double& v : q)
                v = rtNaN;
            determined = false;
        } else {
            const auto& values = solver.eigenvalues();
            // Smallest magnitude first, then the smaller angle (a positive value
            // before a negative one of the same magnitude); the first wins a tie.
            int chosen = 0;
            for (int i = 1; i < 7; ++i) {
                const double a = std::fabs(values[i]), b = std::fabs(values[chosen]);
                if (a < b || (a == b && rt_atan2d_snf(0.0, values[i]) < rt_atan2d_snf(0.0, values[chosen])))
                    chosen = i;
            }
            double largest = 0, second = rtInf;
            for (int i = 0; i < 7; ++i) {
                largest = std::fmax(largest, std::fabs(values[i]));
                if (i != chosen)
                    second = std::fmin(second, std::fabs(values[i]));
            }
            if (!(second > kRankTolerance * largest))
                determined = false;
            for (int i = 0; i < 7; ++i)
                q[i] = solver.eigenvectors()(i, chosen);
        }
    }

    const double hn[3][3] = {{q[0], q[1], q[2]}, {q[3], q[4], q[5]}, {0, 0, q[6]}};
    const double left[3] = {sK, sK, 1}, right[3] = {1 / sM, 1 / sM, 1};
    double h[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Every product in full, zero entries included.
            double sum = 0;
            for (int j = 0; j < 3; ++j)
                sum += (r == j ? left[r] : 0.0) * hn[j][c] * right[c];
            h[r][c] = sum;
        }
    const double last = h[2][2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != 2 || c != 2)
                Hout[r + 3 * c] = h[r][c] / last;
    Hout[8] = last / last;

    bool finite = true;
    for (double v : Hout)
        finite = finite && std::isfinite(v);
    return finite && determined;
}

bool ert_calibrate_step() { return ert_calibrate_CalibrateAffine(); }

void ert_calibrate_terminate() {}
