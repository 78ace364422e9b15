/*
 * Gathers classroom servers from several sources at once and merges them into one list.
 * startDiscovery creates and starts the threads; on_threadFinished, queued to this object's own
 * thread, deletes them one by one as they end, reports progress and emits done after the last.
 * Directory answers go into found_ and list file entries into files_, both through addAddress,
 * which drops duplicates and numbers repeated names; getAddressList joins the two on request. The
 * mutex is recursive because these methods call addAddress with it already held.
 */
#include "server_discovery.h"

#include "BroadcastDiscoveryThread.h"
#include "FileDiscoveryThread.h"
#include "NetworkHelper.h"
#include "QNuvraLog.h"
#include "TsanThreadEnd.h"
#include "ZentorDiscoveryThread.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace {

constexpr int kDefaultTimeout = 3000;

QString lineText(const QByteArray& line)
{
    // Text after a NUL byte is dropped: "Lab\0xyz" gives "Lab".
    const int nul = line.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? line : line.left(nul));
}

QList<QByteArray> textLines(QByteArray data)
{
    // A CR LF pair becomes two line feeds and so yields an extra empty line. That does no harm, as
    // an empty line matches none of the patterns used on the result.
    data.replace('\r', '\n');
    return data.split('\n');
}

} // namespace

QString getServerListPath()
{
    // Serves only to learn the folder of the system-wide ini file; no setting is read or written
    // here.
    QSettings settings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Halvane"),
                       QStringLiteral("classroomserver"));
    const QString folder = QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/classroomserver");
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    return folder + QStringLiteral("/servers.list");
}

server_discovery::server_discovery(QObject* parent) : QObject(parent) {}

server_discovery::~server_discovery()
{
    // Not destroyed during a run; a thread still here has been waited for.
    for (DiscoveryThread* thread : qAsConst(threads_)) {
        // Null slots belong to threads that on_threadFinished has already deleted.
        if (thread) {
            // Destroying a QThread that still runs ends the program, so wait for it first.
            thread->wait();
            nuvra::handOffAcquire(thread);
            delete thread;
        }
    }
}

bool server_discovery::startDiscovery(int timeout)
{
    if (running_)
        return false;
    cancelled_ = false;
    // Held until all threads are started, so a fast one that calls addAddress waits until the
    // lists are cleared and threads_ is complete.
    std::lock_guard<std::recursive_mutex> locker(lock_);
    running_ = true;
    // files_ is left alone here; loadFromFile() empties it itself.
    found_.clear();
    threads_.clear();
    const int t = timeout == 0 ? kDefaultTimeout : timeout;
    threads_ << new ZentorDiscoveryThread(this, t) << new BroadcastDiscoveryThread(this, t)
             << new FileDiscoveryThread(this, t);
    for (DiscoveryThread* thread : qAsConst(threads_)) {
        // Connected before start, so that an early finish is not missed. The queued connection
        // needs an event loop in this object's thread and keeps a thread from being deleted within
        // its own signal.
        connect(thread, &QThread::finished, this, &server_discovery::on_threadFinished, Qt::QueuedConnection);
        nuvra::handOffAtFinish(thread);
        thread->start(QThread::InheritPriority);
    }
    return true;
}

void server_discovery::on_threadFinished()
{
    std::lock_guard<std::recursive_mutex> locker(lock_);
    for (;;) {
        // Takes whichever thread has finished, not necessarily the one that sent the signal. Each
        // call removes one, so the count still comes out right.
        const auto it = std::find_if(threads_.begin(), threads_.end(),
                                     [](DiscoveryThread* t) { return t && t->isFinished(); });
        if (it != threads_.end()) {
            DiscoveryThread* thread = *it;
            threads_.erase(it);
            // The null keeps the list at its full length, so nulls count the finished threads:
            // with B done, [A, B, C] becomes [A, C, null].
            threads_.append(nullptr);
            thread->wait();
            nuvra::handOffAcquire(thread);
            delete thread;
            break;
        }
        // Without this check a call that finds only empty slots would loop forever.
        if (std::none_of(threads_.cbegin(), threads_.cend(), [](DiscoveryThread* t) { return t != nullptr; }))
            return;   // nothing left to count
        // The notifying thread is about to report itself finished.
        QThread::msleep(1);
    }
    const int total = threads_.size();
    const int finished = int(std::count(threads_.cbegin(), threads_.cend(), nullptr));
    // With three threads the integer division gives 33, 66 and 100.
    if (total > 0)
        emit progress(finished * 100 / total);
    if (finished == total) {
        qDebug() << "---------- All thread finished";
        // Cleared before done is emitted, so that a slot connected directly can start the next
        // run; the recursive mutex lets that nested call lock again.
        running_ = false;
        emit done();
    }
}

