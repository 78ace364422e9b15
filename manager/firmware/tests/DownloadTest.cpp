// The Internet source of the firmware dialog against a python3 update server
// on loopback: https with a throw-away authority given through the settings,
// plain http on loopback, tinyproxy with a login for the proxy, the choice
// dialog, the hub prerequisite, the digests, the refusals and the hand-over
// into the run. Screenshots when NUVRA_SCREENSHOTS names a folder.
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FirmwareChoiceDialog.h"
#include "xmlFirmwareParser.h"
#include "FlashTestSupport.h"
#include "ModalDriver.h"
#include "authenticationdialog.h"
#include "mgrwidget.h"
#include "OpenFlashDialog.h"

namespace {

// The macro has to expand to a string literal, since the path is joined to it at compile time.
const char kServer[] = NUVRA_SOURCE_DIR "/manager/firmware/tests/firmware_server.py";

// The result is lower-case hex, the same digits the description carries for each step.
QString md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Clicks the version check box i of the choice dialog, then Ok.
void pickVersion(QWidget* choice, int i)
{
    // The layout is settled first so that the height used for the click position is the final one.
    choice->layout()->activate();
    QCheckBox* box = choice->findChildren<QCheckBox*>().at(i);
    // A check box reacts to clicks on its indicator and text but not on the empty space beside
    // them, so the click goes near the left edge at half height and not to the centre, which can
    // lie outside the text in a wide dialog.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    QTest::mouseClick(choice->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it was.
// The socket is closed again, so nothing listens there: one test wants exactly that, another hands
// the port to tinyproxy. A failure gives 0.
int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

class FirmwareDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(groups.mounted());
        clearManagerSettings();
        // This setting makes the dialog start with the Internet source selected; load asserts that
        // before it presses the button.
        writeManagerSetting(QStringLiteral("fw.upgradeFrom"), 1);
        root = scratch.filePath(QStringLiteral("root"));
        authority = scratch.filePath(QStringLiteral("ca"));
        QDir().mkpath(root);
        QDir().mkpath(authority);
        // The image is 3000 filler bytes followed by a version text padded with blanks to 50
        // bytes, 3050 in all. The dialog reads its version from that end piece, so 307 and 4 must
        // show up as V3.07 Build 4.
        image = QByteArray(3000, 'i') + QByteArray("VERSION: V 307 : 4").leftJustified(50, ' ');
        put(QStringLiteral("s1.bin"), QByteArray("first step"));
        put(QStringLiteral("s2.bin"), QByteArray("second step"));
        put(QStringLiteral("board307.bin"), image);
    }

