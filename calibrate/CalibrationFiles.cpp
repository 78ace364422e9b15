/*
 * Writes calibration data to files named by the serial number in s_devInfo and words the failures
 * for the user. Both save functions build a path, pass their bytes to replaceFile, then log and
 * return its error, where an empty text means success. replaceFile fills a temporary file and
 * renames it, so the final path holds either the old content or the new. saveFailureText takes
 * such an error and examines the folder itself to choose its advice.
 */
#include "CalibrationFiles.h"

#include "CalibrationProgram.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace calibfiles {

namespace {

// The format must take two unsigned integers, high part first. Only the low 16 bits of the high
// part are used, so 0x12345 is formatted as 0x2345.
QString formatted(const char* format, uint32_t high, uint32_t low)
{
    char path[128];
    std::snprintf(path, sizeof path, format, high & 0xFFFF, low);
    return QString::fromLatin1(path);
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

QString gridPath(uint32_t serialHigh, uint32_t serialLow)
{
    return formatted(nuvra::kGridCalibrationFormat, serialHigh, serialLow);
}

QString wholeScreenPath(uint32_t serialHigh, uint32_t serialLow)
{
    return formatted(nuvra::kCalibrationFormat, serialHigh, serialLow);
}

// The cells follow the 7 header bytes exactly as they lie in memory, so the layout of the struct
// is the file format. The caller must supply columns * rows cells: 3 by 2 reads six of them.
QByteArray gridFile(unsigned char columns, unsigned char rows, const _calibration_quad_region* cells)
{
    QByteArray bytes("QUADS", 5);
    bytes.append(char(columns));
    bytes.append(char(rows));
    bytes.append(reinterpret_cast<const char*>(cells), int(columns) * rows * int(sizeof(_calibration_quad_region)));
    return bytes;
}

QString replaceFile(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    static std::mt19937_64 random(std::random_device{}());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // The temporary file shares the target's folder because rename cannot move a file across
        // file systems.
        temporary = (info.absolutePath() + "/." + info.fileName() + "." + QString::number(random(), 16)).toLocal8Bit();
        // O_EXCL refuses a name already in use. Only that case draws another random name, up to 16
        // times; other errors end the save.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return systemError(errno);
    }
    if (fd < 0)
        return systemError(EEXIST);
    // Holds the first failure. Later steps are then skipped, except that the descriptor is still
    // closed and the temporary file removed.
    int error = 0;
    // The mode is set on the descriptor: the umask does not narrow it.
    if (::fchmod(fd, 0664) != 0)
        error = errno;
    // A write may take fewer bytes than asked: if 60 of 100 go out, the next call starts at offset
    // 60 with 40 left. Empty input skips the loop and gives an empty file.
    for (qsizetype done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so ENOSPC is reported in its place; going on could
        // loop forever.
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), path.toLocal8Bit().constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return {};
}

QString saveFailureText(const QString& error)
{
    // A free function has no tr of its own, so the texts are looked up in the translation context
    // of QCalibration.
    auto tr = [](const char* text) { return QCoreApplication::translate("QCalibration", text); };
    const QString folder = QString::fromLatin1(nuvra::kCalibrationDir);
    // Looked at again now: the error of the write alone does not say which
    // of the folder's problems it was.
    struct stat st;
    const int found = ::stat(nuvra::kCalibrationDir, &st) == 0 ? 0 : errno;
    QString text;
    // Something at that path that is not a folder counts as a missing folder.
    if (found == ENOENT || found == ENOTDIR || (found == 0 && !S_ISDIR(st.st_mode))) {
        text = tr("The calibration could not be saved: the folder %1 does not exist. The device service makes "
                  "it when it starts: restart the device service, or ask an administrator to run the set-up.")
                   .arg(folder);
    } else if (::access(nuvra::kCalibrationDir, W_OK | X_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        text = tr("The calibration could not be saved: you may not write in the folder %1. Only the members of "
                  "its group \"%2\" may: ask an administrator to add you to that group, or to run the set-up, "
                  "which gives the folder to that group.")
                   .arg(folder, QString::fromLatin1(nuvra::kSharedGroup));
    } else {
        // Other causes, such as a full disk, are reported with the system's own text.
        text = tr("The calibration could not be saved in the folder %1 (%2).").arg(folder, error);
    }
    return text + " " + tr("It is in use until the device service restarts.");
}

} // namespace calibfiles

QString SaveCalibrationEx(unsigned char columns, unsigned char rows, const _calibration_quad_region* cells)
{
    const QString path = calibfiles::gridPath(s_devInfo.serialHigh, s_devInfo.serialLow);
    const QString error = calibfiles::replaceFile(path, calibfiles::gridFile(columns, rows, cells));
    if (!error.isEmpty())
        calibLog("Error saving calibration: " + error + "\n");
    return error;
}

// A negative length is treated as zero bytes. If replaceFile fails, the function returns before it
// touches the grid file.
QString SaveCalibration(const void* data, int length)
{
    const QString path = calibfiles::wholeScreenPath(s_devInfo.serialHigh, s_devInfo.serialLow);
    const QString error =
        calibfiles::replaceFile(path, QByteArray(static_cast<const char*>(data), length < 0 ? 0 : length));
    if (!error.isEmpty()) {
        calibLog("Error saving calibration: " + error + "\n");
        return error;
    }
    // The grid file wins in the service: it goes only once the new record is in place.
    const QByteArray grid = calibfiles::gridPath(s_devInfo.serialHigh, s_devInfo.serialLow).toLocal8Bit();
    // A grid file that was never there is no error. Another failure here is returned although the
    // new whole-screen record is already in place.
    if (::unlink(grid.constData()) != 0 && errno != ENOENT) {
        const QString removeError = QString::fromLocal8Bit(std::strerror(errno));
        calibLog("Error saving calibration: " + removeError + "\n");
        return removeError;
    }
    return {};
}
