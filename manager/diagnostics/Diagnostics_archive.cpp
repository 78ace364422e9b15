// What a capture writes itself: info.txt, the merged VCD trace, and the
// zip archive of the capture folder.
#include "Diagnostics.h"

#include "VcdHeader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProgressBar>
#include <QSysInfo>
#include <QTextStream>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <zlib.h>

#include <algorithm>
#include <set>

namespace {

// The suite's own version, the one the control panel shows.
const char kProgramVersion[] = NUVRA_VERSION;

}  // namespace

QString Diagnostics::systemDescription()
{
    // PRETTY_NAME of /etc/os-release and the kernel's release.
    return QStringLiteral("%1, %2 kernel %3")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

// The file name is appended to dir as it stands, so dir must end with a slash: "/tmp/a/" gives
// "/tmp/a/info.txt", but "/tmp/a" would give "/tmp/ainfo.txt".
bool Diagnostics::writeInfoTxtFile(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    QFile file(dir + QStringLiteral("info.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << QStringLiteral("NuvraManager - Version %1.").arg(QLatin1String(kProgramVersion)) << '\n'
        << QHostInfo::localHostName() << '\n'
        << systemDescription() << '\n'
        << "NuvraManager Word Size: " << QSysInfo::WordSize << '\n';
    // Flushed while the file is still open, so that text left in the stream's buffer reaches the
    // file and a failed write shows in the two states checked below.
    out.flush();
    file.close();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

// Works in two passes: the first collects the variable declarations, the second puts the value
// changes of the numbered chunks behind one common header. Here too dir must end with a slash.
bool Diagnostics::combineVCDFiles(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    // Newest first, equal times by name.
    QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.vcd")}, QDir::Files, QDir::Name);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    if (files.isEmpty())
        return true;   // the board sent no trace: nothing to merge
    progressBar->setMaximum(files.size());
    QCoreApplication::processEvents();

    // The shortest name becomes the target. With trace.vcd, trace-0.vcd and trace-1.vcd that is
    // trace.vcd, 9 characters against 11. Among equally short names the newest stays, because the
    // comparison is strict.
    QFileInfo merged = files.first();
    for (const QFileInfo& f : files)
        if (f.fileName().size() < merged.fileName().size())
            merged = f;

    std::set<std::string> variables;
    for (const QFileInfo& f : files) {
        QFile in(f.filePath());
        if (!in.open(QIODevice::ReadOnly))
            continue;
        while (!in.atEnd()) {
            const QByteArray line = in.readLine();
            // The whole line is the key, so a declaration repeated in several files enters the
            // header once; the set also puts the lines in sorted order.
            if (line.startsWith("$var"))
                variables.insert(line.toStdString());
        }
    }

    // Opening truncates a file that the pass above still had to read, so this must come after the
    // declarations are collected.
    QFile out(dir + merged.fileName());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "[Diagnostics] cannot write the merged trace" << out.fileName();
        return false;
    }
    VcdHeader header;
    header.version = "VCD generator V1.0.";
    header.comment = "VCD generator by Halvane";
    header.timescale = "1000 ps";
    header.scope = "logic";
    header.variables.assign(variables.begin(), variables.end());
    bool ok = out.write(QByteArray::fromStdString(vcdHeaderText(header))) >= 0;

    const QString base = merged.completeBaseName();
    // Chunks are taken by number, not in the order of the list. Three files as in trace.vcd,
    // trace-0.vcd and trace-1.vcd give n = 0, 1 and 2; trace-2.vcd does not open and is passed
    // over.
    for (int n = 0; n < files.size(); ++n) {
        QFile chunk(dir + base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".vcd"));
        if (!chunk.open(QIODevice::ReadOnly))
            continue;
        bool copying = false;
        while (!chunk.atEnd()) {
            QByteArray line = chunk.readLine();
            // A line starting with '#' is a VCD time stamp. The first one ends the chunk's own
            // header, and from there on each line is copied, time stamp or not.
            copying = copying || line.startsWith('#');
            if (!copying)
                continue;
            // Without this, a chunk that ends in mid-line would run into the first time stamp of
            // the next one.
            if (!line.endsWith('\n'))
                line += '\n';
            ok = out.write(line) == line.size() && ok;
        }
        chunk.close();
        chunk.remove();
        updateProgressBar(n);
    }
    out.close();
    return ok && out.error() == QFileDevice::NoError;
}

bool Diagnostics::tempToZip(const QString& zipName, const QString& dir)
{
    if (dir.isEmpty())
        return false;
    // A new archive: an earlier file of this name was removed before.
    QuaZip zip(zipName);
    if (!zip.open(QuaZip::mdCreate)) {
        qWarning() << "[Diagnostics] cannot create" << zipName << zip.getZipError();
        return false;
    }
    bool ok = true;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Members are named relative to dir, which keeps the subfolders but not the path above
        // them: /tmp/a/b/c.txt under /tmp/a becomes b/c.txt.
        const QString member = QDir(dir).relativeFilePath(path);
        QFile source(path);
        QuaZipFile target(&zip);
        if (!source.open(QIODevice::ReadOnly)
            || !target.open(QIODevice::WriteOnly, QuaZipNewInfo(member, path), nullptr, 0, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION)) {
            qWarning() << "[Diagnostics] cannot archive" << path;
            ok = false;
            break;
        }
        const QByteArray bytes = source.readAll();
        // An empty file passes with 0 == 0, so the read error is checked as well to tell it from a
        // file that could not be read.
        ok = target.write(bytes) == bytes.size() && source.error() == QFileDevice::NoError;
        source.close();
        target.close();
        // Closing the member finishes its compressed data, so its error code counts only after
        // close().
        ok = ok && target.getZipError() == ZIP_OK;
        if (!ok)
            break;
    }
    // close() writes the archive's central directory. The result is therefore settled after it,
    // and a failure here also removes the file.
    zip.close();
    ok = ok && zip.getZipError() == ZIP_OK;
    if (!ok) {
        qWarning() << "[Diagnostics] the archive" << zipName << "could not be written";
        QFile::remove(zipName);
    }
    return ok;
}
