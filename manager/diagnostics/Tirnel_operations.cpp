// Board operations of the window: status files, trace, camera and VCD
// streams, calibration launches and the visible laser.
#include "Tirnel.h"
#include "FittedMessageBox.h"

#include "CorvelServices.h"
#include "QtSingleApplication.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHostInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A frame holds 752 by 480 samples of two bytes each, so cameraFrameToImage needs at least 721920
// bytes. It ignores anything beyond that.
constexpr int kFrameWidth = 752;
constexpr int kFrameHeight = 480;
// One second serves three waits: the length of the emergency trace, the pause between the visible
// start and the camera stream, and the pause between the end of that stream and the visible end.
constexpr int kTraceDelayMs = 1000;

const QString kTraceCommand = QStringLiteral("BUILTIN getTrace TraceMask=60");
const QString kCameraCommand = QStringLiteral("BUILTIN getTrace TraceMask=1 ImageFormat=2");
const QString kVcdCommand = QStringLiteral("BUILTIN getTrace TraceMask=2");

unsigned vcdChunks = 0;   // chunk files written since the last capture base

}  // namespace

unsigned Tirnel::vcdChunkCounter()
{
    return vcdChunks;
}

void Tirnel::saveStatusFiles()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Save Status Files In...", "Place to store log files"), QDir::homePath(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;   // cancelled: nothing asked of the board, nothing written
    // The error log is requested only after the status report was saved, so a failed command or an
    // unwritable folder costs the user one failed attempt, not two.
    if (saveSSRFile(folder))
        saveErrorLog(folder);
}

bool Tirnel::saveSSRFile(const QString& folder)
{
    return saveTextFile(folder, QStringLiteral("ssr.xml"), QStringLiteral("cat /usr/lbo/status/ssr.xml"));
}

bool Tirnel::saveErrorLog(const QString& folder)
{
    return saveTextFile(folder, QStringLiteral("errorlog.txt"), QStringLiteral("cat /usr/lbo/log/errorLog"));
}

bool Tirnel::saveUserConfig(const QString& folder)
{
    return saveTextFile(folder, QStringLiteral("UserConfig.xml"), QStringLiteral("cat /usr/lbo/user/UserConfig.xml"));
}

bool Tirnel::saveFactoryConfig(const QString& folder)
{
    return saveTextFile(folder, QStringLiteral("FactoryConfig.xml"),
                        QStringLiteral("cat /usr/lbo/factory/FactoryConfig.xml"));
}

// The reply is fetched before the file is opened, so a failed command leaves an earlier file of
// that name untouched. That failure shows only in the return value, while a file that cannot be
// created also brings up a message box.
bool Tirnel::saveTextFile(const QString& folder, const QString& fileName, const QString& command)
{
    if (folder.isEmpty())
        return false;
    QString reply;
    if (services_->executeDiagCommand(command, reply) != CorvelServices::DIAG_COMPLETE)
        return false;
    QFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::critical(this, tr("Error", "Error title"),
                              tr("Unable to create a file in the selected folder, please try a different location.",
                                 "Error message to user if file cannot be saved in directory they have chosen"),
                              QMessageBox::Ok);
        return false;
    }
    // One byte per reply character: the board's bytes as they came.
    file.write(reply.toLatin1());
    file.close();
    return true;
}

void Tirnel::writeToTraceLog(QString)
{
}

void Tirnel::starttrace()
{
    writeToTraceLog(QStringLiteral("<p class=\"loginfo\">Starting Log...</p>"));
    streamRunning_ = true;
    pageStream_ = true;
    services_->startContinuousDiagCommand(kTraceCommand);
}

void Tirnel::stoptrace()
{
    writeToTraceLog(QStringLiteral("<p class=\"loginfo\">Stopping Log...</p>"));
    streamRunning_ = false;
    services_->stopContinuousDiagCommand();
}

