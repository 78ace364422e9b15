// The relay's folder as the tests give it (ssl/ from a throw-away authority,
// www/, the settings file) and websocket clients played by npm ws.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

// A folder with www/ and, when tls is set, ssl/ with a certificate for
// localhost, 127.0.0.1 and 192.0.2.1 signed by ca.crt.
class RelayFolder {
public:
    bool make(bool tls = true, const QByteArray& ini = QByteArray())
    {
        if (!dir.isValid())
            return false;
        QDir d(dir.path());
        d.mkpath("www/img");
        d.mkpath("ssl");
        write("www/index.html", "<html><body>relay</body></html>\n");
        write("www/info.json", "{\"websocket\":true}\n");
        // A 1 x 1 PNG.
        write("www/logo.png", QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                                  "1f15c4890000000d49444154789c63000100000500010d0a2db40000"
                                                  "000049454e44ae426082"));
        write("secret.txt", "not for clients\n");
        if (!ini.isEmpty())
            write("nuvrarelay.ini", ini);
        if (!tls)
            return true;
        const QString script = QStringLiteral(
            "set -e; cd '%1'; "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
            "-days 2 -subj /CN=relay-test-authority 2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ssl/nuvrarelay.key "
            "-out server.csr -subj /CN=localhost 2>/dev/null; "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:192.0.2.1\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out ssl/nuvrarelay.crt "
            "-days 2 -extfile san.ext 2>/dev/null")
                                   .arg(dir.path());
        return QProcess::execute("sh", {"-c", script}) == 0;
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.path() + "/" + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QString path() const { return dir.path(); }
    QString ca() const { return dir.path() + "/ca.crt"; }

    QTemporaryDir dir;
};

// One npm ws client (relay/tests/ws_client.js) and its report lines.
class WsClient {
public:
    bool start(const QString& url, const QString& ca, const QString& protocol = "relay-protocol",
               const QString& origin = "-")
    {
        return startScript("ws_client.js", {url, protocol, origin, ca}, ca);
    }
    // A SockJS client (sockjs_client.js) of the relay at url.
    bool startSockjs(const QString& url, const QString& ca) { return startScript("sockjs_client.js", {url}, ca); }

    bool startScript(const QString& script, const QStringList& arguments, const QString& ca)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QStringLiteral(RELAY_NODE_DIR) + "/node_modules");
        env.insert("NODE_EXTRA_CA_CERTS", ca);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("node", QStringList{QStringLiteral(RELAY_TEST_DIR) + "/" + script} + arguments);
        return process.waitForStarted(5000);
    }
    // The next report line, or empty after timeoutMs.
    QString line(int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine()) {
            if (t.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                if (!process.canReadLine())
                    return QString();
            QTest::qWait(5);
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    // The next message, decoded from its JSON report.
    QString message(int timeoutMs = 10000)
    {
        const QString l = line(timeoutMs);
        if (!l.startsWith("msg "))
            return "<" + l + ">";
        // The report is one JSON string.
        return QJsonDocument::fromJson("[" + l.mid(4).toUtf8() + "]").array().at(0).toString();
    }
    void command(const QString& text) { process.write(text.toUtf8() + "\n"); }
    // How many messages a collecting client (ws_client.js "collect") keeps, or -1.
    int kept()
    {
        command("count");
        const QString l = line();
        return l.startsWith("count ") ? l.mid(6).toInt() : -1;
    }
    // Waits until a collecting client keeps at least n messages; the number kept then.
    int keeps(int n, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        int k = kept();
        while (k >= 0 && k < n && t.elapsed() < timeoutMs) {
            QTest::qWait(5);
            k = kept();
        }
        return k;
    }
    ~WsClient()
    {
        process.kill();
        process.waitForFinished(2000);
    }

    QProcess process;
};
