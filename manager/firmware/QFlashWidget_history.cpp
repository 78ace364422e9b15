// QFlashWidget: the update history, a text file of HTML fragments.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextEdit>
#include <QVector>

#include "QFlashWidget.h"

namespace {

// Keeps the history as appended entries of two text lines each and shows the latest of them,
// newest first. Writer and reader both ask getHistoryPath for the file at each call. The
// one-argument addToHistory adds the device's version to the text, the other takes both parts from
// its caller.
const char kSharedHistory[] = "/var/lib/halvane/fwhistory/history";
constexpr int kShownLines = 40;

} // namespace

// The shared file is used only where it already exists; otherwise the entries go to a file in the
// user's home, which the first append creates.
QString getHistoryPath()
{
    const QString shared = QString::fromLatin1(kSharedHistory);
    if (QFile::exists(shared))
        return shared;
    return QDir::homePath() + QStringLiteral("/fwhistory.txt");
}

void QFlashWidget::addToHistory(const QString& text, const QString& second)
{
    QFile file(getHistoryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    if (!(file.permissions() & QFileDevice::WriteGroup))
        file.setPermissions(file.permissions() | QFileDevice::WriteGroup);
    // One arg call fills all three places at once, so a %1 inside the text is not replaced again.
    const QString entry = QStringLiteral("%1%2<br>\n<u>%3</u><br>\n")
                              .arg(text, second, QDateTime::currentDateTime().toString(Qt::TextDate));
    // One write call per entry: appends of several dialogs do not interleave.
    file.write(entry.toUtf8());
    file.close();
}

void QFlashWidget::addToHistory(const QString& text)
{
    addToHistory(text, historyDeviceVersion());
}

QString QFlashWidget::historyDeviceVersion() const
{
    if (isQBTouch || isQB3_5xx || isSennic || isCorvel)
        return NuvraBoardInfo::getVersion(deviceText());
    const unsigned int v = deviceInfo.versionNumber;
    switch (v) {
    case 6:
        return tr("2.4 GHz NuvraVote");
    case 7:
        return tr("2.4 GHz NuvraSlate");
    case 8:
        return tr("NuvraBoard V3");
    case 9:
        return tr("NuvraExpression");
    case 11:
        return tr("NuvraRemote");
    case 12:
        return tr("NuvraExpression 2");
    case 14:
        return tr("2.4 GHz NuvraSlate 60");
    default:
        // Version 508, revision 3 and no letter give "5.08 Build 3: "; the padding keeps the zero.
        return tr("%1%2.%3 Build %4: ")
            .arg(deviceInfo.versionLetter ? QString(QLatin1Char(deviceInfo.versionLetter)) : QString())
            .arg(v / 100)
            .arg(v % 100, 2, 10, QLatin1Char('0'))
            .arg(deviceInfo.revisionNumber);
    }
}

void QFlashWidget::displayHistory()
{
    QFile file(getHistoryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        historyView->setHtml(tr("<b>No Recent Upgrades.</b>"));
        return;
    }
    // Positions after each line; the last 40 lines are read again from the
    // one that follows the 41st from the end.
    QVector<qint64> ends;
    while (!file.atEnd()) {
        file.readLine();
        ends.append(file.pos());
    }
    const int count = ends.size();
    // With 41 lines this seeks to ends.at(0), just past the first, and 40 remain, which is 20
    // entries. Prepending then turns the order round, so a date stands above its text.
    file.seek(count > kShownLines ? ends.at(count - kShownLines - 1) : 0);
    QByteArray shown;
    while (!file.atEnd())
        shown.prepend(file.readLine());
    historyView->setHtml(tr("<b>Recent Upgrades.</b><br>") + QString::fromUtf8(shown));
}
