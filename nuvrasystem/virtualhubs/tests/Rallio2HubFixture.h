// The response-server hub tests' fixture: rallio2_server.py on loopback port
// 8081 of the test's own network namespace with its request log and commands,
// and the real libnuvrasystem bound to the real libnuvraboardex (no boards),
// started in a HOME of the test's own that holds rallio2.ini.
#pragma once

#include "JsonText.h"
#include "NuvraSystem.h"
#include "VirtualRallio2Hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Nuvrasystem;

// googletest looks for PrintTo in the namespace of the printed type, so this overload has to sit
// where QString is declared for a failed comparison to show readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

struct Request {
    QString method;
    QJsonObject parameters;
};

// rallio2_server.py, its request log and its commands.
class Rallio2Server {
public:
    Rallio2Server()
    {
        process.setProgram(QStringLiteral("python3"));
        process.setArguments({QStringLiteral(NUVRA_RALLIO2_SERVER), QStringLiteral("8081")});
        // The script's errors go to the test's own stderr and so do not mix with the JSON lines
        // that pump() reads from stdout.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        ready = waitFor([this] { return readyLine; });
    }
    ~Rallio2Server()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    void command(const QString& json)
    {
        // Acknowledgements are counted, so one that belongs to an earlier command cannot end this
        // wait.
        const int before = acknowledged;
        // One line per command: the text may span several.
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        // Text that does not parse as JSON is sent as it stands; the newline ends the command.
        process.write((doc.isNull() ? json.toUtf8() : doc.toJson(QJsonDocument::Compact)) + "\n");
        waitFor([&] { return acknowledged > before; });
    }

    // Requests seen so far whose method ends with name (all when empty).
    QList<Request> requests(const QString& name = QString())
    {
        // This takes in what has already arrived without waiting, so a test that expects a new
        // request goes through waitFor() first.
        pump();
        QList<Request> out;
        // The slash makes name match a whole last segment: "get" finds entities/beacon/get, while
        // "Name" would not find setHubName.
        for (const Request& r : log)
            if (name.isEmpty() || r.method.endsWith(QLatin1Char('/') + name))
                out.append(r);
        return out;
    }

    // The condition is tested before the clock, so one that already holds returns at once. One
    // that never holds makes a pause of timeoutMs during which events still run.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            // Timers and network replies of this thread are delivered here while the test waits; a
            // plain sleep would hold them up.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForReadyRead(20);
            pump();
        }
        return true;
    }

    bool ready = false;

private:
    void pump()
    {
        // A line that has only partly arrived stays buffered until the rest has come.
        while (process.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
            const QString kind = line.value(QStringLiteral("kind")).toString();
            if (kind == QLatin1String("ready"))
                readyLine = true;
            else if (kind == QLatin1String("ok"))
                ++acknowledged;
            else if (kind == QLatin1String("request"))
                log.append({line.value(QStringLiteral("method")).toString(),
                            line.value(QStringLiteral("parameters")).toObject()});
        }
    }

    QProcess process;
    QList<Request> log;
    bool readyLine = false;
    int acknowledged = 0;
};

class Rallio2System : public NuvraSystem {
public:
    Rallio2System() : NuvraSystem(NUVRA_BOARDEX_LIBRARY) {}
};

inline QString crudini(const QString& section, const QString& key)
{
    QProcess p;
    p.start(QStringLiteral("crudini"),
            {QStringLiteral("--get"), QDir::homePath() + QStringLiteral("/.config/Halvane/rallio2.ini"), section, key});
    p.waitForFinished(10000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QStringLiteral("<none>");
}

inline QStringList methods(const QList<Request>& requests)
{
    QStringList out;
    for (const Request& r : requests)
        out << r.method;
    return out;
}

class Rallio2Hub : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The environment is set before a system exists, so the library's settings and crudini()
        // both resolve inside home.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        server.reset(new Rallio2Server);
        ASSERT_TRUE(server->ready) << "rallio2_server.py did not start";
    }
    void TearDown() override { stop(); }

    void start()
    {
        system.reset(new Rallio2System);
        // Both signals are connected before initialise() so that an early one is not missed. The
        // lists are not cleared, so after a restart they still hold the earlier handles.
        QObject::connect(system.get(), &NuvraSystem::newNuvraHubConnected, system.get(),
                         [this](HubHandle_t h) { connected.append(h); });
        QObject::connect(system.get(), &NuvraSystem::nuvraHubDisconnected, system.get(),
                         [this](HubHandle_t h) { disconnected.append(h); });
        ASSERT_TRUE(system->initialise());
    }
    void stop()
    {
        if (system)
            system->shutdown();
        system.reset();
    }

    bool listed()
    {
        QMap<int, HubDisplayInfo> map;
        system->getNuvraHubInfoMap(map);
        return map.contains(system->rallio2HubHandle());
    }
    HubDisplayInfo info()
    {
        QMap<int, HubDisplayInfo> map;
        system->getNuvraHubInfoMap(map);
        return map.value(system->rallio2HubHandle());
    }

    // Started, listed and holding the server's device list.
    VirtualRallio2Hub* ready()
    {
        start();
        VirtualRallio2Hub* hub = system->getRallio2Hub();
        // The base hub's construction records its own failures; the connect is to record none.
        hub->recordError(Hub::Error_None);
        if (!server->waitFor([&] { return listed() && server->requests("getDeviceList").size() > 0; }))
            return nullptr;
        // The server logs the request before the hub has handled the reply, so the connected state
        // needs a wait of its own.
        server->waitFor([&] { return hub->isConnected(); });
        return hub;
    }
    QList<Device*> devices(VirtualRallio2Hub* hub)
    {
        QList<Device*> list;
        hub->readNuvraexpressionList(&list);
        return list;
    }
    // Queues one beacon signal of a device.
    void queueSignal(const char* name, quint32 uid, const QString& value = QString())
    {
        // A null value is replaced by the uid: queueSignal("DeviceRegistered", 7) sends the source
        // Rallio.Device.7 with the value "7".
        server->command(QStringLiteral(R"({"signal": {"SourceHash": "Rallio.Device.%1", "Signal": "%2", "Value": "%3"}})")
                            .arg(uid)
                            .arg(QLatin1String(name))
                            .arg(value.isNull() ? QString::number(uid) : value));
    }
    // Waits until count requests of that method have come.
    bool requested(const QString& name, int count)
    {
        return server->waitFor([&] { return server->requests(name).size() >= count; });
    }
    // The "id" of every hub request is the serial; the rest is compared.
    QJsonObject last(const QString& name)
    {
        // With no such request the index is -1 and value() yields an empty Request, so the id
        // check below fails instead of reading out of range.
        QJsonObject p = server->requests(name).value(server->requests(name).size() - 1).parameters;
        EXPECT_EQ(p.take(QStringLiteral("id")).toInt(), system->getRallio2Hub()->serial()) << name.toStdString();
        return p;
    }

    QTemporaryDir home;
    std::unique_ptr<Rallio2Server> server;
    std::unique_ptr<Rallio2System> system;
    // These are destroyed before system, whose signals append to them, so TearDown() has to stop
    // the system first.
    QList<HubHandle_t> connected, disconnected;
};
