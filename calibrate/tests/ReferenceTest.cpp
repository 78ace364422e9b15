// The solver and the fit against an independent reference in numpy and
// scipy (reference.py): the record, applied by the device service's own
// transform, must put every point where the homography from the captures to
// the targets puts it; Hout must match scipy's eigenvectors and numpy's
// least squares.
#include "AffineFit.h"
#include "Calibration.h"
#include "CalibrationSolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// One request a line to reference.py, one answer a line back.
std::vector<QJsonObject> askReference(const std::vector<QJsonObject>& requests)
{
    // All requests go out in one batch and standard input is then closed, so the script sees end
    // of file and can finish. One interpreter start serves the whole list.
    QProcess python;
    python.start(REFERENCE_PYTHON, {NUVRA_SOURCE_DIR "/calibrate/tests/reference.py"});
    // A start that fails returns an empty list without a message. Callers therefore compare the
    // number of answers with the number of requests before they index into it.
    if (!python.waitForStarted(10000))
        return {};
    QByteArray input;
    for (const QJsonObject& r : requests)
        input += QJsonDocument(r).toJson(QJsonDocument::Compact) + "\n";
    python.write(input);
    python.closeWriteChannel();
    // The 60 seconds cover the whole batch, not a single request. The script's error output
    // becomes the failure text.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    std::vector<QJsonObject> answers;
    // Output that ends in a newline splits into an extra empty piece, which is skipped. Answers
    // are matched to requests only by position, so their order must be kept.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            answers.push_back(QJsonDocument::fromJson(line).object());
    return answers;
}

QJsonArray pointsJson(const double p[4][2])
{
    QJsonArray a;
    for (int i = 0; i < 4; ++i)
        a.append(QJsonArray{p[i][0], p[i][1]});
    return a;
}

// In desktop pixels. Left and top are negative for a screen placed left of or above the origin.
struct Screen {
    int left, top, width, height;
};

struct SolverCase {
    const char* name;
    Screen screen;
    Screen desktop;   // the union of all screens
    // Raw board coordinates in the order top left, top right, bottom left, bottom right: bit 0 of
    // the index selects the right side, bit 1 the bottom.
    double points[4][2];
};

// Captures of the targets through a projective map raw = H(pixel).
SolverCase projected(const char* name, Screen screen, Screen desktop, const double h[3][3])
{
    SolverCase c{name, screen, desktop, {}};
    // The targets are measured from the screen's own corner, so the screen's place on the desktop
    // has no influence on the captures.
    const int ix = pencal::targetInset(screen.width), iy = pencal::targetInset(screen.height);
    for (int k = 0; k < 4; ++k) {
        const double px = (k & 1) ? screen.width - ix : ix, py = (k & 2) ? screen.height - iy : iy;
        // The perspective divisor, which is 1 everywhere when the last row is 0, 0, 1. With the
        // keystone matrix below, pixel (1000, 1000) gives w = 0.04 + 0.09 + 1 = 1.13 and raw x =
        // (5000 + 200 + 800) / 1.13, about 5310.
        const double w = h[2][0] * px + h[2][1] * py + h[2][2];
        c.points[k][0] = (h[0][0] * px + h[0][1] * py + h[0][2]) / w;
        c.points[k][1] = (h[1][0] * px + h[1][1] * py + h[1][2]) / w;
    }
    return c;
}

