// The real nuvrarelay, copied into a folder with its files, in a network
// namespace of the test's own: ports, log lines, signals, TLS files and the
// web folder as curl sees them.
#include "RelayTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Drives one relay process at a time. The usual order is prepare, start, logLine or listensOn to
// wait until the relay is ready, then stopWith. Tests that loop over several folders skip prepare
// and set program themselves.
class RelayProgram : public testing::Test {
protected:
    // An upper limit, not a fixed delay: logLine returns as soon as the line appears.
    static const int kLineMs = 30000;

    bool prepare(bool tls = true, const QByteArray& ini = QByteArray())
    {
        if (!folder.make(tls, ini))
            return false;
        program = folder.path() + "/nuvrarelay";
        // QFile::copy doesn't overwrite, so this returns false if the program is already in the
        // folder. It carries the permissions over, which keeps the copy executable.
        return QFile::copy(QStringLiteral(RELAY_PROGRAM), program);
    }

    bool start(const QStringList& arguments = {})
    {
        // The copy beside its files finds the libraries of the build tree.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_LIBRARY_PATH", QStringLiteral(RELAY_LIBRARY_DIR));
        relay.setProcessEnvironment(env);
        relay.setProgram(program);
        relay.setArguments(arguments);
        // From the root directory, a relative path to the settings, TLS or web files doesn't lead
        // into the test folder, so the relay has to locate them some other way.
        relay.setWorkingDirectory("/");
        // canReadLine and readLine work on standard output by default; merging the channels makes
        // the log on standard error readable through them.
        relay.setProcessChannelMode(QProcess::MergedChannels);
        relay.start();
        return relay.waitForStarted(5000);
    }