// Starts a trace that completeEmergencyStopTrace ends one second later. statusFragment asks for
// this follow-up when the report cannot be parsed. The timer is bound to this object, so it does
// not fire once the window is destroyed.
void Tirnel::emergencyStopTrace()
{
    qDebug() << "[Tirnel] emergencyStopTrace";
    streamRunning_ = true;
    pageStream_ = true;
    services_->startContinuousDiagCommand(kTraceCommand);
    QTimer::singleShot(kTraceDelayMs, this, &Tirnel::completeEmergencyStopTrace);
}

void Tirnel::completeEmergencyStopTrace()
{
    qDebug() << "[Tirnel] completeEmergencyStopTrace";
    services_->stopContinuousDiagCommand();
    streamRunning_ = false;
    emit navTo(QStringLiteral("systemtools"));
}

// In the visible case the camera stream starts one second after cameraVisibleStart, otherwise at
// once. streamRunning_ is already true during that second.
void Tirnel::startcamera(bool visible)
{
    qDebug() << "[Tirnel] Start Camera";
    streamRunning_ = true;
    pageStream_ = false;
    if (visible) {
        // Remembered because stopcamera gets no argument and must know whether a cameraVisibleEnd
        // is still owed.
        visibleCamera_ = true;
        services_->cameraVisibleStart();
        QTimer::singleShot(kTraceDelayMs, this, &Tirnel::triggerCameraStart);
    } else {
        triggerCameraStart();
    }
}

void Tirnel::triggerCameraStart()
{
    services_->stopDiagTimer();
    services_->startContinuousDiagCommand(kCameraCommand);
}

// The stream ends first and, after a visible start, cameraVisibleEnd follows one second later. In
// that case streamRunning_ stays true until triggerCameraStop has run.
void Tirnel::stopcamera()
{
    qDebug() << "[Tirnel] Stop Camera";
    services_->stopContinuousDiagCommand();
    if (visibleCamera_) {
        visibleCamera_ = false;
        QTimer::singleShot(kTraceDelayMs, this, &Tirnel::triggerCameraStop);
    } else {
        streamRunning_ = false;
    }
}

void Tirnel::triggerCameraStop()
{
    services_->cameraVisibleEnd();
    streamRunning_ = false;
}

QImage Tirnel::cameraFrameToImage(const QByteArray& img)
{
    constexpr int samples = kFrameWidth * kFrameHeight;
    if (img.size() < 2 * samples) {
        qDebug() << "Tirnel::RefreshCamera: img byte array shorter than expected";
        return QImage();
    }
    QImage picture(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
    const auto* bytes = reinterpret_cast<const unsigned char*>(img.constData());
    for (int y = 0; y < kFrameHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < kFrameWidth; ++x) {
            const int i = y * kFrameWidth + x;
            // Each sample is stored low byte first, and its bits 2 to 9 become the grey level.
            // Bytes 88 and 2 give 88 + 512 = 600, and 600 / 4 = 150. Higher bits are dropped, so
            // 1024 gives 0.
            const unsigned sample = bytes[2 * i] + 256u * bytes[2 * i + 1];
            const int v = (sample >> 2) & 0xFF;
            line[x] = qRgb(v, v, v);
        }
    }
    return picture;
}

void Tirnel::refreshCamera(QByteArray img)
{
    const QImage picture = cameraFrameToImage(img);
    if (picture.isNull())
        return;
    const bool converted = cameraPicture_.convertFromImage(picture);
    qDebug() << "Camera image produced:" << cameraPicture_.size();
    if (converted) {
        qDebug() << "Conversion OK";
        // The signal carries the address of this window's own picture, which the next frame
        // overwrites, so a receiver that wants to keep a frame must copy it.
        emit newCameraPicture(&cameraPicture_);
    }
}

