/*
 * Scans the process table at construction and on each timer tick, joins the names found into one
 * text and stores in running_ whether the searched word is in it. isScrivoRunning reads only that
 * stored result, under lock_. The period and the table's folder are shared by all instances: the
 * period is atomic, the folder has a lock of its own.
 */
#include "NuvraSystemClientHelper.h"

#include "TsanHandoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>

namespace {

std::atomic<int> checkPeriodMs{1000};
std::mutex procRootLock;
QString procRootPath = QStringLiteral("/proc");   // under procRootLock

QByteArray readSmall(const QString& path)
{
    QFile f(path);
    // A process may end between the listing and this read; its names then come out empty.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(4096);
}

}  // namespace

NuvraSystemClientHelper::NuvraSystemClientHelper(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    checkScrivoRunning();
    connect(timer_, &QTimer::timeout, this, &NuvraSystemClientHelper::checkScrivoRunning);
}

// On the watcher's thread as it finishes, after the client's last call.
NuvraSystemClientHelper::~NuvraSystemClientHelper()
{
    nuvra::handOffAcquire(this);
}

void NuvraSystemClientHelper::startChecking()
{
    // The period is read here once, so a later setPeriodMs takes effect at the next startChecking.
    timer_->start(checkPeriodMs);
}

void NuvraSystemClientHelper::setPeriodMs(int ms)
{
    checkPeriodMs = ms;
}

int NuvraSystemClientHelper::periodMs()
{
    return checkPeriodMs;
}

void NuvraSystemClientHelper::setProcRoot(const QString& root)
{
    std::lock_guard<std::mutex> locker(procRootLock);
    procRootPath = root;
}

QString NuvraSystemClientHelper::processNames(const QString& procRoot)
{
    QString names;
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toUInt(&numeric);
        // Drops entries such as "self", which are not process ids.
        if (!numeric)
            continue;
        const QString dir = procRoot + '/' + pid;
        // comm holds 15 characters; argv[0] holds the whole name.
        names += QString::fromLocal8Bit(readSmall(dir + "/comm")).trimmed() + '\n';
        const QByteArray cmdline = readSmall(dir + "/cmdline");
        // "/opt/a/scrivo", NUL, "-x" gives "/opt/a/scrivo" and then "scrivo". Without a NUL all
        // bytes read count.
        const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0'));
        if (!argv0.isEmpty())
            names += QFileInfo(QString::fromLocal8Bit(argv0)).fileName() + '\n';
    }
    return names;
}

bool NuvraSystemClientHelper::namesHoldScrivo(const QString& names)
{
    // The line break after each name keeps "scri" and "vo" of two processes from matching
    // together.
    return names.contains(QLatin1String("scrivo"), Qt::CaseInsensitive);
}

void NuvraSystemClientHelper::checkScrivoRunning()
{
    QString root;
    {
        // The folder is copied first, so setProcRoot need not wait for a scan.
        std::lock_guard<std::mutex> rootLocker(procRootLock);
        root = procRootPath;
    }
    // Held through the scan, so a caller of isScrivoRunning meanwhile waits and gets the new
    // result.
    std::lock_guard<std::mutex> locker(lock_);
    running_ = namesHoldScrivo(processNames(root));
}

bool NuvraSystemClientHelper::isScrivoRunning()
{
    std::lock_guard<std::mutex> locker(lock_);
    return running_;
}