    // Standard error until a line containing text, or empty. The limit allows
    // for a ThreadSanitizer build on a loaded machine, many times slower.
    QString logLine(const QString& text, int timeoutMs = kLineMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Complete lines already buffered are read before waiting for more. Lines passed over
            // on the way to a match are consumed, so callers must ask for log lines in the order
            // the relay writes them.
            while (relay.canReadLine()) {
                const QString l = QString::fromUtf8(relay.readLine()).trimmed();
                log << l;
                if (l.contains(text))
                    return l;
            }
            // Short waits let the loop notice both the time limit and the end of the process.
            relay.waitForReadyRead(50);
            // Lines written just before an exit are still read; the loop gives up early only when
            // the process has ended and no complete line is left.
            if (relay.state() == QProcess::NotRunning && !relay.canReadLine())
                break;
        }
        return QString();
    }

    // Listening sockets as ss shows them ("127.0.0.1:9082").
    static QString listening()
    {
        QProcess ss;
        // No header, listening sockets only, TCP only, and numeric addresses and ports.
        ss.start("ss", {"-Hltn"});
        ss.waitForFinished(5000);
        QStringList local;
        // simplified() squeezes the column padding to single spaces, so the local address is the
        // field at index 3, after the state and the two queue sizes.
        for (const QString& l : QString::fromUtf8(ss.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            local << l.simplified().section(' ', 3, 3);
        return local.join(' ');
    }

    // Polls until the address is present or absent as expected, for 200 rounds of 25 ms plus the
    // time ss takes. With expected false it returns true at once if the port isn't open yet, so
    // tests first wait for a log line or an exit. Comparing whole entries keeps port 9082 from
    // matching inside a longer number.
    bool listensOn(const QString& address, bool expected)
    {
        for (int i = 0; i < 200; ++i) {
            if (listening().split(' ').contains(address) == expected)
                return true;
            QTest::qWait(25);
        }
        return false;
    }

    int stopWith(int signal)
    {
        ::kill(pid_t(relay.processId()), signal);
        relay.waitForFinished(10000);
        // -1 stands for a process ended by a crash or by the signal itself, so a relay without a
        // handler for the signal can't pass for a normal exit with 0.
        return relay.exitStatus() == QProcess::NormalExit ? relay.exitCode() : -1;
    }

    // curl's status line, headers and body for a path.
    QString curl(const QString& path, const QStringList& extra = {})
    {
        QProcess c;
        // --path-as-is stops curl from resolving "/../" before sending, which would hide those
        // paths from the relay. --cacert makes curl check the relay's certificate against the
        // folder's own authority, and -i puts the status line and headers in front of the body.
        c.start("curl", QStringList{"-s", "-i", "--path-as-is", "--cacert", folder.ca()} + extra
                            + QStringList{"https://127.0.0.1:9082" + path});
        c.waitForFinished(10000);
        return QString::fromUtf8(c.readAllStandardOutput());
    }

    void TearDown() override
    {
        // A failed ASSERT leaves the test body early with the relay still running. It is killed
        // here so that it can't hold the port when the next test starts.
        if (relay.state() != QProcess::NotRunning) {
            relay.kill();
            relay.waitForFinished(5000);
        }
    }

    RelayFolder folder;
    // The executable that start() runs, set by prepare or directly by a test.
    QString program;
    // Reused for successive runs within a test, so one run must have ended before start() is
    // called again.
    QProcess relay;
    QStringList log;
};

TEST_F(RelayProgram, PortFromDefaultsFileAndCommandLine)
{
    // Shows the precedence: the default gives way to the settings file, and that to the command
    // line, where the last --port wins. A --port without a value changes nothing, so the file's
    // 9100 stands, and --debug leaves the port alone.
    struct Case {
        QByteArray ini;
        QStringList arguments;
        QString port;
    } cases[] = {
        {{}, {}, "9082"},
        {"relay_port=9100\n", {}, "9100"},
        {"relay_port=9100\n", {"--port", "9200"}, "9200"},
        {{}, {"--port", "9200", "--port", "9300"}, "9300"},
        {"relay_port=9100\n", {"--port"}, "9100"},
        {{}, {"--debug"}, "9082"},
    };
    for (const Case& c : cases) {
        RelayFolder f;
        ASSERT_TRUE(f.make(true, c.ini));
        const QString prog = f.path() + "/nuvrarelay";
        ASSERT_TRUE(QFile::copy(QStringLiteral(RELAY_PROGRAM), prog));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_LIBRARY_PATH", QStringLiteral(RELAY_LIBRARY_DIR));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(prog, c.arguments);
        ASSERT_TRUE(p.waitForStarted());
        QString line;
        QElapsedTimer t;
        t.start();
        // A reading loop of its own, because logLine reads only the fixture's process. If the line
        // never comes, it stays empty and the comparison below fails.
        while (line.isEmpty() && t.elapsed() < kLineMs) {
            p.waitForReadyRead(50);
            while (p.canReadLine()) {
                const QString l = QString::fromUtf8(p.readLine());
                if (l.contains("Started on port"))
                    line = l.trimmed();
            }
        }
        EXPECT_EQ(line, "<6>NuvraRelay: Started on port " + c.port) << c.arguments.join(' ').toStdString();
        // The log line is only the relay's word; the socket list confirms that the port is open.
        EXPECT_TRUE(listensOn("127.0.0.1:" + c.port, true)) << c.port.toStdString();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
        // The port has to be free again before the next case, as several cases share a number.
        EXPECT_TRUE(listensOn("127.0.0.1:" + c.port, false));
    }
}

TEST_F(RelayProgram, BadPortsOpenNothingAndTheServiceRuns)
{
    // Covers text, a negative number and values outside 1 to 65535, such as 0 and 70000.
    for (const char* port : {"abc", "0", "70000", "-1", ""}) {
        RelayFolder f;
        ASSERT_TRUE(f.make());
        program = f.path() + "/nuvrarelay";
        ASSERT_TRUE(QFile::copy(QStringLiteral(RELAY_PROGRAM), program));
        ASSERT_TRUE(start({"--port", port}));
        EXPECT_FALSE(logLine("is not a port number").isEmpty()) << port;
        EXPECT_FALSE(logLine("No server is listening").isEmpty()) << port;
        // The whole list must be empty, which also rules out a fallback to the default port.
        EXPECT_TRUE(listening().isEmpty()) << listening().toStdString();
        EXPECT_EQ(stopWith(SIGTERM), 0);
    }
}

TEST_F(RelayProgram, MissingOrMismatchedTlsFilesOpenNoPort)
{
    // False asks for a folder without the TLS files.
    ASSERT_TRUE(prepare(false));
    ASSERT_TRUE(start());
    EXPECT_FALSE(logLine("libwebsocket init failed").isEmpty());
    EXPECT_FALSE(logLine("No server is listening on port 9082").isEmpty());
    // Meaningful only after the log lines above: before the relay has tried to open the port, this
    // would pass as well.
    EXPECT_TRUE(listensOn("127.0.0.1:9082", false));
    EXPECT_EQ(relay.state(), QProcess::Running);
    EXPECT_EQ(stopWith(SIGTERM), 0);

    // A key that belongs to another certificate.
    RelayFolder other;
    ASSERT_TRUE(other.make());
    RelayFolder mismatched;
    ASSERT_TRUE(mismatched.make());
    // The old key is removed first because QFile::copy won't replace an existing file. The
    // certificate stays, so the folder ends up with a valid pair's certificate and another pair's
    // key.
    QFile::remove(mismatched.path() + "/ssl/nuvrarelay.key");
    QFile::copy(other.path() + "/ssl/nuvrarelay.key", mismatched.path() + "/ssl/nuvrarelay.key");
    program = mismatched.path() + "/nuvrarelay";
    ASSERT_TRUE(QFile::copy(QStringLiteral(RELAY_PROGRAM), program));
    ASSERT_TRUE(start());
    EXPECT_FALSE(logLine("libwebsocket init failed").isEmpty());
    EXPECT_TRUE(listensOn("127.0.0.1:9082", false));
    EXPECT_EQ(stopWith(SIGINT), 0);
}

TEST_F(RelayProgram, SignalsStopPauseAndResume)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        RelayFolder f;
        ASSERT_TRUE(f.make());
        program = f.path() + "/nuvrarelay";
        ASSERT_TRUE(QFile::copy(QStringLiteral(RELAY_PROGRAM), program));
        ASSERT_TRUE(start());
        // By default these signals end a process, so none is sent until the relay has reported its
        // start.
        ASSERT_FALSE(logLine("Started on port 9082").isEmpty());
        ASSERT_TRUE(listensOn("127.0.0.1:9082", true));
        if (signal == SIGTERM) {
            // The second round shows that a resumed relay can be paused again. One stop signal is
            // enough for this part, so it runs for SIGTERM only.
            for (int round = 0; round < 2; ++round) {
                ::kill(pid_t(relay.processId()), SIGUSR1);
                EXPECT_FALSE(logLine("<6>NuvraRelay: Paused on port 9082").isEmpty());
                EXPECT_TRUE(listensOn("127.0.0.1:9082", false));
                ::kill(pid_t(relay.processId()), SIGUSR2);
                EXPECT_FALSE(logLine("<6>NuvraRelay: Resumed on port 9082").isEmpty());
                EXPECT_TRUE(listensOn("127.0.0.1:9082", true));
            }
        }
        ::kill(pid_t(relay.processId()), signal);
        EXPECT_FALSE(logLine("<6>NuvraRelay: Stopped on port 9082").isEmpty()) << signal;
        ASSERT_TRUE(relay.waitForFinished(10000));
        EXPECT_EQ(relay.exitCode(), 0) << signal;
    }
}

