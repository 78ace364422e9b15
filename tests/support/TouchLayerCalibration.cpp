/*
 * Supplies the numbers a calibration test compares. Target fractions are turned into slightly
 * wrong screen positions, then into board units, and a python process fits the measured points to
 * the targets as the reference for the data report.
 */
#include "TouchLayerCalibration.h"

#include "TestPeers.h"

#include <fstream>
#include <sstream>

namespace touchlayer {

const Family kFamilies[3] = {
    {"family101", 0x28E1, 0xB000, 4096},
    {"family102", 0x0D48, 0x000B, 4096},
    {"family104", 0x0D48, 0x0011, 32768},
};

void PrintTo(const Family& f, std::ostream* os)
{
    *os << f.name;
}

Bytes marker(uint8_t kind)
{
    Bytes r(15, 0);
    r[0] = 6;
    r[1] = 0x55;
    r[2] = kind;
    r[3] = 0xFF;
    return r;
}

const Bytes kStart = marker(0x55), kEnd = marker(0x77);

int16_t coefficient(const Bytes& r, int k)
{
    // The low byte comes first and k = 5 ends at byte 14, the last of 15. The cast restores the
    // sign: 0xFF, 0xFF gives -1.
    return int16_t(r[3 + 2 * k] | r[4 + 2 * k] << 8);
}

const double kFive[5][2] = {{0.15, 0.15}, {0.85, 0.15}, {0.85, 0.85}, {0.15, 0.85}, {0.15, 0.5}};
const double kSixteen[16][2] = {
    {0.15, 0.15}, {0.3, 0.15}, {0.7, 0.15}, {0.85, 0.15}, {0.85, 0.3}, {0.7, 0.3}, {0.3, 0.3}, {0.15, 0.3},
    {0.15, 0.7},  {0.3, 0.7},  {0.7, 0.7},  {0.85, 0.7}, {0.85, 0.85}, {0.7, 0.85}, {0.3, 0.85}, {0.15, 0.85},
};

Point offTarget(double fx, double fy)
{
    // For (0.15, 0.15) this gives x = 296.64 - 17 + 3, cut to 282, and y = 157.14 + 11 - 2.25, cut
    // to 165.
    return {int(kWidth * fx * 1.03 - 17 + 20 * fy), int(kHeight * fy * 0.97 + 11 - 15 * fx)};
}

Point target(const Family& f, const double* fraction)
{
    return {int(f.unit * fraction[0]), int(f.unit * fraction[1])};
}

Point measured(const Family& f, Point pixel)
{
    // Multiplies before dividing to keep the precision: pixel 282 at 4096 units gives 601.
    return {pixel.first * f.unit / kWidth, pixel.second * f.unit / kHeight};
}

std::vector<double> python(const std::string& interpreter, const std::string& script)
{
    TempDir dir;
    const std::string file = dir.path() + "/run.py";
    std::ofstream(file) << script;
    std::istringstream out(commandOutput(shellQuoted(interpreter) + " " + shellQuoted(file)));
    std::vector<double> values;
    // Reading stops at the first word that is no number, so a failed script yields too few values,
    // which expectFit's size check catches.
    for (double v; out >> v;)
        values.push_back(v);
    return values;
}

std::vector<double> numpyFit(const std::string& interpreter, const std::vector<Point>& measured,
                             const std::vector<Point>& targets)
{
    std::ostringstream s;
    s << "import numpy as np\nm=np.array([";
    for (auto& p : measured)
        s << "[" << p.first << "," << p.second << ",1],";
    s << "],float)\nt=np.array([";
    for (auto& p : targets)
        s << "[" << p.first << "," << p.second << "],";
    // The column of ones yields the offsets, which stay in board units; the slopes are scaled by
    // 4096.
    s << "],float)\n"
         "c=np.linalg.lstsq(m,t,rcond=None)[0]\n"
         "print(c[0,0]*4096,c[1,0]*4096,c[2,0],c[0,1]*4096,c[1,1]*4096,c[2,1])\n";
    return python(interpreter, s.str());
}

} // namespace touchlayer
