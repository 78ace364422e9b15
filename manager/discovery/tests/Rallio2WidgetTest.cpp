// The NuvraRallio2 tab of the real main window against python3 playing the
// version-2 server on loopback.
#include "ManagerDesktop.h"
#include "Rallio2Settings.h"
#include "Rallio2Widget.h"
#include "mgrwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// python3 on a free loopback port; url once it listens.
class Rallio2Server {
public:
    // Waiting after the kill lets the process end before its QProcess is destroyed, so no server
    // outlives its test.
    ~Rallio2Server()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool start(const char* mode)
    {
        // Errors of the script appear in the test's own output, while standard output stays free
        // for the lines that waitForLine reads.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral(NUVRA_DISCOVERY_TEST_DIR "/rallio2_server_peer.py"), QLatin1String(mode)});
        if (!waitForLine("listening"))
            return false;
        url = QStringLiteral("http://127.0.0.1:%1").arg(last_.section(' ', 1));
        return true;
    }
    bool waitForLine(const QString& prefix)
    {
        // qWaitFor keeps the event loop running, so the window's requests and the process's output
        // both advance during the wait.
        return QTest::qWaitFor(
            [&] {
                // Lines that do not match are read and dropped, so waits must be made in the order
                // in which the server prints.
                while (process_.canReadLine()) {
                    last_ = QString::fromUtf8(process_.readLine()).trimmed();
                    if (last_.startsWith(prefix))
                        return true;
                }
                return false;
            },
            30000);
    }
    // A held answer goes now.
    void release() { process_.write("\n"); }
    QString url;

private:
    QProcess process_;
    // The line read last, which after a successful waitForLine is the matching one; start takes
    // the port from it.
    QString last_;
};

class Rallio2Tab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ManagerDesktop::instance().ready());
        Rallio2Settings settings(QStringLiteral("Rallio2"));
        // An empty list reads back as the default server, so no URL from an earlier test is left.
        // This has to precede the window, which each test creates afterwards.
        settings.writeAllServers({});
        settings.setCurrentHub(QStringLiteral("Mr Brown Class"));
    }
    Rallio2Widget* page(mgrwidget& window)
    {
        // Null when the window has no such page. The pointer belongs to the window and ends with
        // it.
        auto* p = window.findChild<Rallio2Widget*>();
        return p;
    }
    QString status(Rallio2Widget* p) { return p->findChild<QLabel*>("statusText")->text(); }
    // Types into the server box and presses Enter.
    void enterServer(Rallio2Widget* p, const QString& text)
    {
        auto* box = p->findChild<QComboBox*>("serverBox");
        box->setFocus();
        box->lineEdit()->selectAll();
        box->lineEdit()->del();
        QTest::keyClicks(box->lineEdit(), text);
        box->setCurrentText(text);  // keyClicks may be completed by the box's list
        // The slot is called directly, with an empty argument: the text to check is the one in the
        // box.
        p->serverNameChangedSlot(QString());
    }
    bool waitForStatus(Rallio2Widget* p, const QString& text)
    {
        return QTest::qWaitFor([&] { return status(p) == text; }, 15000);
    }
};

const QString found = "Server found and connected, saved to configuration.";
const QString notFound = "The system cannot find an NuvraRallio2 server at this URL. Contact your system administrator if you think the URL is correct.";
const QString invalid = "This is not a valid name for a server. Please check it and try again.";