    // Files go straight into the folder the server hands out, so a test can put or replace content
    // after the server has started.
    void put(const QString& name, const QByteArray& data) { writeFile(root + QLatin1Char('/') + name, data); }
    // Starts the server; its base address.
    QString startServer(ChildProcess& server, bool tls, const QString& log)
    {
        // The server reports its port on descriptor 3, which is why the same number is given to it
        // here and to start below.
        std::vector<std::string> argv{"python3", kServer, "--root", root.toStdString(), "--log", log.toStdString(),
                                      "--report-fd", "3"};
        // With TLS the server gets the authority folder as well; the tests then name ca.pem in
        // that folder as the additional authority to trust.
        if (tls) {
            argv.push_back("--tls");
            argv.push_back(authority.toStdString());
        }
        std::string line;
        // The report must be a line such as "PORT 40123"; the five characters of the prefix are
        // cut off below. A start that fails, a wait beyond 30 seconds or another text gives an
        // empty address, which the callers assert against.
        if (!server.start(argv, 3) || !server.readReport(&line, 30000) || line.compare(0, 5, "PORT ") != 0)
            return QString();
        return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(QString::fromStdString(line.substr(5)).trimmed());
    }
    // A description with two versions of the section V3.1; the second,
    // recommended, has three steps of the given addresses.
    void describe(const QString& base, const QString& secondMd5 = QString(), const QString& requires = QString(),
                  const QString& thirdAddress = QString())
    {
        // Only the third step can point elsewhere; the refusal test uses this to offer an ftp
        // address after two good steps.
        const QString third = thirdAddress.isEmpty() ? base + QStringLiteral("/board307.bin") : thirdAddress;
        // All six values go into one arg call, which fills the places in a single pass, so a
        // percent sign inside an address is not taken for another place. The third step uses %5
        // for its address and %4 for its digest. The first digest is given in upper case to prove
        // that the comparison ignores case, and the V5 entry must not appear among the choices for
        // V3.1.
        const QString xml =
            QStringLiteral("<firmware>"
                           "<download device='V3.1' version='3.6.1' recommended='false' steps='1'>"
                           "<step><file>%1/s1.bin</file><md5>%2</md5></step></download>"
                           "<download device='V3.1' version='3.7.4' recommended='yes' steps='3' requires='%6'>"
                           "<description language='default' text='Pen pressure and palm rejection.'/>"
                           "<step><file>%1/s1.bin</file><md5>%2</md5></step>"
                           "<step><file>%1/s2.bin</file><md5>%3</md5></step>"
                           "<step><file>%5</file><md5>%4</md5></step></download>"
                           "<download device='V5' version='5.13.0' recommended='yes'/>"
                           "</firmware>")
                .arg(base, md5("first step").toUpper(),
                     secondMd5.isEmpty() ? md5("second step") : secondMd5, md5(image), third, requires);
        put(QStringLiteral("description.xml"), xml.toUtf8());
    }
    QStringList requests(const QString& log)
    {
        // The log holds one requested path per line in the order of arrival. A log that does not
        // exist counts as no requests.
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Opens a dialog for a V3.05 Build 7 board and presses Load; the driver
    // answers what follows; returns after the status settles or the run's
    // confirmation has been answered.
    void load(mgrwidget& window, QFlashWidget& dialog, ModalDriver& driver, bool expectConfirmation)
    {
        // Version 305 is odd and of family 3, so the dialog looks for section V3.1, the one
        // describe fills. Build 7 is what the hub check later compares with the required revision.
        _NUVRA_DEVICE_INFO record = deviceRecord(305, 'V', 7);
        record.deviceSubClass = 2;
        // After the window's first enumeration (no service here): the device list of the hub check.
        QSignalSpy enumerated(&window, &mgrwidget::hardwareConnected);
        // The result of the wait is ignored on purpose of the sequence alone: the list set on the
        // next line must come after the window's own enumeration, which would otherwise replace
        // it.
        enumerated.wait(4000);
        window.devices = {record};
        dialog.setDevice(record, QString());
        dialog.show();
        ASSERT_TRUE(dialog.findChild<QRadioButton*>(QStringLiteral("fromNet"))->isChecked());
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("load")), Qt::LeftButton);
        // With a confirmation expected, the wait ends as soon as the driver has used all its
        // handlers. Otherwise there is no common end to wait for, so the event loop runs for 1.5
        // seconds and the caller then waits for its own status or box.
        if (expectConfirmation)
            EXPECT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0; }, 30000));
        else
            QTest::qWait(1500);
    }

    PrivateGroups groups{"sudo:x:27:root\n"};
    QTemporaryDir scratch;
    QString root, authority;
    QByteArray image;
};

