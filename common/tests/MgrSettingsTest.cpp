/*
 * Checks what mgrsettings loads on construction and what save puts back into the user's file. A
 * system-wide projector file, when present, overrides the user's projector values and locks them.
 * Tests start without files, build one or more settings objects, and read the result back through
 * crudini or as raw text, so that the file format is checked independently of QSettings. Secrets
 * get their own checks: they may be read from the file, but save and the log must not reveal them.
 */
#include "SettingsTestSupport.h"
#include "mgrsettings.h"

#include <QLibraryInfo>
#include <QStringList>

#include <gtest/gtest.h>

using namespace settingstest;

namespace {

// At file scope because a Qt message handler is a plain function and cannot carry a pointer to the
// fixture.
QStringList messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    messages << text;
}

class MgrSettings : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp also skips the test body, so a missing tool gives this one
        // message rather than a string of failed comparisons.
        ASSERT_TRUE(haveCrudini()) << "the settings tests read files back with crudini (apt-get install crudini)";
        // Files left by an earlier test would otherwise change the defaults seen by the next.
        removeAllFiles();
        messages.clear();
    }
    QString userFile() const { return userDir() + "/Nuvramanager.ini"; }
    QString systemFile() const { return systemDir() + "/projector.ini"; }
};

} // namespace

TEST_F(MgrSettings, DefaultsWithoutFiles)
{
    mgrsettings s;
    EXPECT_EQ(s.fileName(), userFile());
    EXPECT_EQ(s.upgradeURLEx, mgrsettings::defaultUpgradeUrl());
    EXPECT_TRUE(s.upgradeURLEx.endsWith("/update/Driver/firmware/description.xml"));
    EXPECT_TRUE(s.stayOnTop);
    EXPECT_FALSE(s.showAllWirelessDevices);
    EXPECT_FALSE(s.proxyUse);
    EXPECT_TRUE(s.proxyUrl.isEmpty());
    EXPECT_TRUE(s.proxyUser.isEmpty());
    EXPECT_FALSE(s.proxyRequiresAuthentication);
    EXPECT_TRUE(s.fwLastLoadDir.isEmpty());
    EXPECT_TRUE(s.fwLastRFLoadDir.isEmpty());
    EXPECT_EQ(s.fwUpgradeFrom, 1);
    EXPECT_TRUE(s.projectorUse);
    EXPECT_EQ(s.projectorWarningPeriod, 1);
    EXPECT_TRUE(s.projectorLastWarning.isNull());
    // The default is a valid, empty size. Qt's own default QSize is -1 by -1 and would not compare
    // equal.
    EXPECT_EQ(s.desktopConnectionsSize, QSize(0, 0));
    EXPECT_EQ(s.desktopConnectionsPos, QPoint(0, 0));
    EXPECT_TRUE(s.desktopConnectionsHdr.isEmpty());
    EXPECT_EQ(s.addVhubSize, QSize(0, 0));
    EXPECT_EQ(s.addVhubPos, QPoint(0, 0));
    EXPECT_TRUE(s.proxyPassword.isEmpty());
    EXPECT_FALSE(s.projectorLocked);
    EXPECT_EQ(s.engineeringPassword, "hopvex");
    EXPECT_EQ(s.teaPvKey, "3f52a07e6d14c2b85e09f7a3162dc4e0");
    EXPECT_FALSE(QFile::exists(userFile()));   // loading writes nothing
}

TEST_F(MgrSettings, SystemScopeIsTheXdgSystemFolder)
{
    // The tests redirect the system scope; Qt's own default for it is /etc/xdg.
    EXPECT_EQ(QLibraryInfo::location(QLibraryInfo::SettingsPath), "/etc/xdg");
}