std::vector<SolverCase> solverCases()
{
    // Each desktop must enclose its screens: 1920 + 1280 gives the width of 3200, and 768 + 1080
    // the height of 1848 with the top at -768.
    const Screen fullHd{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024}, twoWide{0, 0, 3200, 1080};
    const Screen above{0, -768, 1024, 768}, stacked{0, -768, 1920, 1848};
    std::vector<SolverCase> cases;
    const double affine[3][3] = {{5.2, 0.4, 700}, {-0.3, 6.8, 900}, {0, 0, 1}};
    cases.push_back(projected("parallelogram", fullHd, fullHd, affine));
    const double keystone[3][3] = {{5.0, 0.2, 800}, {0.1, 6.0, 700}, {0.00004, 0.00009, 1}};
    cases.push_back(projected("keystoned", fullHd, fullHd, keystone));
    // In radians, about 17 degrees. The matrix turns by this angle and scales by 4 before the
    // perspective row applies.
    const double a = 0.3;
    const double rotated[3][3] = {{4 * std::cos(a), -4 * std::sin(a), 9000}, {4 * std::sin(a), 4 * std::cos(a), 2000},
                                  {0.00002, -0.00003, 1}};
    cases.push_back(projected("rotated and keystoned", fullHd, fullHd, rotated));
    // Raw values must fit an unsigned short, because the service takes them as such. The far
    // corner (1920, 1080) maps to about 53400 on both axes, below the limit of 65535.
    const double large[3][3] = {{28, 0.5, 1500}, {-0.4, 50, 2500}, {0.000012, 0.00002, 1}};
    cases.push_back(projected("large board range", fullHd, fullHd, large));
    const double small[3][3] = {{1.7, 0.02, 300}, {0.01, 2.9, 250}, {0.00001, -0.00002, 1}};
    cases.push_back(projected("second screen", right, twoWide, small));
    cases.push_back(projected("screen above the origin", above, stacked, keystone));
    // Diagonal 1-2 bisected by the centre, 0-3 not.
    cases.push_back({"one bisected diagonal", fullHd, fullHd,
                     {{1000, 1200}, {9000, 1000}, {1200, 8000}, {8500, 8800}}});
    {
        // The fourth point in the list above is only a placeholder and is overwritten here through
        // the reference.
        SolverCase& c = cases.back();
        // The midpoint of points 1 and 2 is (5100, 4500). Point 3 then becomes 1000 + 4100 / 0.4 =
        // 11250 and 1200 + 3300 / 0.4 = 9450, so the diagonals cross halfway along 1-2 but at 40 %
        // of 0-3.
        const double cx = (c.points[1][0] + c.points[2][0]) / 2, cy = (c.points[1][1] + c.points[2][1]) / 2;
        // Put the centre on the 0-3 diagonal at 40 %.
        c.points[3][0] = c.points[0][0] + (cx - c.points[0][0]) / 0.4;
        c.points[3][1] = c.points[0][1] + (cy - c.points[0][1]) / 0.4;
    }
    return cases;
}

// The solver is given only a width and a height, so the position on the desktop has to be added to
// the record before the service's transform can use it.
void fillScreenFields(_CALIB_DATA& d, Screen s, Screen desktop)
{
    d.screenbounds[0] = s.left;
    d.screenbounds[1] = s.top;
    d.screenbounds[2] = s.left + s.width;
    d.screenbounds[3] = s.top + s.height;
    // Only a negative origin shifts the bounds. For the screen above the origin oy is -768, so its
    // top moves from -768 to 0 and its bottom from 0 to 768; odd indexes are the vertical ones.
    const int ox = std::min(0, desktop.left), oy = std::min(0, desktop.top);
    for (int i = 0; i < 4; ++i)
        d.desktopscreenbounds[i] = d.screenbounds[i] - ((i % 2) ? oy : ox);
    d.desktoprect[0] = 0;
    d.desktoprect[1] = 0;
    d.desktoprect[2] = desktop.width;
    d.desktoprect[3] = desktop.height;
    d.fifthpoint[0] = d.fifthpoint[1] = 0;
}

} // namespace

TEST(CalibrationReference, RecordAppliedByTheServiceFollowsTheHomography)
{
    const std::vector<SolverCase> cases = solverCases();
    std::vector<QJsonObject> requests;
    for (const SolverCase& c : cases)
        requests.push_back({{"op", "homography"}, {"width", c.screen.width}, {"height", c.screen.height},
                            {"points", pointsJson(c.points)}, {"inside", 40}});
    const std::vector<QJsonObject> answers = askReference(requests);
    // Stops here when the script failed, since the loop below indexes answers by case number.
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const SolverCase& c = cases[i];
        _CALIB_DATA d{};
        ASSERT_TRUE(pencal::calibration(c.screen.width, c.screen.height, c.points, &d)) << c.name;
        fillScreenFields(d, c.screen, c.desktop);
        const QJsonArray samples = answers[i]["samples"].toArray();
        // The last 40 are the points asked for with "inside" in the request.
        ASSERT_EQ(samples.size(), 4 + 4 + 40);
        for (int k = 0; k < samples.size(); ++k) {
            const QJsonArray s = samples[k].toArray();
            // toInt gives 0 for a number that is not whole, so the reference has to send raw
            // coordinates already rounded.
            const auto rx = static_cast<unsigned short>(s[0].toInt()), ry = static_cast<unsigned short>(s[1].toInt());
            const double ex = s[2].toDouble(), ey = s[3].toDouble();
            // Screen corners may fall just off the screen; the service clamps to it.
            const double cx = std::clamp(ex, 0.0, double(c.screen.width)), cy = std::clamp(ey, 0.0, double(c.screen.height));
            unsigned short nx = 0, ny = 0;
            ASSERT_TRUE(Calibrate(rx, ry, &nx, &ny, &d, false)) << c.name << " sample " << k;
            int px = 0, py = 0;
            // Calibrate yields normalised coordinates and CalibToPixel turns them into desktop
            // pixels. The screen's left and top are subtracted below because the reference counts
            // from the screen's corner.
            CalibToPixel(d, nx, ny, px, py);
            // The pixel is a whole number while the reference is fractional, hence a tolerance of
            // one pixel.
            EXPECT_NEAR(px - c.screen.left, cx, 1.0) << c.name << " sample " << k << " raw " << rx << "," << ry;
            EXPECT_NEAR(py - c.screen.top, cy, 1.0) << c.name << " sample " << k << " raw " << rx << "," << ry;
        }
    }
}

