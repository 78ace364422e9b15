// The version-2 response server settings as the manager writes them, read
// back with crudini and by a second process built against libnuvrasystem
// (and the other way round).
#include "Rallio2Settings.h"

#include "SettingsTestSupport.h"
#include "DiscoveryPeers.h"

#include <QHostInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace discoverytest;
using settingstest::crudini;

namespace {

const QString kDefault = QStringLiteral("http://localhost:8081");

QString file() { return settingstest::userDir() + "/rallio2.ini"; }

// The library's side, in a process of its own.
QString library(const QStringList& arguments, QString* errors = nullptr)
{
    // A separate process starts with nothing in memory, so it reads what has reached the file.
    // QSettings objects within one process share a cache and could agree with each other without
    // it.
    QProcess p;
    p.start(QStringLiteral(NUVRA_RALLIO2_LIBRARY_PEER), arguments);
    // The wait ends after ten seconds, and neither its result nor the exit code is looked at. A
    // peer that fails to start gives an empty string, which the callers' comparisons then show as
    // a mismatch.
    p.waitForFinished(10000);
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::string stored(int i) { return crudini(file(), "config", ("servers\\" + std::to_string(i) + "\\url").c_str()); }

class Rallio2SettingsTest : public ::testing::Test {
protected:
    // The settings member below is constructed before SetUp runs, so the files are removed after
    // the object already exists.
    void SetUp() override { settingstest::removeAllFiles(); }
    Rallio2Settings settings{QStringLiteral("Rallio2")};
};

TEST_F(Rallio2SettingsTest, AMissingFileReadsAsDefaults)
{
    // With no file the list holds the default as its single entry and is not empty.
    EXPECT_EQ(settings.getAllServers(), QStringList(kDefault));
    EXPECT_EQ(settings.getCurrentServer(), kDefault);
    EXPECT_EQ(settings.getCurrentHub(), QHostInfo::localHostName());
    EXPECT_EQ(settings.getServerSerial("any"), 0);
    EXPECT_EQ(library({"current"}), kDefault);
}

TEST_F(Rallio2SettingsTest, TheChosenServerComesFirst)
{
    struct Case {
        const char* name;
        QStringList before;   // empty: no file
        QString chosen;
        QStringList after;
    };
    // Choosing moves an entry to the front and keeps the order of the rest: choosing c from a, b,
    // c, d gives c, a, b, d. On a missing file the default counts as present, so the first case
    // ends with two entries and the second with one.
    const Case cases[] = {
        {"first choice", {}, "http://a:8081", {"http://a:8081", kDefault}},
        {"the default on a missing file", {}, kDefault, {kDefault}},
        {"third to the front", {"http://a", "http://b", "http://c", "http://d"}, "http://c",
         {"http://c", "http://a", "http://b", "http://d"}},
        {"letter case and a slash make new entries", {"http://a", "http://b"}, "HTTP://A/",
         {"HTTP://A/", "http://a", "http://b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round, because a case with an empty before writes nothing and would
        // otherwise start from the previous case's list.
        settingstest::removeAllFiles();
        if (!c.before.isEmpty())
            settings.writeAllServers(c.before);
        settings.setCurrentServer(c.chosen);
        EXPECT_EQ(settings.getAllServers(), c.after);
        EXPECT_EQ(crudini(file(), "config", "servers\\size"), std::to_string(c.after.size()));
        for (int i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(stored(i + 1), c.after.at(i).toStdString());
        EXPECT_EQ(library({"servers"}), c.after.join('\n'));
    }
}

TEST_F(Rallio2SettingsTest, RemovingAndShorterLists)
{
    settings.writeAllServers({"http://a", "http://b", "http://a", "http://c"});
    settings.removeServer("http://a");
    EXPECT_EQ(settings.getAllServers(), QStringList({"http://b", "http://c"}));
    // The two left-over entries stay in the file unread.
    EXPECT_EQ(crudini(file(), "config", "servers\\size"), "2");
    EXPECT_EQ(stored(4), "http://c");
    library({"remove", "http://b"});
    library({"remove", "http://c"});
    // A stored size of 0 reads like a missing file, as the default.
    EXPECT_EQ(settings.getAllServers(), QStringList(kDefault));
    EXPECT_EQ(crudini(file(), "config", "servers\\size"), "0");
}

TEST_F(Rallio2SettingsTest, HubNameAndSerialsAcrossProcesses)
{
    settings.setCurrentHub(QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(library({"hub"}), QString::fromUtf8("Salle \xc3\xa9t\xc3\xa9"));
    // The serial is stored below through the name Rallio2 and found again through RALLIO2, so the
    // letter case of the name does not choose another store.
    EXPECT_EQ(Rallio2Settings("rallio2").getServerSerial("srv-1"), 0);
    settings.setServerSerial("srv-1", 17);
    EXPECT_EQ(Rallio2Settings("RALLIO2").getServerSerial("srv-1"), 17);
    EXPECT_EQ(library({"serial", "srv-1"}), "17");
    EXPECT_EQ(crudini(file(), "SERVER_srv-1", "serial"), "17");
    library({"set-serial", "srv-2", "5"});
    EXPECT_EQ(settings.getServerSerial("srv-2"), 5);
    // Text that is no number reads as 0, the same value as for a server without a serial.
    settingstest::writeFile(file(), "[SERVER_bad]\nserial=abc\n");
    EXPECT_EQ(settings.getServerSerial("bad"), 0);
    library({"set-current", "http://lib:1"});
    EXPECT_EQ(settings.getCurrentServer(), "http://lib:1");
}

TEST_F(Rallio2SettingsTest, OnlyTheManagerTracesTheFileName)
{
    // Static, because a message handler is a plain function pointer and its lambda can capture
    // nothing.
    static QStringList traces;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { traces.append(m); });
    Rallio2Settings::closeSettings(settings.openSettings());
    // The default handler comes back before the checks, so later messages are no longer collected.
    qInstallMessageHandler(nullptr);
    // value(0) gives an empty string when nothing was traced, so the comparison fails instead of
    // reading past the end of the list.
    EXPECT_EQ(traces.value(0), "Rallio2 Settings filename \"" + file() + "\"");
    QString errors;
    library({"current"}, &errors);
    EXPECT_FALSE(errors.contains("Rallio2 Settings filename")) << errors.toStdString();
}

} // namespace