TEST_F(RelayProgram, InterfaceSetting)
{
    ASSERT_TRUE(prepare(true, "relay_interface=192.0.2.1\n"));
    ASSERT_TRUE(start());
    EXPECT_TRUE(listensOn("192.0.2.1:9082", true));
    // Checked after the configured address has appeared; any earlier, the loopback address would
    // be missing simply because nothing was open yet.
    EXPECT_FALSE(listening().contains("127.0.0.1:9082"));
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

TEST_F(RelayProgram, WithoutHubsTheRelayAnswersItsClientsAndKeepsAlive)
{
    ASSERT_TRUE(prepare());
    ASSERT_TRUE(start());
    ASSERT_TRUE(listensOn("127.0.0.1:9082", true));
    WsClient ws;
    ASSERT_TRUE(ws.start("wss://127.0.0.1:9082", folder.ca()));
    ASSERT_EQ(ws.line(), "open relay-protocol");
    // Body of the next message without the address and the time stamp.
    auto next = [&] {
        // Drops the address in front, then the stamp: "hubCount,1700000000123,0" becomes
        // "hubCount,0". A packet with nothing after its stamp keeps a trailing comma, as in
        // "questionDevices,". The keep-alive has no stamp and is returned as it is.
        const QString body = ws.message(7000).section(',', 1);
        return body.startsWith("keepAlive") ? body : body.section(',', 0, 0) + ',' + body.section(',', 2);
    };
    QStringList got;
    for (const char* command : {"hub,count", "board,touchAndPenCount", "hub,startRegistrationSession,2,0,0,ABC,0,0,0",
                                "hub,removeNuvraDevice,17,5", "question,stopQuestion", "question,getRegisteredDevices",
                                "capabilities,getAll"}) {
        ws.command(QString("send ") + command);
        QString packet = next();
        // Keep-alives come on their own schedule and may arrive ahead of an answer. Waiting for
        // each answer before sending the next command keeps the list in command order.
        while (packet.startsWith("keepAlive"))
            packet = next();
        got << packet;
    }
    EXPECT_EQ(got, QStringList({"hubCount,0", "board,0,0", "registrationComplete,0", "removeNuvraDevice,17,5,0",
                                "questionSession,0", "questionDevices,",
                                "allCapabilities,0,0,multipleChoice:0:0:0:0:0,sortInOrder:0:0:0:0:0,likert:0:0:0,"
                                "yesNo:0:0,trueFalse:0:0,numeric:0,text:0"}))
        << got.join('|').toStdString();
    // Commands for a response hub answer nothing without one; the keep-alive comes regardless.
    for (const char* command : {"hub,resetSession", "enhanced,startSession,1", "hub,getState", "Hub,count"})
        ws.command(QString("send ") + command);
    // Keep-alives aren't skipped here, so an answer to any of the four commands arriving first
    // would fail the check. "Hub,count" differs from the answered "hub,count" only by its capital,
    // so command names are case-sensitive.
    EXPECT_EQ(next(), "keepAlive5");
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

TEST_F(RelayProgram, WebFolderOverHttpsOnly)
{
    ASSERT_TRUE(prepare());
    ASSERT_TRUE(start());
    ASSERT_TRUE(listensOn("127.0.0.1:9082", true));

    const QString index = curl("/");
    EXPECT_TRUE(index.startsWith("HTTP/1.1 200")) << index.toStdString();
    // Header names are case-insensitive in HTTP/1.1, so their spelling is left open.
    EXPECT_TRUE(index.contains("content-type: text/html", Qt::CaseInsensitive));
    EXPECT_TRUE(index.contains("<html><body>relay</body></html>"));

    const QString info = curl("/info");
    EXPECT_TRUE(info.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(info.contains("content-type: application/json", Qt::CaseInsensitive));
    // These are matched exactly, without a space after the colon, since the relay sends the text
    // as its own code builds it.
    for (const char* header : {"Access-Control-Allow-Credentials:true", "Access-Control-Allow-Origin:*",
                               "Cache-Control:no-store, no-cache, must-revalidate, max-age=0"})
        EXPECT_TRUE(info.contains(header)) << header;

    const QString png = curl("/logo.png");
    EXPECT_TRUE(png.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(png.contains("content-type: image/png", Qt::CaseInsensitive));

    // "%2e%2e" is the percent-encoded "..", which has to be refused like the plain form. A file
    // that doesn't exist gets the same 404, so the status doesn't reveal which paths were refused.
    for (const char* refused : {"/../secret.txt", "/../ssl/nuvrarelay.key", "/../nuvrarelay", "/missing.html",
                                "/img/../../secret.txt", "/%2e%2e/secret.txt"}) {
        const QString answer = curl(refused);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 404")) << refused << ": " << answer.left(60).toStdString();
        // Checks the body as well, since a 404 status alone wouldn't rule out file contents being
        // sent with it.
        EXPECT_FALSE(answer.contains("not for clients")) << refused;
    }

    // No plain HTTP on the port.
    QProcess plain;
    // curl prints 000 as the status when it received no HTTP response at all; a redirect or an
    // error page would show its own number.
    plain.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:9082/"});
    plain.waitForFinished(10000);
    EXPECT_EQ(QString::fromUtf8(plain.readAllStandardOutput()), "000");
    EXPECT_EQ(stopWith(SIGTERM), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // QTest::qWait in listensOn needs the application object, so it is created before the tests
    // run.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