TEST_F(Rallio2Tab, ServerUrlNormalisedStoredAndTested)
{
    Rallio2Server server;
    ASSERT_TRUE(server.start("error"));
    mgrwidget window;
    Rallio2Widget* p = page(window);
    ASSERT_TRUE(p);
    // Texts as typed and as stored; the rejected ones store nothing.
    struct Case {
        QString typed;
        QString stored;  // empty: rejected
    } cases[] = {
        {"hostonly", "http://hostonly:8081"},
        {"host:9000", "http://host:9000"},
        {"HTTP://Upper:1/x", "HTTP://Upper:1/x"},
        {"bad host", ""},
        {"me@host", ""},
    };
    // A bare host gets both the scheme and port 8081, a host with a port gets just the scheme, and
    // a text that has a scheme is stored as typed, capitals included.
    for (const Case& c : cases) {
        const QString before = Rallio2Settings(QStringLiteral("Rallio2")).getCurrentServer();
        enterServer(p, c.typed);
        const QString now = Rallio2Settings(QStringLiteral("Rallio2")).getCurrentServer();
        if (c.stored.isEmpty()) {
            EXPECT_EQ(status(p), invalid) << c.typed.toStdString();
            EXPECT_EQ(now, before) << c.typed.toStdString();
            EXPECT_FALSE(p->findChild<QLabel*>("clientUrl")->isVisible());
        } else {
            EXPECT_EQ(now, c.stored) << c.typed.toStdString();
            EXPECT_EQ(p->currentServerUrl(), c.stored);
        }
    }
    // The real server: found, links and clipboard.
    window.show();
    // isVisible is true just when all parents are visible too, so the tab that holds the page must
    // be in front before the links are checked. The loop climbs from the page until it meets a
    // widget that the tab bar knows, as the page may lie deeper inside a tab.
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    for (QWidget* w = p; w; w = w->parentWidget())
        if (tabs->indexOf(w) >= 0)
            tabs->setCurrentWidget(w);
    enterServer(p, server.url);
    ASSERT_TRUE(waitForStatus(p, found)) << status(p).toStdString();
    // The server prints the requests it gets, which shows that the found status came from asking
    // for the hub entity.
    ASSERT_TRUE(server.waitForLine("GET /rpc/1.0/json/entities/rallio_hub"));
    EXPECT_EQ(p->findChild<QLabel*>("configUrl")->text(),
              QStringLiteral("Open configuration in browser: <a href='%1/Configuration/'>%1/Configuration/</a>").arg(server.url));
    EXPECT_TRUE(p->findChild<QLabel*>("clientUrl")->isVisible());
    p->findChild<QPushButton*>("clientUrlButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), server.url + "/Client/");
    p->findChild<QPushButton*>("configUrlButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), server.url + "/Configuration/");
    // The test of the URL has taken back its override cursor by the time the status is shown.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (qEnvironmentVariableIsSet("NUVRA_SCREENSHOT_DIR"))
        window.grab().save(qEnvironmentVariable("NUVRA_SCREENSHOT_DIR") + "/rallio2_tab.png");
}

TEST_F(Rallio2Tab, AnswersThatAreNotAServer)
{
    // Of these three answers, raw alone still counts as a server; spaced and notfound end with the
    // same message as an address where nothing listens.
    for (const char* mode : {"spaced", "notfound", "raw"}) {
        Rallio2Server server;
        ASSERT_TRUE(server.start(mode));
        mgrwidget window;
        Rallio2Widget* p = page(window);
        enterServer(p, server.url);
        const QString expected = QLatin1String(mode) == QLatin1String("raw") ? found : notFound;
        EXPECT_TRUE(waitForStatus(p, expected)) << mode << " " << status(p).toStdString();
    }
    // Nothing listening; two tests pending at once, the caller's own cursor kept.
    mgrwidget window;
    Rallio2Widget* p = page(window);
    // Override cursors form a stack. With the cross at the bottom and two tests started at once,
    // each test must take off exactly one cursor: one too many would remove the cross, one too few
    // would leave it covered.
    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    p->testServer();
    p->testServer();
    EXPECT_TRUE(waitForStatus(p, notFound));
    // The status can be set by the first test to end, so the cursor is waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::CrossCursor; }, 5000));
    // The next line dereferences the cursor, so a null one has to stop the test here.
    ASSERT_TRUE(QApplication::overrideCursor());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QGuiApplication::restoreOverrideCursor();
}

// The test of a URL typed before the one shown may end after it: its answer
// is not the shown URL's.
TEST_F(Rallio2Tab, AnEarlierURLsTestThatEndsLateChangesNothing)
{
    // Declared before the window, so the window is destroyed first, while both servers still run.
    Rallio2Server held, server;
    ASSERT_TRUE(held.start("held"));
    ASSERT_TRUE(server.start("error"));
    mgrwidget window;
    Rallio2Widget* p = page(window);
    enterServer(p, held.url);
    // The first request must have arrived before the second URL is entered, or there would be no
    // earlier test left pending.
    ASSERT_TRUE(held.waitForLine("GET /rpc/1.0/json/entities/rallio_hub"));
    enterServer(p, server.url);
    ASSERT_TRUE(waitForStatus(p, found)) << status(p).toStdString();
    // Released after the newer URL is shown as found, which makes the older answer the later one.
    held.release();
    ASSERT_TRUE(held.waitForLine("answered"));
    // Both tests have ended once their cursors are gone.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 15000));
    EXPECT_EQ(status(p), found);
    // isHidden instead of isVisible, because this window is never shown and its children therefore
    // count as not visible.
    EXPECT_FALSE(p->findChild<QLabel*>("clientUrl")->isHidden()) << "the links stay";
}

TEST_F(Rallio2Tab, HubNameRules)
{
    mgrwidget window;
    Rallio2Widget* p = page(window);
    auto* name = p->findChild<QLineEdit*>("hubName");
    EXPECT_EQ(name->text(), "Mr Brown Class");
    // Blanks alone are valid but an empty name is not. Punctuation such as the apostrophe and
    // brackets passes, while an underscore and an accented letter are refused.
    struct Case {
        QString text;
        bool valid;
    } cases[] = {{"   ", true}, {"", false}, {"Hello!", true}, {"O'Neil (3)", true}, {"a_b", false}, {"Caf\u00e9", false}};
    // The name expected in the settings. It moves on with valid cases alone, so after the empty
    // text it is still the three blanks.
    QString stored = name->text();
    for (const Case& c : cases) {
        name->setText(c.text);
        // Setting the text from code does not count as finishing an edit, so the slot is called
        // here.
        p->hubNameChangedSlot();
        EXPECT_EQ(p->findChild<QLabel*>("hubText")->text(), c.valid ? "Hub name is valid." : "This is not a valid hub name.")
            << c.text.toStdString();
        if (c.valid)
            stored = c.text;
        EXPECT_EQ(Rallio2Settings(QStringLiteral("Rallio2")).getCurrentHub(), stored) << c.text.toStdString();
    }
}

} // namespace
