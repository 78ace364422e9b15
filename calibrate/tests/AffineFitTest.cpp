// The four-point affine fit: identity, exact maps, scaling and what it
// reports for points that do not determine a fit.
#include "AffineFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fills the global inputs column by column: the four x values go in slots 0 to 3, the four y
// values in 4 to 7. The third point's x is therefore measured_points[2] and its y
// measured_points[6].
void load(const double measured[4][2], const double known[4][2])
{
    ert_calibrate_initialize();
    for (int i = 0; i < 4; ++i) {
        measured_points[i] = measured[i][0];
        measured_points[4 + i] = measured[i][1];
        known_points[i] = known[i][0];
        known_points[4 + i] = known[i][1];
    }
}

// Four corners of a slightly skewed quadrilateral. No three lie on one line, so they determine an
// affine map.
const double kMeasured[4][2] = {{100, 120}, {3900, 150}, {3950, 3800}, {80, 3850}};

// Builds the reference points as x' = a*x + b*y + c and y' = d*x + e*y + f. With the coefficients
// used below, (100, 120) becomes (102 + 3.6 + 15, -1 + 117.6 - 22) = (120.6, 94.6).
void mapped(double a, double b, double c, double d, double e, double f, double out[4][2])
{
    for (int i = 0; i < 4; ++i) {
        out[i][0] = a * kMeasured[i][0] + b * kMeasured[i][1] + c;
        out[i][1] = d * kMeasured[i][0] + e * kMeasured[i][1] + f;
    }
}

} // namespace

TEST(AffineFit, IdentityAndExactMap)
{
    load(kMeasured, kMeasured);
    ASSERT_TRUE(ert_calibrate_step());
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Hout[i], identity[i], 1e-12) << i;

    double known[4][2];
    mapped(1.02, 0.03, 15, -0.01, 0.98, -22, known);
    load(kMeasured, known);
    ASSERT_TRUE(ert_calibrate_CalibrateAffine());
    // Hout is stored by columns: a, d, 0, then b, e, 0, then c, f, 1. Reading it by rows would
    // swap b with d and put the offsets in the bottom row.
    const double expected[9] = {1.02, -0.01, 0, 0.03, 0.98, 0, 15, -22, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Hout[i], expected[i], 1e-9) << i;
    EXPECT_EQ(Hout[2], 0);
    EXPECT_EQ(Hout[5], 0);
    EXPECT_EQ(Hout[8], 1);
    // Inputs are left as they were.
    EXPECT_EQ(measured_points[2], 3950);
    ert_calibrate_terminate();
}

TEST(AffineFit, ScalingEitherPointSet)
{
    double known[4][2];
    mapped(1.02, 0.03, 15, -0.01, 0.98, -22, known);
    load(kMeasured, known);
    ASSERT_TRUE(ert_calibrate_CalibrateAffine());
    double base[9];
    std::copy(Hout, Hout + 9, base);

    double scaledKnown[4][2];
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 2; ++a)
            scaledKnown[i][a] = 3 * known[i][a];
    load(kMeasured, scaledKnown);
    ASSERT_TRUE(ert_calibrate_CalibrateAffine());
    // Tripling the targets triples the offsets too. Entries 2, 5 and 8 are left out because the
    // bottom row stays 0, 0, 1.
    for (int i : {0, 1, 3, 4, 6, 7})
        EXPECT_NEAR(Hout[i], 3 * base[i], 1e-8 * std::fabs(base[i]) + 1e-9) << i;

    double scaledMeasured[4][2];
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 2; ++a)
            scaledMeasured[i][a] = 2 * kMeasured[i][a];
    load(scaledMeasured, known);
    ASSERT_TRUE(ert_calibrate_CalibrateAffine());
    // Doubled inputs need halved linear terms to reach the same targets; the offsets do not depend
    // on the input scale.
    for (int i : {0, 1, 3, 4})
        EXPECT_NEAR(Hout[i], base[i] / 2, 1e-10) << i;
    for (int i : {6, 7})
        EXPECT_NEAR(Hout[i], base[i], 1e-8) << i;
}

TEST(AffineFit, MovedReferencePointKeepsTheAffineForm)
{
    double known[4][2];
    mapped(1.02, 0.03, 15, -0.01, 0.98, -22, known);
    // Four pairs give eight equations for six coefficients, so with one corner moved no affine map
    // meets all four points and the fit must compromise.
    known[2][0] += 4;
    known[2][1] -= 3;
    load(kMeasured, known);
    ASSERT_TRUE(ert_calibrate_CalibrateAffine());
    EXPECT_EQ(Hout[2], 0);
    EXPECT_EQ(Hout[5], 0);
    EXPECT_EQ(Hout[8], 1);
    // A shift of 4 over a span of about 3800 changes the slope by roughly 0.001, well inside this
    // tolerance.
    EXPECT_NEAR(Hout[0], 1.02, 0.01);
}

TEST(AffineFit, UndeterminedOrNonFiniteInputIsReported)
{
    struct Case {
        const char* name;
        double measured[4][2];
    };
    const Case cases[] = {
        {"NaN coordinate", {{100, 120}, {3900, NAN}, {3950, 3800}, {80, 3850}}},
        {"infinite coordinate", {{100, 120}, {INFINITY, 150}, {3950, 3800}, {80, 3850}}},
        {"all zero", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"all coincident", {{500, 500}, {500, 500}, {500, 500}, {500, 500}}},
        {"all collinear", {{100, 100}, {200, 200}, {300, 300}, {400, 400}}},
    };
    for (const Case& c : cases) {
        load(c.measured, kMeasured);
        EXPECT_FALSE(ert_calibrate_CalibrateAffine()) << c.name;
    }
    const double withNaN[4][2] = {{100, 120}, {3900, NAN}, {3950, 3800}, {80, 3850}};
    load(withNaN, kMeasured);
    ert_calibrate_CalibrateAffine();
    // The constant bottom row must be NaN as well, not just the six fitted terms.
    for (double v : Hout)
        EXPECT_TRUE(std::isnan(v));
}

// Arguments are y, then x. The infinite pair is treated as a diagonal, giving 135 degrees in the
// second quadrant.
TEST(AffineFit, Atan2Rules)
{
    ert_calibrate_initialize();
    EXPECT_TRUE(std::isnan(rt_atan2d_snf(NAN, 1)));
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(INFINITY, -INFINITY), 3 * M_PI / 4);
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(2, 0), M_PI / 2);
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(-2, 0), -M_PI / 2);
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(0, 0), 0);
    EXPECT_DOUBLE_EQ(rt_atan2d_snf(0, -1), M_PI);
}