TEST_F(MgrSettings, SaveWritesEveryKeyAndKeepsForeignOnes)
{
    {
        // Another part of the system stores its own keys in the same file.
        QSettings other(QSettings::IniFormat, QSettings::UserScope, "Halvane", "Nuvramanager");
        // QSettings writes pending changes when destroyed, so the enclosing block makes sure these
        // keys are in the file before mgrsettings opens it.
        other.setValue("calibration points", 9);
        other.setValue("size", QSize(700, 400));
    }
    mgrsettings s;
    s.proxyUse = true;
    s.proxyUrl = "http://proxy.example:3128";
    s.proxyUser = "teacher";
    s.proxyPassword = "proxy-secret-7";
    // The default is 1, so the 0 found below can only come from this assignment.
    s.fwUpgradeFrom = 0;
    s.fwLastLoadDir = "/home/teacher/fw";
    s.save();

    const QString f = userFile();
    EXPECT_EQ(crudini(f, "General", "upgradeURLEx"), mgrsettings::defaultUpgradeUrl().toStdString());
    EXPECT_EQ(crudini(f, "General", "stayOnTop"), "true");
    EXPECT_EQ(crudini(f, "General", "showAllWirelessDevices"), "false");
    EXPECT_EQ(crudini(f, "General", "proxy.use"), "true");
    EXPECT_EQ(crudini(f, "General", "proxy.url"), "http://proxy.example:3128");
    EXPECT_EQ(crudini(f, "General", "proxy.user"), "teacher");
    EXPECT_EQ(crudini(f, "General", "proxy.requiresAuthentication"), "false");
    EXPECT_EQ(crudini(f, "General", "fw.LastLoadDir"), "/home/teacher/fw");
    EXPECT_EQ(crudini(f, "General", "fw.upgradeFrom"), "0");
    EXPECT_EQ(crudini(f, "General", "projector.use"), "true");
    EXPECT_EQ(crudini(f, "General", "projector.warningPeriod"), "1");
    // The text form Qt uses for a QSize in an INI file.
    EXPECT_EQ(crudini(f, "General", "add_vhub.size"), "@Size(0 0)");
    EXPECT_EQ(crudini(f, "General", "desktop_connections.pos"), "@Point(0 0)");
    EXPECT_EQ(crudini(f, "General", "calibration%20points"), "9");   // Qt escapes the space
    EXPECT_EQ(crudini(f, "General", "size"), "@Size(700 400)");

    // The raw text is searched as a whole, so a secret would be found under any key or section.
    // Both key names and values are looked for, since an empty entry would reveal nothing by
    // value.
    const std::string text = fileText(f);
    EXPECT_EQ(text.find("proxy-secret-7"), std::string::npos);
    EXPECT_EQ(text.find("hopvex"), std::string::npos);
    EXPECT_EQ(text.find("engineeringPassword"), std::string::npos);
    EXPECT_EQ(text.find("teaPvKey"), std::string::npos);
    EXPECT_EQ(text.find("3f52a07e"), std::string::npos);
}

TEST_F(MgrSettings, ValuesRoundTrip)
{
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 26, 53), Qt::UTC);
    {
        // The block ends this object before a second one is built, so the values below must have
        // come through the file. Each value set here differs from its default, which means a key
        // that is not saved or not loaded fails the test.
        mgrsettings s;
        s.upgradeURLEx = "http://local.example/description.xml";
        s.stayOnTop = false;
        s.showAllWirelessDevices = true;
        s.proxyRequiresAuthentication = true;
        s.fwLastRFLoadDir = "/srv/rf";
        s.projectorUse = false;
        s.projectorWarningPeriod = 2;
        s.projectorLastWarning = when;
        s.desktopConnectionsSize = QSize(640, 480);
        s.desktopConnectionsPos = QPoint(-10, 30);
        // The length is given because the array starts with a zero byte, which would end a plain C
        // string: three binary bytes plus the six of the word make 9.
        s.desktopConnectionsHdr = QByteArray("\x00\xff\x01header", 9);
        s.addVhubSize = QSize(300, 200);
        s.addVhubPos = QPoint(5, 6);
        s.save();
    }
    mgrsettings s;
    EXPECT_EQ(s.upgradeURLEx, "http://local.example/description.xml");
    EXPECT_FALSE(s.stayOnTop);
    EXPECT_TRUE(s.showAllWirelessDevices);
    EXPECT_TRUE(s.proxyRequiresAuthentication);
    EXPECT_EQ(s.fwLastRFLoadDir, "/srv/rf");
    EXPECT_FALSE(s.projectorUse);
    EXPECT_EQ(s.projectorWarningPeriod, 2);
    EXPECT_EQ(s.projectorLastWarning, when);
    EXPECT_EQ(s.desktopConnectionsSize, QSize(640, 480));
    EXPECT_EQ(s.desktopConnectionsPos, QPoint(-10, 30));
    EXPECT_EQ(s.desktopConnectionsHdr, QByteArray("\x00\xff\x01header", 9));
    EXPECT_EQ(s.addVhubSize, QSize(300, 200));
    EXPECT_EQ(s.addVhubPos, QPoint(5, 6));
    EXPECT_FALSE(s.projectorLocked);
}

TEST_F(MgrSettings, SystemProjectorFileImposesAndLocks)
{
    // Only one of the projector keys is named here, to see where the others come from once the
    // system file exists.
    writeFile(systemFile(), "[General]\nprojector.use=false\n");
    writeFile(userFile(), "[General]\nprojector.use=true\nprojector.warningPeriod=2\n"
                          "projector.lastWarning=@DateTime()\n");
    {
        mgrsettings s;
        EXPECT_TRUE(s.projectorLocked);
        EXPECT_FALSE(s.projectorUse);
        // The user's 2 is ignored, and so is the usual default of 1: with a system file present, a
        // key it lacks takes that file's own default.
        EXPECT_EQ(s.projectorWarningPeriod, 0);   // the system file's own default: weekly
        s.save();
    }
    // Saving copies the imposed values into the user's file, replacing the true and 2 written
    // above.
    EXPECT_EQ(crudini(userFile(), "General", "projector.use"), "false");
    EXPECT_EQ(crudini(userFile(), "General", "projector.warningPeriod"), "0");
    // Without a key name crudini lists the section's keys, so this shows that nothing was added.
    EXPECT_EQ(crudini(systemFile(), "General"), "projector.use");   // never written

    writeFile(systemFile(), "[General]\nprojector.warningPeriod=2\n");
    mgrsettings s;
    // The user's file holds false since the save above, yet the system file's default of true
    // applies.
    EXPECT_TRUE(s.projectorUse);
    EXPECT_EQ(s.projectorWarningPeriod, 2);
}