TEST_F(FirmwareDownload, HttpsDescriptionChoiceDigestsAndHandOverIntoTheRun)
{
    ChildProcess server;
    const QString log = scratch.filePath(QStringLiteral("log"));
    const QString base = startServer(server, true, log);
    ASSERT_FALSE(base.isEmpty());
    describe(base);
    // The address and the authority are stored before the window is built, so that the window and
    // the dialog start out with them.
    writeManagerSetting(QStringLiteral("upgradeURLEx"), base + QStringLiteral("/description.xml"));
    writeManagerSetting(QStringLiteral("tls.extraCaFile"), authority + QStringLiteral("/ca.pem"));

    mgrwidget window;
    QFlashWidget dialog(&window);
    const OpenFlashDialog opened(window, dialog);
    ModalDriver driver;
    QStringList versions;
    int checked = -1;
    QString status, chosen;
    driver.then([&](QWidget* w) {
        auto* choice = qobject_cast<FirmwareChoiceDialog*>(w);
        ASSERT_NE(choice, nullptr);
        // The text is appended before the check, so the index of a checked box is the size of the
        // list minus one.
        for (QCheckBox* box : choice->findChildren<QCheckBox*>()) {
            versions << box->text();
            if (box->isChecked())
                checked = versions.size() - 1;
        }
        screenshot(choice, "firmware-choice.png");
        // The recommended one, chosen by a click.
        pickVersion(choice, 1);
    });
    driver.then([&](QWidget* w) {
        // The hand-over: the run's confirmation for the downloaded file.
        chosen = dialog.chosenFile.absoluteFilePath();
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    load(window, dialog, driver, true);
    EXPECT_EQ(versions, (QStringList{QStringLiteral("3.6.1"), QStringLiteral("3.7.4")}));
    // Without a board size the first download is preselected.
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(driver.seenTexts, QStringList{QStringLiteral("Do you want to change the firmware on the selected device ?")});
    // The exact list proves the order and that each file was fetched once: the description first,
    // then the three steps as they are listed.
    EXPECT_EQ(requests(log), (QStringList{QStringLiteral("/description.xml"), QStringLiteral("/s1.bin"),
                                          QStringLiteral("/s2.bin"), QStringLiteral("/board307.bin")}));
    // This is an assertion that ends the test, because last() on an empty queue would not be
    // valid.
    ASSERT_EQ(dialog.fileQueue.size(), 3);
    EXPECT_EQ(chosen, dialog.fileQueue.last().absoluteFilePath());
    EXPECT_TRUE(chosen.endsWith(QStringLiteral("/board307.bin")));
    // The version comes from the end of the downloaded image, not from the 3.7.4 in the
    // description.
    EXPECT_EQ(labelText(dialog, "FileVersion"), QStringLiteral("<b>V3.07 Build 4</b>"));
    // The private folder: the user's own, outside the shared folder's top.
    const QFileInfo folder(QFileInfo(chosen).absolutePath());
    EXPECT_NE(folder.absoluteFilePath(), QDir::tempPath());
    // The three unwanted rights are masked out of the folder's permissions, and the result has to
    // be empty: no reading by group or others and no writing by others.
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), image);
    saved.close();
}

