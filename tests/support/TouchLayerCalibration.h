// The calibration of a touch-layer board (TouchLayerBoardModel) as its tests
// play it on a 1920 x 1080 screen: the families and their board units, the
// start and end reports around the data report, where touches aimed at the
// targets land on a board that is slightly off, and the fit numpy's least
// squares gives for them, which the data report must carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace touchlayer {

using Bytes = std::vector<uint8_t>;
using Point = std::pair<int, int>;

constexpr int kWidth = 1920, kHeight = 1080;

struct Family {
    const char* name;
    unsigned short vendor, product;
    int unit;   // board units across the screen
};
extern const Family kFamilies[3];   // 101, 102, 104
void PrintTo(const Family& f, std::ostream* os);

// Report 6 of the calibration collection: its start (0x55) and end (0x77) markers.
Bytes marker(uint8_t kind);
extern const Bytes kStart, kEnd;
// Coefficient k (0 to 5) of a data report.
int16_t coefficient(const Bytes& report, int k);

// Targets as fractions of the screen, in the order they are shown.
extern const double kFive[5][2];
extern const double kSixteen[16][2];
// Where a touch aimed at the target (fx, fy) lands on the screen.
Point offTarget(double fx, double fy);
// A target in board units, and a screen position as the board measures it.
Point target(const Family& f, const double* fraction);
Point measured(const Family& f, Point pixel);

// Runs a python3 snippet with interpreter and reads the numbers it prints.
std::vector<double> python(const std::string& interpreter, const std::string& script);
// The six scaled values numpy's least squares gives for measured -> targets.
std::vector<double> numpyFit(const std::string& interpreter, const std::vector<Point>& measured,
                             const std::vector<Point>& targets);

// The data report carries numpy's fit of the measured points to the targets.
inline void expectFit(const std::string& interpreter, const Bytes& data, const std::vector<Point>& m,
                      const std::vector<Point>& t)
{
    ASSERT_EQ(data.size(), 15u);
    EXPECT_EQ(data[0], 6);
    EXPECT_EQ(data[1], 0x55);
    EXPECT_EQ(data[2], 0x66);
    const std::vector<double> expected = numpyFit(interpreter, m, t);
    ASSERT_EQ(expected.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(coefficient(data, k), expected[k], 1.0) << "coefficient " << k;
}

} // namespace touchlayer