void Tirnel::startVCDCapture()
{
    streamRunning_ = true;
    pageStream_ = false;
    // An empty base name makes vcdDataRxd choose a new one and restart the chunk numbers when the
    // first data arrives.
    captureBase_.clear();
    services_->stopDiagTimer();
    services_->startContinuousDiagCommand(kVcdCommand);
}

void Tirnel::stopVCDCapture()
{
    streamRunning_ = false;
    services_->stopContinuousDiagCommand();
}

QString Tirnel::captureFolder()
{
    const QString runtime = QtSingleApplication::runtimeDirectory();
    if (runtime.isEmpty())
        return QString();
    const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/tirnel"));
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test, whereas stat
    // would have followed it.
    struct stat info;
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        qWarning() << "Tirnel: capture folder" << path << "is not a folder of this user";
        return QString();
    }
    // A folder that already existed may have another mode, for example 0755, and is set to 0700
    // here.
    if ((info.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0)
        return QString();
    return QFile::decodeName(path) + QLatin1Char('/');
}

bool Tirnel::writeFileNoFollow(const QString& path, const QByteArray& bytes)
{
    // O_NOFOLLOW covers only the last part of the path; for captures, the folder before it is
    // checked by captureFolder. The mode 0600 applies only when the file is newly created.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    qint64 done = 0;
    // write may take fewer bytes than offered, so the loop goes on from the count reached. An
    // interrupted call is repeated; any other failure ends the loop, leaves the partial file in
    // place and makes the result false.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    return done == bytes.size();
}

// The first chunk of a capture fixes the base name and writes a small base file; the chunks then
// go to files ending in -0.vcd, -1.vcd and so on. Without a folder the base name stays empty, so
// the next chunk tries again.
void Tirnel::vcdDataRxd(QByteArray data)
{
    if (captureBase_.isEmpty()) {
        const QString folder = captureFolder();
        if (folder.isEmpty()) {
            qWarning() << "Tirnel: no capture folder, VCD data dropped";
            return;
        }
        captureBase_ = folder + QStringLiteral("wave_") + QHostInfo::localHostName() + QLatin1Char('_')
                       + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hhmm"));
        vcdChunks = 0;
        writeFileNoFollow(captureBase_ + QStringLiteral(".vcd"), QByteArrayLiteral("base file"));
    }
    writeFileNoFollow(captureBase_ + QLatin1Char('-') + QString::number(vcdChunks) + QStringLiteral(".vcd"), data);
    ++vcdChunks;
}

// The window is hidden while calibrate runs and comes back when the call returns, whatever its
// outcome.
void Tirnel::launchCalibration(int code)
{
    if (!services_)
        return;
    hide();
    services_->calibrate(code);
    show();
}

void Tirnel::installationCalibration()
{
    qDebug() << "installation calibration called";
    launchCalibration(6);
}

void Tirnel::setupCalibration()
{
    qDebug() << "setup calibration called";
    launchCalibration(2);
}

void Tirnel::userCalibration()
{
    qDebug() << "user calibration called";
    launchCalibration(1);
}

void Tirnel::lightsheetCalibration()
{
    launchCalibration(3);
}

void Tirnel::penAccuracyCalibration()
{
    launchCalibration(4);
}

void Tirnel::fingerAccuracyCalibration()
{
    launchCalibration(5);
}

void Tirnel::userinstallCalibration()
{
    launchCalibration(1);
}

void Tirnel::toggleVisLaser()
{
    qDebug() << "Toggle Visible Laser";
    if (!services_)
        return;
    // The button shows the laser's state only once the board has taken the change.
    if (!services_->setVisibleLaser(!laserOn_)) {
        nuvra::showFittedBox(this, QMessageBox::Warning, tr("System Tools"),
                             tr("The visible laser could not be switched: the board did not answer. Check that the "
                                "board is connected, then try again."));
        return;
    }
    // The flag changes before the reload, so the page that loads next can be built from the new
    // state.
    laserOn_ = !laserOn_;
    pageView_->reload();
}