// A default stands in only for a missing key. A key whose text cannot be converted gives the empty
// value of its type, so stayOnTop becomes false and fw.upgradeFrom 0, although their defaults are
// true and 1.
TEST_F(MgrSettings, UnreadableValuesGiveEmptyOnes)
{
    writeFile(userFile(), "[General]\nstayOnTop=maybe\nfw.upgradeFrom=abc\nprojector.lastWarning=soon\n"
                          "desktop_connections.size=big\nadd_vhub.pos=@Point(1)\nproxy.use=1\n");
    mgrsettings s;
    EXPECT_FALSE(s.stayOnTop);
    EXPECT_EQ(s.fwUpgradeFrom, 0);
    EXPECT_FALSE(s.projectorLastWarning.isValid());
    EXPECT_FALSE(s.desktopConnectionsSize.isValid());
    // A point with one coordinate becomes 0, 0, whereas the unreadable size above is reported as
    // invalid.
    EXPECT_EQ(s.addVhubPos, QPoint(0, 0));
    EXPECT_TRUE(s.proxyUse);
}

TEST_F(MgrSettings, LogsFileNamesButNoSecret)
{
    writeFile(userFile(), "[General]\nengineeringPassword=qwerty\nproxy.user=teacher\n"
                          "teaPvKey=00112233445566778899aabbccddeeff\n");
    // Installed before the object is built, because loading already logs the file names.
    QtMessageHandler previous = qInstallMessageHandler(collect);
    mgrsettings s;
    s.proxyPassword = "proxy-secret-7";
    s.save();
    // Restored before the checks, so that messages from here on go to the usual handler.
    qInstallMessageHandler(previous);

    EXPECT_EQ(s.engineeringPassword, "qwerty");
    EXPECT_TRUE(messages.contains("NuvraManager settings in " + userFile())) << messages.join('|').toStdString();
    EXPECT_TRUE(messages.contains("You can override the projector settings for the whole computer by creating "
                                  "the file " + systemFile()));
    // The whole log is examined, and for the key a fragment from its middle is enough, so a partly
    // printed key would be caught too.
    for (const QString& m : messages) {
        EXPECT_FALSE(m.contains("qwerty")) << m.toStdString();
        EXPECT_FALSE(m.contains("proxy-secret-7")) << m.toStdString();
        EXPECT_FALSE(m.contains("aabbccdd")) << m.toStdString();
    }
    EXPECT_EQ(s.teaPvKey, "00112233445566778899aabbccddeeff");
    // Save leaves the engineering password and the package key where the administrator put them.
    EXPECT_EQ(crudini(userFile(), "General", "engineeringPassword"), "qwerty");
    EXPECT_EQ(crudini(userFile(), "General", "teaPvKey"), "00112233445566778899aabbccddeeff");
}

// The board-family table is the administrator's: only the system-wide file names it.
TEST_F(MgrSettings, FamilyTableIsNamedByTheSystemFileOnly)
{
    // Called without a settings object. With no system file the built-in path is returned.
    EXPECT_EQ(mgrsettings::qb3_5xxTableFile(), "/etc/halvane/firmware/qb3_5xx.table");
    // A user could otherwise point the program at a table of their own, so this entry must have no
    // effect.
    writeFile(userFile(), "[General]\nfw.qb3_5xxTable=/home/teacher/table\n");
    EXPECT_EQ(mgrsettings::qb3_5xxTableFile(), "/etc/halvane/firmware/qb3_5xx.table");
    // The spaces around the path are there on purpose: they must not become part of the file name.
    writeFile(systemDir() + "/Nuvramanager.ini", "[General]\nfw.qb3_5xxTable= /opt/boards/qb3.table \n");
    EXPECT_EQ(mgrsettings::qb3_5xxTableFile(), "/opt/boards/qb3.table");
    // An entry that is present but empty counts as missing and gives the built-in path again.
    writeFile(systemDir() + "/Nuvramanager.ini", "[General]\nfw.qb3_5xxTable=\n");
    EXPECT_EQ(mgrsettings::qb3_5xxTableFile(), "/etc/halvane/firmware/qb3_5xx.table");
}
