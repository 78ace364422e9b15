// The calibration files: names, layouts as the service's own reader parses
// them, and replacement of a file whole (links not followed, a full file
// system keeps the old file, nothing temporary left, mode 0664).
#include "CalibrationFile.h"
#include "CalibrationFiles.h"
#include "CalibrationProgram.h"

#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a size or
// content mismatch in the caller. Binary mode keeps the byte count exact.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names come in whatever order the directory yields them, so callers check the count alone. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class CalibrationFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is ignored because the folder may already exist. mkdir creates the last path
        // component only, so the parents must be there.
        mkdir(nuvra::kCalibrationDir, 0775);
        std::memset(&s_devInfo, 0, sizeof s_devInfo);
        // The save functions take no serial number, so the file names checked below depend on this
        // global. Changing these values means changing the paths in every test.
        s_devInfo.serialHigh = 0x1a;
        s_devInfo.serialLow = 0x12345;
    }
    // Runs even when an ASSERT ends the test early, so the tmpfs mounted by the full file system
    // test does not stay behind.
    void TearDown() override { umount(nuvra::kCalibrationDir); }
};

} // namespace

TEST_F(CalibrationFiles, NamesAndLayoutsAsTheServiceReadsThem)
{
    // The name holds the serial in lower-case hex, zero-padded to 4 and 8 digits: 0x1a gives 001a
    // and 0x12345 gives 00012345.
    EXPECT_EQ(calibfiles::gridPath(0x1a, 0x12345).toStdString(),
              "/etc/halvane/calibration/calibratev2-001a00012345.data");
    EXPECT_EQ(calibfiles::wholeScreenPath(0x1a, 0x12345).toStdString(),
              "/etc/halvane/calibration/calibrate-001a00012345.data");

    for (int n : {2, 3, 4, 5}) {
        std::vector<_calibration_quad_region> cells(size_t(n * n));
        for (size_t i = 0; i < cells.size(); ++i) {
            std::memset(&cells[i], 0, sizeof cells[i]);
            // Numbering the cells lets the check on the last one show that order and stride
            // survived the file.
            cells[i].origin[0] = int32_t(i);
            cells[i].inverse[8] = int64_t(1) << 30;
        }
        ASSERT_EQ(SaveCalibrationEx(uint8_t(n), uint8_t(n), cells.data()), QString());
        const std::string bytes = contents("/etc/halvane/calibration/calibratev2-001a00012345.data");
        // 7 bytes come before the cells and each cell takes 184: a 2 by 2 grid is 7 + 4 * 184 =
        // 743 bytes.
        EXPECT_EQ(bytes.size(), 7 + size_t(n * n) * 184) << n;
        const CalibrationFile parsed =
            ParseCalibrationFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_EQ(parsed.kind, CalibrationFileKind::Grid) << n;
        EXPECT_EQ(parsed.columns, n);
        EXPECT_EQ(parsed.regionCount, size_t(n * n));
        _calibration_quad_region last;
        // Copied out because a cell behind a 7-byte header need not be aligned for its 64-bit
        // fields. For n = 4 the last cell starts 15 * 184 = 2760 bytes into the regions.
        std::memcpy(&last, parsed.regions + (n * n - 1) * 184, sizeof last);
        EXPECT_EQ(last.origin[0], n * n - 1);
    }

    _CALIB_DATA record;
    int64_t* v = nuvra::calibValues(record);
    for (int i = 0; i < 42; ++i)
        v[i] = -1000 * i;
    ASSERT_EQ(SaveCalibration(&record, sizeof record), QString());
    const std::string bytes = contents("/etc/halvane/calibration/calibrate-001a00012345.data");
    // Fatal on purpose: the memcmp below reads 336 bytes, which is 42 values of 8 bytes.
    ASSERT_EQ(bytes.size(), 336u);
    EXPECT_EQ(ParseCalibrationFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).kind,
              CalibrationFileKind::Whole336);
    EXPECT_EQ(std::memcmp(bytes.data(), &record, 336), 0);
    EXPECT_NE(access("/etc/halvane/calibration/calibratev2-001a00012345.data", F_OK), 0) << "the grid file goes";
    struct stat st {};
    ASSERT_EQ(stat("/etc/halvane/calibration/calibrate-001a00012345.data", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_EQ(entries(nuvra::kCalibrationDir).size(), 1u);
}

TEST_F(CalibrationFiles, APlantedLinkIsReplacedNotFollowed)
{
    const std::string victim = std::string(nuvra::kCalibrationDir) + "/../victim";
    std::ofstream(victim) << "keep";
    const std::string path = "/etc/halvane/calibration/calibrate-001a00012345.data";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    // With this umask a plain create with mode 0664 would end up as 0600.
    const mode_t old = umask(077);
    _CALIB_DATA record{};
    ASSERT_EQ(SaveCalibration(&record, sizeof record), QString());
    umask(old);
    EXPECT_EQ(contents(victim), "keep");
    struct stat st {};
    // lstat looks at the path itself. stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0664u) << "the umask does not narrow the mode";
    unlink(victim.c_str());
}

TEST_F(CalibrationFiles, AFullFileSystemKeepsTheOldFilesWhole)
{
    ASSERT_EQ(mount("tmpfs", nuvra::kCalibrationDir, "tmpfs", 0, "size=16k,mode=0775"), 0) << std::strerror(errno);
    const std::string whole = "/etc/halvane/calibration/calibrate-001a00012345.data";
    const std::string grid = "/etc/halvane/calibration/calibratev2-001a00012345.data";
    // The unnamed stream closes at the end of the statement, so the old record has its space
    // before the filler takes the rest.
    std::ofstream(whole) << "old record";
    std::ofstream(grid) << "old grid";
    // Fill what is left.
    {
        // The inner scope closes the filler and flushes its buffer before the save is tried. The
        // loop offers 64 KiB to a 16 KiB file system and stops once the stream fails.
        std::ofstream filler("/etc/halvane/calibration/filler", std::ios::binary);
        const std::string block(1024, 'x');
        for (int i = 0; i < 64 && filler; ++i)
            filler << block;
    }
    std::vector<_calibration_quad_region> cells(25);
    std::memset(cells.data(), 0, cells.size() * sizeof cells[0]);
    // This grid needs 7 + 25 * 184 = 4607 bytes, and the returned text is the reason that the
    // message below must quote.
    const QString gridError = SaveCalibrationEx(5, 5, cells.data());
    EXPECT_FALSE(gridError.isEmpty());
    // The folder is there and writable: the user is told the system's reason.
    EXPECT_EQ(calibfiles::saveFailureText(gridError).toStdString(),
              "The calibration could not be saved in the folder /etc/halvane/calibration (" + gridError.toStdString() +
                  "). It is in use until the device service restarts.");
    // The whole-screen file does not fit either once the filler grows over it.
    std::vector<char> big(200000, 'r');
    // 200000 bytes exceed the whole 16 KiB file system, so this write cannot fit whatever the
    // filler left free.
    const QString wholeError = calibfiles::replaceFile(QString::fromStdString(whole), QByteArray(big.data(), int(big.size())));
    EXPECT_FALSE(wholeError.isEmpty());
    EXPECT_EQ(contents(whole), "old record");
    EXPECT_EQ(contents(grid), "old grid");
    const std::vector<std::string> left = entries(nuvra::kCalibrationDir);
    // The three are the old record, the old grid and the filler.
    EXPECT_EQ(left.size(), 3u) << "no temporary file is left";
}
