// The touch-layer fit and the data report it gives, as tables.
#include "TouchLayerFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(TouchLayerReport, CoefficientsAreScaledTruncatedAndSentLowByteFirst)
{
    // a = 1.0, b = -0.01, c = 12.7, d = -1.0, e = 0.5, f = -3.9
    const double c[6] = {1.0, -0.01, 12.7, -1.0, 0.5, -3.9};
    touchlayer::Report r;
    ASSERT_TRUE(touchlayer::dataReport(c, &r));
    const touchlayer::Report expected = {0x55, 0x66, 0x00, 0x10, 0xD8, 0xFF, 0x0C, 0x00,
                                         0x00, 0xF0, 0x00, 0x08, 0xFD, 0xFF};
    EXPECT_EQ(r, expected);
    EXPECT_EQ(touchlayer::startReport(), (touchlayer::Report{0x55, 0x55, 0xFF}));
    EXPECT_EQ(touchlayer::endReport(), (touchlayer::Report{0x55, 0x77, 0xFF}));
}

TEST(TouchLayerReport, ValuesOutsideSixteenBitsOrNotFiniteAreRefused)
{
    // The limits apply after scaling and truncation. So 32767.9 still fits as 32767 and -32768.9
    // as -32768, while 32768 and -32769 do not.
    struct Case {
        int index;
        double value;
        bool fits;
    } cases[] = {
        {0, 32767.0 / 4096, true},     {0, 32768.0 / 4096, false}, {1, -32768.0 / 4096, true},
        {1, -32769.0 / 4096, false},   {2, 32767.9, true},         {2, 32768.0, false},
        {5, -32768.9, true},           {5, -32769.0, false},       {4, std::nan(""), false},
        {3, std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& k : cases) {
        // The other five coefficients form the identity, so the one replaced value alone decides
        // the result.
        double c[6] = {1, 0, 0, 0, 1, 0};
        c[k.index] = k.value;
        touchlayer::Report r{};
        EXPECT_EQ(touchlayer::dataReport(c, &r), k.fits) << k.index << " " << k.value;
    }
}

TEST(TouchLayerFit, ExactAffineMapIsRecoveredAndSingularSystemsAreRefused)
{
    const QPoint targets[5] = {{614, 614}, {3481, 614}, {3481, 3481}, {614, 3481}, {614, 2048}};
    QPoint measured[5];
    for (int k = 0; k < 5; ++k)   // touched where the targets are: the identity
        measured[k] = targets[k];
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    ASSERT_TRUE(BestApproTransformate(targets, measured, 5, &a, &b, &c, &d, &e, &f));
    EXPECT_NEAR(a, 1, 1e-9);
    EXPECT_NEAR(b, 0, 1e-9);
    // The offsets get a looser tolerance, since errors in the multipliers are magnified by
    // coordinates of up to 3481.
    EXPECT_NEAR(c, 0, 1e-6);
    EXPECT_NEAR(d, 0, 1e-9);
    EXPECT_NEAR(e, 1, 1e-9);
    EXPECT_NEAR(f, 0, 1e-6);

    // All on one line, or all on one point: nothing to fit.
    const QPoint line[5] = {{100, 500}, {400, 500}, {700, 500}, {1000, 500}, {1300, 500}};
    const QPoint point[5] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}, {7, 7}};
    for (const QPoint* m : {line, point}) {
        a = 42;
        const bool ok = BestApproTransformate(targets, m, 5, &a, &b, &c, &d, &e, &f);
        double coefficients[6] = {a, b, c, d, e, f};
        touchlayer::Report r;
        // Either stage may refuse: the fit itself, or the report when the coefficients are not
        // finite or too large. What matters is that no report comes out.
        EXPECT_FALSE(ok && touchlayer::dataReport(coefficients, &r));
    }
}

} // namespace