TEST(CalibrationReference, AffineFitMatchesScipyAndNumpy)
{
    // A fixed seed repeats the same engine sequence on each run, so a failing fit number can be
    // reproduced.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coefficient(-0.2, 0.2), offset(-300, 300), noise(-6, 6);
    struct Fit {
        double measured[4][2], known[4][2];
        // True when the known points follow the affine map without added noise.
        bool exact;
    };
    std::vector<Fit> fits;
    for (int n = 0; n < 30; ++n) {
        Fit f{};
        f.exact = n % 2 == 0;
        const double a = 8 + coefficient(random), b = coefficient(random), c = offset(random);
        const double d = coefficient(random), e = 8 + coefficient(random), g = offset(random);
        // These corners run round the quadrilateral, unlike the row by row order of the solver
        // cases.
        const double base[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            // A rough quadrilateral over the board.
            f.measured[i][0] = 100 + base[i][0] * 3800 + noise(random) * 20;
            // The noise is widened to 120 units either way, so no two fits share a neat rectangle.
            f.measured[i][1] = 100 + base[i][1] * 3600 + noise(random) * 20;
            f.known[i][0] = a * f.measured[i][0] + b * f.measured[i][1] + c + (f.exact ? 0 : noise(random));
            f.known[i][1] = d * f.measured[i][0] + e * f.measured[i][1] + g + (f.exact ? 0 : noise(random));
        }
        fits.push_back(f);
    }
    std::vector<QJsonObject> requests;
    for (const Fit& f : fits)
        requests.push_back({{"op", "affine"}, {"measured", pointsJson(f.measured)}, {"known", pointsJson(f.known)}});
    const std::vector<QJsonObject> answers = askReference(requests);
    ASSERT_EQ(answers.size(), fits.size());
    for (size_t n = 0; n < fits.size(); ++n) {
        // The fit works on globals: initialise first, then fill the points, then step, and only
        // then read Hout. Each array holds the four x values followed by the four y values.
        ert_calibrate_initialize();
        for (int i = 0; i < 4; ++i) {
            measured_points[i] = fits[n].measured[i][0];
            measured_points[4 + i] = fits[n].measured[i][1];
            known_points[i] = fits[n].known[i][0];
            known_points[4 + i] = fits[n].known[i][1];
        }
        ASSERT_TRUE(ert_calibrate_step()) << n;
        const QJsonArray eig = answers[n]["eig"].toArray(), lstsq = answers[n]["lstsq"].toArray();
        for (int i = 0; i < 9; ++i) {
            // The tolerance is relative for large entries and absolute for small ones: an entry of
            // 250 may differ by 2.5e-5, an entry near 0 by 1e-7.
            const double scale = std::max(1.0, std::fabs(eig[i].toDouble()));
            EXPECT_NEAR(Hout[i], eig[i].toDouble(), 1e-7 * scale) << "fit " << n << " index " << i;
            // With noise the eigenvector solution and ordinary least squares minimise different
            // errors and need not agree. Without noise both must return the map itself.
            if (fits[n].exact) {
                EXPECT_NEAR(Hout[i], lstsq[i].toDouble(), 1e-7 * scale) << "fit " << n << " index " << i;
            }
        }
    }
}
