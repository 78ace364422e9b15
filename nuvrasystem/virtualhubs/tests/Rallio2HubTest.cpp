// The response-server hub through the library's own rescan: the real
// libnuvrasystem bound to the real libnuvraboardex (no boards), and the
// response server played by rallio2_server.py on loopback port 8081 of the
// test's own network namespace; rallio2.ini lives in the test's own HOME.
#include "Rallio2HubFixture.h"
#include "VirtualRallio2Hub.h"

// The first start has the server generate a serial, stored under its ID;
// a later start reuses it without asking again.
TEST_F(Rallio2Hub, FirstStartStoresTheSerialAndLaterStartsReuseIt)
{
    server->command(R"({"serverId": "S-1", "serials": [4711]})");
    start();
    ASSERT_TRUE(server->waitFor([&] { return listed() && !connected.isEmpty(); }))
        << "the hub is listed once the beacon answers";
    EXPECT_EQ(connected, QList<HubHandle_t>{system->rallio2HubHandle()});
    EXPECT_EQ(info().serial, 4711u);
    EXPECT_TRUE(info().isRallio2);
    VirtualRallio2Hub* hub = system->getRallio2Hub();
    EXPECT_EQ(hub->serial(), 4711);
    EXPECT_EQ(hub->state(), 0);
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("4711"));

    // Identification in order; the three start requests go out together.
    const QList<Request> first = server->requests().mid(0, 5);
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(methods(first.mid(0, 2)),
              (QStringList{"entities/rallio_hub/getServerID", "entities/rallio_hub/generateSerialNumber"}));
    QStringList started = methods(first.mid(2));
    started.sort();
    EXPECT_EQ(started, (QStringList{"entities/beacon/get", "entities/rallio_hub/setHubName",
                                    "entities/rallio_hub/setVersionInfo"}));
    EXPECT_EQ(server->requests("setVersionInfo").value(0).parameters,
              QJsonDocument::fromJson(R"({"Product":"NuvraSystem","Version":"21.0.0","id":4711})").object());
    EXPECT_EQ(server->requests("setHubName").value(0).parameters.value("id").toInt(), 4711);
    EXPECT_EQ(server->requests("setHubName").value(0).parameters.value("Name").toString(), hub->hubName());
    EXPECT_EQ(server->requests("get").value(0).parameters, QJsonDocument::fromJson(R"({"hash":"Rallio.Hub.4711"})").object());
    // One request at a time: the poll goes on.
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= 3; }));
    stop();

    server->command(R"({"serials": [9999]})");
    const int before = server->requests().size();
    start();
    ASSERT_TRUE(server->waitFor([&] { return listed(); }));
    EXPECT_EQ(info().serial, 4711u);
    QStringList second = methods(server->requests().mid(before, 4));
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(second.takeFirst(), QStringLiteral("entities/rallio_hub/getServerID"));
    second.sort();
    EXPECT_EQ(second, (QStringList{"entities/beacon/get", "entities/rallio_hub/setHubName",
                                   "entities/rallio_hub/setVersionInfo"}));
    EXPECT_TRUE(server->requests("generateSerialNumber").size() == 1) << "the stored serial is reused";
}