// Appends one entry per address of the record, so a record without addresses adds nothing. The
// duplicate check compares the record as given, before it is split up.
void server_discovery::addAddress(const _addressdata& record, QList<_addressdata>* list)
{
    std::lock_guard<std::recursive_mutex> locker(lock_);
    qDebug() << "Adding" << record.name << record.hostInfo.hostName() << record.hostInfo.addresses();
    if (list->contains(record)) {
        qDebug() << "Already got this address" << record.name << record.hostInfo.hostName();
        return;
    }
    _addressdata copy = record;
    int counter = 1;
    const QList<QHostAddress> addresses = record.hostInfo.addresses();
    for (const QHostAddress& address : addresses) {
        copy.hostInfo.setAddresses({address});
        // The counter carries over from address to address. "Lab" with three addresses, put into
        // an empty list, becomes "Lab", "Lab#2" and "Lab#3".
        counter += int(std::count_if(list->cbegin(), list->cend(),
                                     [&](const _addressdata& r) { return r.name == copy.name; }));
        if (counter > 1)
            copy.name = record.name + QLatin1Char('#') + QString::number(counter);
        list->append(copy);
        if (log_)
            log_->log(QStringLiteral("Discovery: adding %1, type %2\n").arg(copy.name).arg(copy.type),
                      CLog::LOG_LEVEL_NORMAL);
    }
}

void server_discovery::processDirectoryData(QByteArray& data, const QHostInfo& host)
{
    // The first number is matched but not used: "Lab:1:3000:3001" gives the name "Lab" and the
    // ports 3000 and 3001. The name may be empty here, unlike in servers.list.
    static const QRegularExpression pattern(QStringLiteral("(.*):\\d+:(\\d+):(\\d+)"));
    const QList<QByteArray> lines = textLines(data);
    for (const QByteArray& line : lines) {
        // Cancelling stops between lines; records already added stay in the list.
        if (cancelled_)
            break;
        const QRegularExpressionMatch m = pattern.match(lineText(line));
        if (!m.hasMatch())
            continue;
        addAddress(_addressdata(m.captured(1), host, m.captured(2).toInt(), m.captured(3).toInt(),
                                _addressdata::TypeBroadcast),
                   &found_);
    }
}

void server_discovery::getAddressList(QList<_addressdata>& out)
{
    // Locked as a whole: a coordinator used without its threads may be read
    // while another caller merges.
    std::lock_guard<std::recursive_mutex> locker(lock_);
    // Found servers come first, so they keep their plain names and a file entry of the same name
    // gets a number. Only the copy is changed, so repeated calls do not number twice.
    out = found_;
    for (const _addressdata& record : qAsConst(files_))
        addAddress(record, &out);
}

void server_discovery::loadFromFile()
{
    {
        // Locked for the clearing alone; addAddress takes the lock again for each record, so other
        // callers are not held up while files are read.
        std::lock_guard<std::recursive_mutex> locker(lock_);
        files_.clear();
    }
    loadServerList();
    loadFromFile(QSettings::SystemScope, QStringLiteral("ClassroomServerList"));
    loadFromFile(QSettings::UserScope, QStringLiteral("PersonalClassroomServerList"));
}

void server_discovery::loadServerList()
{
    const QString path = getServerListPath();
    QList<QHostAddress> local;
    NetworkHelper::GetAddressListForHost(local);
    // Without an address of this computer, addAddress would append nothing anyway.
    if (local.isEmpty())
        return;
    QHostInfo host;
    const QString localName = QHostInfo::localHostName();
    // Keeps the part before the first dot: "pc1.school.example" becomes "pc1".
    host.setHostName(localName.section(QLatin1Char('.'), 0, 0));
    host.setAddresses(local);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The entries name no host, so each gets this computer's name and addresses. The second field
    // is skipped; the third and fourth are passed on as the ports.
    static const QRegularExpression pattern(QStringLiteral("(.+):(\\d+):(\\d+):(\\d+)"));
    const QList<QByteArray> lines = textLines(file.readAll());
    for (const QByteArray& line : lines) {
        if (cancelled_)
            break;
        const QString text = lineText(line);
        if (text.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch m = pattern.match(text);
        if (!m.hasMatch())
            continue;
        addAddress(_addressdata(m.captured(1), host, m.captured(3).toInt(), m.captured(4).toInt(),
                                _addressdata::TypeLocalList),
                   &files_);
    }
}

void server_discovery::loadFromFile(QSettings::Scope scope, const QString& name)
{
    int type = _addressdata::TypeNone;
    type = scope == QSettings::UserScope ? _addressdata::TypePersonalList : _addressdata::TypeSystemList;
    QSettings settings(QSettings::IniFormat, scope, QStringLiteral("Halvane"), name);
    qDebug() << "Reading NuvraExpression Desktop server list" << settings.fileName();
    // The group name is capitalised in the personal list but not in the system list.
    settings.beginGroup(scope == QSettings::UserScope ? QStringLiteral("Addresses") : QStringLiteral("addresses"));
    static const QRegularExpression pattern(QString::fromLatin1(kServerDescriptorPattern));
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        if (cancelled_)
            break;
        // Only the values count, each a whole server descriptor; the key names are ignored.
        const QRegularExpressionMatch m = pattern.match(settings.value(key).toString());
        if (!m.hasMatch())
            continue;
        addAddress(_addressdata(m.captured(1), _addressdata::hostInfoFor(m.captured(2), m.captured(3)), m.captured(4).toInt(),
                                m.captured(5).toInt(), type),
                   &files_);
    }
}
