// The grid calibration of every size, computed by the real pen calibration
// window from captured board points, written in the grid file's layout and
// checked by numpy (grid_reference.py): the file read with python's struct,
// each cell's inverse against numpy's unit-square-to-cell transform, the hit
// rectangles the cells' bounding boxes whichever way the board's axes run.
#include "CalibrationFiles.h"
#include "CalibrationProgram.h"
#include "QCalibration.h"
#include "TestPeers.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Keystoned boards, raw = H(pixel): raw y growing down the screen, and a
// board mounted turned over (raw x and y growing up and to the left).
using BoardMap = double[3][3];
const BoardMap kBoards[] = {
    {{5.6, 0.3, 700}, {-0.2, 7.4, 600}, {0.00003, 0.00005, 1}},
    {{-5.1, 0.2, 11000}, {0.3, -6.9, 9000}, {-0.00002, 0.00004, 1}},
};

QPoint rawAt(const BoardMap& b, double px, double py)
{
    const double w = b[2][0] * px + b[2][1] * py + b[2][2];
    return {int(std::lround((b[0][0] * px + b[0][1] * py + b[0][2]) / w)),
            int(std::lround((b[1][0] * px + b[1][1] * py + b[1][2]) / w))};
}

QApplication& app()
{
    static TempDir home;
    static QApplication* instance = [] {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        // Only the window's mathematics runs here: nothing is shown.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "calibrate_grid_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

} // namespace

TEST(GridCalibration, EveryGridSizeAgreesWithNumpy)
{
    app();
    std::memset(&s_devInfo, 0, sizeof s_devInfo);
    TempDir dir;
    for (const BoardMap& board : kBoards) {
        for (int points : {9, 16, 25, 36}) {
            QCalibration window(0, true, QString(), points);
            window.resize(1920, 1080);
            const int columns = window.columns(), rows = window.rows();
            ASSERT_EQ((columns + 1) * (rows + 1), points);
            // The raw points of the grid, row by row, as the window stores them (y turned).
            QJsonArray stored;
            std::vector<QPoint> raw;
            for (int r = 0; r <= rows; ++r)
                for (int c = 0; c <= columns; ++c) {
                    const QPoint p = rawAt(board, (1920 - 60) * c / columns + 30, (1080 - 60) * r / rows + 30);
                    raw.push_back(p);
                    stored.append(QJsonArray{p.x(), 12000 - p.y()});
                }
            int index = 0;
            for (int click = 1; click <= points; ++click) {
                window.capturePoint(click, raw[size_t(index)].x(), raw[size_t(index)].y());
                index = QCalibration::nextGridPoint(index, columns);
            }
            const QString file = QString::fromStdString(dir.path()) + QString("/grid-%1.data").arg(points);
            const QString spec = QString::fromStdString(dir.path()) + QString("/grid-%1.json").arg(points);
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(calibfiles::gridFile(uchar(columns), uchar(rows), window.regions().data()));
            out.close();
            QFile json(spec);
            ASSERT_TRUE(json.open(QIODevice::WriteOnly));
            json.write(QJsonDocument(QJsonObject{{"columns", columns}, {"rows", rows}, {"points", stored}}).toJson());
            json.close();
            const std::string command =
                shellQuoted(REFERENCE_PYTHON) + " " + shellQuoted(NUVRA_SOURCE_DIR "/calibrate/tests/grid_reference.py") +
                " " + shellQuoted(file.toStdString()) + " " + shellQuoted(spec.toStdString()) + " 2>&1";
            const std::string report = commandOutput(command + "; echo status=$?");
            EXPECT_NE(report.find("status=0"), std::string::npos)
                << points << " points, board " << (&board - kBoards) << ":\n" << report;
        }
    }
}