// A failed identification stores nothing, leaves both flags clear and is
// retried by the next rescan, not at once.
TEST_F(Rallio2Hub, FailedIdentificationIsRetriedByTheNextRescan)
{
    struct Case {
        const char* setup;
        const char* lastMethod;
    };
    const Case cases[] = {
        {R"({"serials": [0]})", "generateSerialNumber"},
        {R"({"failMethod": "generateSerialNumber"})", "generateSerialNumber"},
        {R"({"failMethod": "getServerID"})", "getServerID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        server->command(R"({"serials": [77], "failMethod": ""})");
        server->command(QString::fromLatin1(c.setup));
        const int before = server->requests().size();
        start();
        VirtualRallio2Hub* hub = system->getRallio2Hub();
        ASSERT_TRUE(server->waitFor([&] {
            return server->requests(QString::fromLatin1(c.lastMethod)).size() > 0 &&
                   server->requests().size() > before && !hub->initializing();
        }));
        server->waitFor([] { return false; }, 300);
        EXPECT_FALSE(hub->initialized());
        EXPECT_FALSE(hub->initializing());
        EXPECT_EQ(hub->serial(), 0);
        EXPECT_FALSE(listed());
        EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("<none>"));
        EXPECT_EQ(server->requests().size() - before, c.lastMethod == std::string("getServerID") ? 1 : 2)
            << "no instant restart";

        server->command(R"({"serials": [77], "failMethod": ""})");
        system->updateHubs();
        ASSERT_TRUE(server->waitFor([&] { return listed(); })) << "the next rescan identifies the hub";
        EXPECT_EQ(info().serial, 77u);
        stop();
        QFile::remove(QDir::homePath() + QStringLiteral("/.config/Halvane/rallio2.ini"));
    }
}

// Network failures drop the hub at the fourth in a row, the poll goes on and
// an answer brings it back; server errors do not count.
TEST_F(Rallio2Hub, BeaconNetworkFailuresDropTheHubAndAnAnswerBringsItBack)
{
    start();
    ASSERT_TRUE(server->waitFor([&] { return listed(); }));
    VirtualRallio2Hub* hub = system->getRallio2Hub();

    server->command(R"({"mode": "error"})");
    int gets = server->requests("get").size();
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= gets + 6; }));
    EXPECT_TRUE(listed()) << "server errors leave the beacon working";
    EXPECT_TRUE(hub->beaconWorking());

    server->command(R"({"mode": "drop"})");
    ASSERT_TRUE(server->waitFor([&] { return !listed() && !disconnected.isEmpty(); }))
        << "the fourth network failure drops the hub";
    EXPECT_EQ(disconnected, QList<HubHandle_t>{system->rallio2HubHandle()});
    EXPECT_FALSE(hub->beaconWorking());
    EXPECT_TRUE(hub->initialized());
    EXPECT_EQ(hub->state(), 2) << "not connected once dropped";
    gets = server->requests("get").size();
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= gets + 2; })) << "polling goes on";

    server->command(R"({"mode": "normal"})");
    ASSERT_TRUE(server->waitFor([&] { return listed() && connected.size() == 2; })) << "an answer brings the hub back";
    EXPECT_TRUE(hub->beaconWorking());
}

// A change of the server settings is taken up once, after the debounce;
// the hub's own serial write resets nothing.
TEST_F(Rallio2Hub, SettingsChangeReidentifiesAndOwnSerialWriteDoesNot)
{
    start();
    ASSERT_TRUE(server->waitFor([&] { return listed(); }));
    VirtualRallio2Hub* hub = system->getRallio2Hub();
    // Longer than the debounce after the serial write: still listed, asked once.
    server->waitFor([] { return false; }, 4000);
    EXPECT_TRUE(listed());
    EXPECT_EQ(server->requests("getServerID").size(), 1);

    server->command(R"({"serverId": "S-2", "serials": [555]})");
    {
        QProcess p;
        p.start(QStringLiteral("crudini"), {QStringLiteral("--set"),
                                            QDir::homePath() + QStringLiteral("/.config/Halvane/rallio2.ini"),
                                            QStringLiteral("config"), QStringLiteral("hubName"),
                                            QStringLiteral("Room 9")});
        ASSERT_TRUE(p.waitForFinished(10000));
    }
    ASSERT_TRUE(server->waitFor([&] { return hub->serial() == 555 && listed(); }));
    EXPECT_EQ(hub->hubName(), QStringLiteral("Room 9"));
    EXPECT_EQ(server->requests("getServerID").size(), 2);
    EXPECT_EQ(server->requests("setHubName").last().parameters.value("Name").toString(), QStringLiteral("Room 9"));
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-2"), QStringLiteral("serial")), QStringLiteral("555"));
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("1001"));
}
