// The update history: where it is kept, what an entry holds and what the
// dialog shows of it.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "FlashTestSupport.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// Checks the update history from both ends: entries that addToHistory writes are read back from
// the file, and files the tests write are read back from the dialog's historyView. Two places can
// hold the history, a file in the home folder and a shared one, and getHistoryPath tells which is
// in use. Both files outlive a single test, so the fixture removes them before each one and every
// test then creates what it needs. The last test also mounts over the shared folder, which takes
// the right to mount.
const char kSharedFolder[] = "/var/lib/halvane/fwhistory";
const char kShared[] = "/var/lib/halvane/fwhistory/history";

class FlashHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearManagerSettings();
        // Both files have to go: a shared file left by an earlier test would take the entries
        // meant for the home file. The shared folder itself stays.
        QFile::remove(home());
        QFile::remove(QLatin1String(kShared));
    }
    static QString home() { return ManagerDesktop::instance().home() + QStringLiteral("/fwhistory.txt"); }
    // A missing file gives a marker instead of empty bytes, so it can't pass for an empty history.
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Blank lines are dropped, so indexes count text lines only; with a history present, index 0
    // is the heading.
    static QStringList shownLines(const QFlashWidget& dialog)
    {
        return dialog.historyView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(FlashHistory, ShownNewestFirstAtMostFortyLines)
{
    mgrwidget window;
    {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        EXPECT_EQ(dialog.historyView->toPlainText(), QStringLiteral("No Recent Upgrades."));
    }
    for (int total : {1, 40, 41, 1000}) {
        QByteArray text;
        for (int i = 1; i <= total; ++i)
            text += "line " + QByteArray::number(i) + "<br>\n";
        writeFile(home(), text);
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        const QStringList lines = shownLines(dialog);
        const int shown = std::min(total, 40);
        ASSERT_EQ(lines.size(), shown + 1) << total;
        EXPECT_EQ(lines.at(0), QStringLiteral("Recent Upgrades.")) << total;
        EXPECT_EQ(lines.at(1), QStringLiteral("line %1").arg(total)) << total;
        EXPECT_EQ(lines.last(), QStringLiteral("line %1").arg(total - shown + 1)) << total;
    }
    // A last line without its line feed, and UTF-8.
    writeFile(home(), QByteArray("first<br>\n\xc3\xa9t\xc3\xa9<br>"));
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    EXPECT_EQ(shownLines(dialog), (QStringList{QStringLiteral("Recent Upgrades."), QString::fromUtf8("\xc3\xa9t\xc3\xa9"),
                                               QStringLiteral("first")}));
}

TEST_F(FlashHistory, EntriesAndTheirExactLines)
{
    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    // The first entry creates the home file; the date is Qt's text format.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QFlashWidget::addToHistory(QStringLiteral("Success."), QString());
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const QString written = QString::fromUtf8(contents(home()));
    // An entry is two lines, the text and then the underlined date. The dot matches no line feed,
    // so the date must fit on one line.
    const QRegularExpression entry(QStringLiteral("^Success\\.<br>\n<u>(.+)</u><br>\n$"));
    const QRegularExpressionMatch m = entry.match(written);
    ASSERT_TRUE(m.hasMatch()) << written.toStdString();
    const QDateTime when = QDateTime::fromString(m.captured(1), Qt::TextDate);
    ASSERT_TRUE(when.isValid()) << m.captured(1).toStdString();
    // Formatting the parsed date again must give the same string, which rules out another format
    // that merely happens to parse.
    EXPECT_EQ(m.captured(1), when.toString(Qt::TextDate));
    // The text format has no milliseconds, so the lower bound drops to the start of its second:
    // 12:00:04.700 becomes 12:00:04.000.
    EXPECT_GE(when, before.addMSecs(-before.time().msec()));
    EXPECT_LE(when, after);

    // The device's version as the one-argument entry names it.
    struct Case {
        _NUVRA_DEVICE_INFO record;
        const char* text;
        QString second;
    };
    // Version 805 is shown as letter, hundreds and two digits, V8.05, and 13 as T0.13; both add
    // the build and a colon. Codes 7 and 14 give a product name instead, and the record with a
    // device text gives its hwv value, all without a colon.
    const Case cases[] = {
        {deviceRecord(805, 'V', 12), "Upgrade Attempt: <b>V8.10 Build 1</b> Upgrade from ",
         QStringLiteral("V8.05 Build 12: ")},
        {deviceRecord(7, 'V', 3), "RF Upgrade: ", QStringLiteral("2.4 GHz NuvraSlate")},
        {deviceRecord(14, 'V', 3), "RF Upgrade: ", QStringLiteral("2.4 GHz NuvraSlate 60")},
        {deviceRecord(13, 'T', 4), "RF Upgrade: ", QStringLiteral("T0.13 Build 4: ")},
        {deviceRecord(0, 0, 0, "hid=<true> vid=<d48> pid=<e> hwv=<V2.31>"), "Upgrade Attempt: ", QStringLiteral("V2.31")},
    };
    for (const Case& c : cases) {
        // Each case starts without a file, so the first line read below is its own entry.
        QFile::remove(home());
        QFlashWidget d(&window);
        d.setDevice(c.record, QString());
        d.addToHistory(QLatin1String(c.text));
        const QString line = QString::fromUtf8(contents(home())).section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(line, QLatin1String(c.text) + c.second + QStringLiteral("<br>")) << c.text;
    }
    // Recovery mode has no device text.
    QFile::remove(home());
    QFlashWidget recovery(&window);
    recovery.configureSennicRecovery(QStringLiteral("SENNIC_BOARD"));
    recovery.addToHistory(QStringLiteral("Failed."));
    EXPECT_TRUE(contents(home()).startsWith("Failed.<br>\n<u>"));
}

TEST_F(FlashHistory, GroupWriteIsAdded)
{
    writeFile(home(), "old<br>\n");
    // The mode is set explicitly because the umask could already have created the file
    // group-writable, and the check would then prove nothing.
    ASSERT_EQ(chmod(home().toLocal8Bit().constData(), 0644), 0);
    QFlashWidget::addToHistory(QStringLiteral("Success."), QString());
    struct stat st {};
    ASSERT_EQ(stat(home().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_TRUE(contents(home()).startsWith("old<br>\nSuccess.<br>\n"));
}

TEST_F(FlashHistory, TheSharedFileIsPreferredWhenItExists)
{
    mgrwidget window;
    writeFile(home(), "home<br>\n");
    EXPECT_EQ(getHistoryPath(), home());
    // The folder must exist first, since opening a file for writing doesn't create its folders.
    ASSERT_TRUE(QDir().mkpath(QLatin1String(kSharedFolder)));
    writeFile(QLatin1String(kShared), "shared<br>\n");
    EXPECT_EQ(getHistoryPath(), QLatin1String(kShared));
    QFlashWidget::addToHistory(QStringLiteral("Failed."), QString());
    EXPECT_TRUE(contents(QLatin1String(kShared)).startsWith("shared<br>\nFailed.<br>\n"));
    EXPECT_EQ(contents(home()), QByteArray("home<br>\n"));
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    const QStringList lines = shownLines(dialog);
    // Heading, date, "Failed." and "shared": the view reverses the file line by line, so an
    // entry's date stands above its text.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(2), QStringLiteral("Failed."));
    EXPECT_EQ(lines.at(3), QStringLiteral("shared"));
}

TEST_F(FlashHistory, AnUnwritableFileLosesTheEntrySilently)
{
    mgrwidget window;
    ASSERT_TRUE(QDir().mkpath(QLatin1String(kSharedFolder)));
    writeFile(QLatin1String(kShared), "kept<br>\n");
    // Read-only even for root: a read-only bind mount of the folder.
    ASSERT_EQ(mount(kSharedFolder, kSharedFolder, nullptr, MS_BIND, nullptr), 0);
    // Linux ignores the read-only flag when a bind mount is first made, so a second call remounts
    // it read-only.
    ASSERT_EQ(mount(kSharedFolder, kSharedFolder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    QFlashWidget::addToHistory(QStringLiteral("Success."), QString());
    EXPECT_EQ(contents(QLatin1String(kShared)), QByteArray("kept<br>\n"));
    // The entry isn't diverted to the home file either.
    EXPECT_FALSE(QFile::exists(home()));
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    EXPECT_EQ(shownLines(dialog), (QStringList{QStringLiteral("Recent Upgrades."), QStringLiteral("kept")}));
    // While the folder is read-only, SetUp couldn't remove the shared file for a following test.
    umount(kSharedFolder);
}

} // namespace