TEST_F(FirmwareDownload, ADigestMismatchOnTheSecondOfThreeStopsTheChainAndStartsNothing)
{
    ChildProcess server;
    const QString log = scratch.filePath(QStringLiteral("log"));
    const QString base = startServer(server, false, log);
    ASSERT_FALSE(base.isEmpty());
    // The second argument replaces the digest of s2.bin, so the first step still passes and the
    // chain breaks in the middle.
    describe(base, QStringLiteral("00000000000000000000000000000000"));
    writeManagerSetting(QStringLiteral("upgradeURLEx"), base + QStringLiteral("/description.xml"));

    mgrwidget window;
    // The folder's name outlives the inner block, because the last check has to run after the
    // dialog is destroyed.
    QString folder;
    {
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        ModalDriver driver;
        driver.then([&](QWidget* w) {
            auto* choice = qobject_cast<FirmwareChoiceDialog*>(w);
            ASSERT_NE(choice, nullptr);
            pickVersion(choice, 1);
        });
        load(window, dialog, driver, false);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dialog.statusLabel->text().contains(QStringLiteral("File failed checksum")); }, 10000));
        EXPECT_EQ(dialog.statusLabel->text(), QStringLiteral("<b>File failed checksum. Try downloading again.</b>"));
        // board307.bin is missing from the list: the chain stopped before the third request and
        // did not fetch the second file again.
        EXPECT_EQ(requests(log), (QStringList{QStringLiteral("/description.xml"), QStringLiteral("/s1.bin"),
                                              QStringLiteral("/s2.bin")}));
        // The first file had passed its check, yet it is dropped from the queue too, so no partial
        // sequence can be started.
        EXPECT_TRUE(dialog.fileQueue.isEmpty());
        EXPECT_TRUE(dialog.downloadQueue.isEmpty());
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.seenTexts.join(',').toStdString();
        folder = dialog.downloadFolder();
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/s1.bin")));
        EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/s2.bin")));
    }
    // Both files were still there while the dialog lived; destroying the dialog removes the folder
    // with them.
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(FirmwareDownload, RefusedSchemesWrongAuthorityRedirectToHttpAndTheHubPrerequisite)
{
    // Both servers hand out the same root folder, so one description is reachable over https and
    // over http. Their logs are separate, which lets the test see what went over plain http.
    ChildProcess secure, plain;
    const QString secureLog = scratch.filePath(QStringLiteral("secure.log"));
    const QString plainLog = scratch.filePath(QStringLiteral("plain.log"));
    const QString https = startServer(secure, true, secureLog);
    const QString http = startServer(plain, false, plainLog);
    ASSERT_FALSE(https.isEmpty());
    ASSERT_FALSE(http.isEmpty());
    const QString otherAuthority = scratch.filePath(QStringLiteral("other"));
    QDir().mkpath(otherAuthority);
    // The script only creates a second authority here and serves nothing. That authority did not
    // sign the https server's certificate, so trusting it alone must make the connection fail.
    ASSERT_EQ(QProcess::execute(QStringLiteral("python3"),
                                {QLatin1String(kServer), QStringLiteral("--root"), root, QStringLiteral("--tls"),
                                 otherAuthority, QStringLiteral("--make-authority-only")}),
              0);
    // Each line of this file maps a path to the address it redirects to, here from the https
    // server to the plain one.
    put(QStringLiteral("redirects"),
        QStringLiteral("/to-http %1/description.xml\n").arg(http).toUtf8());

    // A row ends either in a status line or in a box, and the empty one of the two is skipped. For
    // the wrong authority only the opening <b> is expected, because the rest of the message is the
    // TLS library's own wording.
    struct Case {
        const char* name;
        QString url, caFile, requires, third;
        QString status;   // the status line that ends the chain
        QString box;      // or the message box
    } cases[] = {
        {"file scheme", QStringLiteral("file:///etc/passwd"), QString(), QString(), QString(),
         QStringLiteral("<b>Only https addresses are fetched: file:///etc/passwd</b>"), QString()},
        {"ftp step", https + QStringLiteral("/description.xml"), authority + QStringLiteral("/ca.pem"), QString(),
         QStringLiteral("ftp://127.0.0.1/board307.bin"), QStringLiteral("<b>Only https addresses are fetched: ftp://127.0.0.1/board307.bin</b>"),
         QString()},
        {"wrong authority", https + QStringLiteral("/description.xml"), otherAuthority + QStringLiteral("/ca.pem"),
         QString(), QString(), QStringLiteral("<b>"), QString()},
        {"redirect to http", https + QStringLiteral("/to-http"), authority + QStringLiteral("/ca.pem"), QString(),
         QString(), QStringLiteral("<b>A redirect to %1/description.xml was refused.</b>").arg(http), QString()},
        {"hub too old", http + QStringLiteral("/description.xml"), QString(), QStringLiteral("3.5.12"), QString(),
         QString(), QStringLiteral("Your NuvraHub must be upgraded to version 3.5.12 first.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(http, QString(), c.requires, c.third);
        writeManagerSetting(QStringLiteral("upgradeURLEx"), c.url);
        // The value is written even when it is empty, so that the authority of the row before does
        // not carry over.
        writeManagerSetting(QStringLiteral("tls.extraCaFile"), c.caFile);
        QFile::remove(plainLog);
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        ModalDriver driver;
        // Three rows fail before a description has been read, so no choice dialog appears and no
        // handler may be queued for it. The decision goes by the row's name, so renaming a row
        // means changing it here too.
        const bool choice = QLatin1String(c.name) != QLatin1String("file scheme")
                            && QLatin1String(c.name) != QLatin1String("wrong authority")
                            && QLatin1String(c.name) != QLatin1String("redirect to http");
        if (choice)
            driver.then([&](QWidget* w) {
                auto* dialogOfChoice = qobject_cast<FirmwareChoiceDialog*>(w);
                ASSERT_NE(dialogOfChoice, nullptr);
                pickVersion(dialogOfChoice, 1);
            });
        // In the hub row the device has version 305 and build 7, and 3.5.12 means version 305,
        // revision 12. As 7 is below 12, the box comes after the choice, and Escape closes it.
        if (!c.box.isEmpty())
            driver.then([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        load(window, dialog, driver, false);
        if (!c.status.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.statusLabel->text().startsWith(c.status); }, 10000))
                << dialog.statusLabel->text().toStdString();
        }
        if (!c.box.isEmpty()) {
            EXPECT_EQ(driver.seenTexts, QStringList{c.box});
        }
        // Handlers left over would mean that an expected dialog did not appear.
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
        EXPECT_TRUE(dialog.fileQueue.isEmpty());
        // Nothing was fetched over plain http but what loopback serves directly.
        for (const QString& path : requests(plainLog))
            EXPECT_NE(path, QStringLiteral("/board307.bin"));
    }
}

// A server that cannot be reached (no such host, nothing listening) is told in
// a box that names it and points at the network and the proxy; an answer of
// the server itself stays a status line.
TEST_F(FirmwareDownload, AnUnreachableServerIsToldWithTheNetworkHint)
{
    // No name server: every name but loopback's is unknown at once.
    const std::string resolv = scratch.filePath(QStringLiteral("resolv.conf")).toStdString();
    // With loopback named as the name server and no server there, a lookup fails quickly instead
    // of depending on the network of the machine.
    writeFile(QString::fromStdString(resolv), "nameserver 127.0.0.1\n");
    // The bind mount lays the test's file over the system's without changing it. Where mounting is
    // not permitted the flag is false, and the row that needs a failing lookup is skipped.
    const bool privateResolver = ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ChildProcess plain;
    const QString http = startServer(plain, false, scratch.filePath(QStringLiteral("plain.log")));
    ASSERT_FALSE(http.isEmpty());

    // The rows separate a failed lookup, a refused connection and an HTTP error. The first two
    // never reach a server and ask for a box; the third is an answer from a working server and
    // stays in the status line.
    struct Case {
        const char* name;
        QString url, host;
        bool box;
    } cases[] = {
        {"no such host", QStringLiteral("https://update.nowhere.invalid/description.xml"),
         QStringLiteral("update.nowhere.invalid"), true},
        {"nothing listening", QStringLiteral("https://127.0.0.1:%1/description.xml").arg(freePort()),
         QStringLiteral("127.0.0.1"), true},
        {"server answers 404", http + QStringLiteral("/missing.xml"), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!privateResolver && QLatin1String(c.name) == QLatin1String("no such host"))
            continue;
        writeManagerSetting(QStringLiteral("upgradeURLEx"), c.url);
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        ModalDriver driver;
        QString text, status;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        if (c.box)
            driver.then([&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                text = box->text();
                icon = box->icon();
                // The status is copied while the box is open, so it must have been set before the
                // box was shown. Return then presses the default button.
                status = dialog.statusLabel->text();
                screenshot(w, "firmware-offline.png");
                QTest::keyClick(w, Qt::Key_Return);
            });
        load(window, dialog, driver, false);
        if (c.box) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0; }, 20000));
            // The box names the host without its port: the second row's address has one, but the
            // text goes on directly after 127.0.0.1.
            EXPECT_TRUE(text.startsWith(QStringLiteral("The update server %1 could not be reached:\n").arg(c.host)))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("connected to the network"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("Use Network Proxy"))) << text.toStdString();
            EXPECT_EQ(icon, QMessageBox::Warning);
            EXPECT_TRUE(status.startsWith(QStringLiteral("<b>"))) << "the status line says it too";
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.statusLabel->text().startsWith(QStringLiteral("<b>")); },
                                        10000))
                << dialog.statusLabel->text().toStdString();
            // An answer such as 404 must not bring up the network hint.
            EXPECT_TRUE(driver.seenTexts.isEmpty()) << driver.seenTexts.join(',').toStdString();
        }
        EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(',').toStdString();
    }
    // The cover is taken off again so that later tests in this process see the system's own
    // resolver file.
    if (privateResolver)
        ::umount("/etc/resolv.conf");
}

TEST_F(FirmwareDownload, ProxyLoginAnsweredAndCancelled)
{
    // The test is skipped, not failed, on a machine without tinyproxy.
    if (!programAvailable("tinyproxy"))
        GTEST_SKIP() << "tinyproxy is needed";
    ChildProcess server;
    const QString log = scratch.filePath(QStringLiteral("log"));
    const QString base = startServer(server, true, log);
    ASSERT_FALSE(base.isEmpty());
    describe(base);
    const int port = freePort();
    const QString conf = scratch.filePath(QStringLiteral("tinyproxy.conf"));
    // The login the proxy accepts is user with secret. The settings below offer the name someone,
    // so the first attempt cannot succeed by itself and the login dialog has to appear.
    writeFile(conf, QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nBasicAuth user secret\nLogLevel Critical\n")
                        .arg(port)
                        .toUtf8());
    ChildProcess proxy;
    ASSERT_TRUE(proxy.start({"tinyproxy", "-d", "-c", conf.toStdString()}));
    // A started process does not yet mean an open port, so a new connection is tried, each time
    // with a new socket, until one succeeds or five seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }, 5000));
    writeManagerSetting(QStringLiteral("upgradeURLEx"), base + QStringLiteral("/description.xml"));
    writeManagerSetting(QStringLiteral("tls.extraCaFile"), authority + QStringLiteral("/ca.pem"));
    writeManagerSetting(QStringLiteral("proxy.use"), true);
    writeManagerSetting(QStringLiteral("proxy.url"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    writeManagerSetting(QStringLiteral("proxy.user"), QStringLiteral("someone"));

    // The cancelled round has to come first. The answered round stores user as the proxy name, and
    // the check for the prefilled someone would no longer hold after it.
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // The log is cleared for each round, so the requests counted below belong to that round
        // alone.
        QFile::remove(log);
        mgrwidget window;
        QFlashWidget dialog(&window);
        const OpenFlashDialog opened(window, dialog);
        ModalDriver driver;
        QString prefilled, caption;
        driver.then([&](QWidget* w) {
            auto* login = qobject_cast<authenticationdialog*>(w);
            ASSERT_NE(login, nullptr);
            prefilled = login->findChild<QLineEdit*>(QStringLiteral("name"))->text();
            caption = login->findChild<QLabel*>(QStringLiteral("caption"))->text();
            if (!answer) {
                login->reject();
                return;
            }
            auto* name = login->findChild<QLineEdit*>(QStringLiteral("name"));
            // Without clearing, the typed letters would be added to the prefilled name and give
            // someoneuser.
            name->clear();
            QTest::keyClicks(name, QStringLiteral("user"));
            QTest::keyClicks(login->findChild<QLineEdit*>(QStringLiteral("password")), QStringLiteral("secret"));
            login->accept();
        });
        // With the right login the description arrives and the choice dialog opens; rejecting it
        // ends the round, which is why the description is the only request expected.
        if (answer)
            driver.then([&](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });   // the choice
        load(window, dialog, driver, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.pending() == 0; }, 15000));
        EXPECT_EQ(caption, QStringLiteral("Enter the username and password used for your proxy"));
        if (answer) {
            EXPECT_EQ(requests(log), QStringList{QStringLiteral("/description.xml")});
            EXPECT_EQ(readManagerSetting(QStringLiteral("proxy.user")).toString(), QStringLiteral("user"));
            // The accepted name is written to the settings file, while the password is kept in the
            // window's settings in memory.
            EXPECT_EQ(window.settings.proxyPassword, QStringLiteral("secret"));
        } else {
            EXPECT_EQ(prefilled, QStringLiteral("someone"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.statusLabel->text().startsWith(QStringLiteral("<b>")); },
                                        10000));
            // After the cancel nothing reached the update server, so the dialog did not go around
            // the proxy.
            EXPECT_TRUE(requests(log).isEmpty());
        }
        // The password is never written to the settings file.
        QFile settings(ManagerDesktop::instance().settingsFile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_FALSE(settings.readAll().contains("secret"));
    }
}

} // namespace

namespace {

TEST(FirmwareChoice, PreselectionByBoardSizeElseTheFirstDownload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.xml"));
    writeFile(path, "<firmware>"
                    "<download device='S' version='1.0.0' recommended='false'/>"
                    "<download device='S' version='1.1.0' recommended='yes'>"
                    "<description language='default' text='Boards (65 inch)'/></download>"
                    "<download device='S' version='1.2.0' recommended='yes'>"
                    "<description language='default' text='Boards (77 inch)'/></download>"
                    "</firmware>");
    xmlFirmwareParser parser(path);
    // The size is looked up in the description texts: 65 finds "65 inch" in the second download
    // and 77 finds the third. Size 55 matches none and 0 stands for an unknown size, so both fall
    // back to index 0, even though that download is not the recommended one.
    struct Case {
        unsigned int size;
        int selected;
    } cases[] = {{65, 1}, {77, 2}, {55, 0}, {0, 0}};
    for (const Case& c : cases) {
        // The index is read without showing the dialog, so the preselection must be made in the
        // constructor.
        FirmwareChoiceDialog choice(nullptr, QStringLiteral("S"), &parser, c.size);
        EXPECT_EQ(choice.getSelectedIndex(), c.selected) << c.size;
        const QList<QCheckBox*> boxes = choice.findChildren<QCheckBox*>();
        ASSERT_EQ(boxes.size(), 3);
        // Each box is compared, which also proves that no second box is checked beside the
        // selected one.
        for (int i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i]->isChecked(), i == c.selected) << c.size << " " << i;
        EXPECT_EQ(boxes[0]->font().weight(), QFont::Normal);
        // The recommended downloads are set in bold, which is 75 on the weight scale of Qt 5; the
        // first one is not recommended and keeps the normal weight.
        EXPECT_EQ(boxes[1]->font().weight(), 75);
    }
}

} // namespace
