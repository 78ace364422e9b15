// The response-server hub through the library's own rescan: the real
// libnuvrasystem bound to the real libnuvraboardex (no boards), and the
// response server played by rallio2_server.py on loopback port 8081 of the
// test's own network namespace; rallio2.ini lives in the test's own HOME.
#include "EnhancedQuestionSession.h"
#include "InformationResponse.h"
#include "MathTestTools.h"
#include "OKResponse.h"
#include "Rallio2HubFixture.h"
#include "VirtualRallio2Hub.h"

#include <QJsonArray>

#include <algorithm>
#include <functional>
#include <iterator>

// The first start has the server generate a serial, stored under its ID;
// a later start reuses it without asking again.
TEST_F(Rallio2Hub, FirstStartStoresTheSerialAndLaterStartsReuseIt)
{
    // The server will call itself S-1 and hand out 4711 as its next serial; both values are looked
    // for in the settings file further down.
    server->command(R"({"serverId": "S-1", "serials": [4711]})");
    start();
    // The listing and the connect signal are awaited together, because the checks below read both
    // and neither is assumed to come first.
    ASSERT_TRUE(server->waitFor([&] { return listed() && !connected.isEmpty(); }))
        << "the hub is listed once the beacon answers";
    // Comparing the whole list also shows that the connect was signalled once, not repeated by
    // later polls.
    EXPECT_EQ(connected, QList<HubHandle_t>{system->rallio2HubHandle()});
    EXPECT_EQ(info().serial, 4711u);
    EXPECT_TRUE(info().isRallio2);
    VirtualRallio2Hub* hub = system->getRallio2Hub();
    EXPECT_EQ(hub->serial(), 4711);
    EXPECT_EQ(hub->state(), 0);
    // The section name is SERVER_ followed by the server's ID, so serials of different servers can
    // stand side by side in one file.
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("4711"));

    // Identification in order; the three start requests go out together. The
    // server's log of them may come after the hub is listed.
    ASSERT_TRUE(server->waitFor([&] { return server->requests().size() >= 5; }));
    // Five requests make up a first start: two that identify the hub and three that follow. Beacon
    // polls beyond these are cut off by mid().
    const QList<Request> first = server->requests().mid(0, 5);
    ASSERT_EQ(first.size(), 5);
    // These two have a fixed order: the server's ID selects the section where a stored serial is
    // looked up, and a new serial is asked for when there is none.
    EXPECT_EQ(methods(first.mid(0, 2)),
              (QStringList{"entities/rallio_hub/getServerID", "entities/rallio_hub/generateSerialNumber"}));
    // The remaining three are sorted by name before the comparison, since they travel together and
    // may be logged in a different order from run to run.
    QStringList started = methods(first.mid(2));
    started.sort();
    EXPECT_EQ(started, (QStringList{"entities/beacon/get", "entities/rallio_hub/setHubName",
                                    "entities/rallio_hub/setVersionInfo"}));
    // Here the parameters are compared whole, with the id, to show that the new serial 4711 is
    // already used in the first requests after it was generated.
    EXPECT_EQ(server->requests("setVersionInfo").value(0).parameters,
              QJsonDocument::fromJson(R"({"Product":"NuvraSystem","Version":"21.0.0","id":4711})").object());
    EXPECT_EQ(server->requests("setHubName").value(0).parameters.value("id").toInt(), 4711);
    EXPECT_EQ(server->requests("setHubName").value(0).parameters.value("Name").toString(), hub->hubName());
    // The beacon poll carries no id; the serial is part of the hash instead, so 4711 gives
    // Rallio.Hub.4711.
    EXPECT_EQ(server->requests("get").value(0).parameters, QJsonDocument::fromJson(R"({"hash":"Rallio.Hub.4711"})").object());
    // One request at a time: the poll goes on.
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= 3; }));
    // Only the library side is stopped. The server process, its request log and the settings file
    // stay for the second start.
    stop();

    // If the hub asked for a serial again it would now get 9999, so finding 4711 afterwards proves
    // that the stored one was read.
    server->command(R"({"serials": [9999]})");
    // The log runs on across both starts, so the second start's requests are those from this index
    // on.
    const int before = server->requests().size();
    start();
    // A start with a stored serial needs four requests, one fewer than the first:
    // generateSerialNumber drops out.
    ASSERT_TRUE(server->waitFor([&] { return listed() && server->requests().size() >= before + 4; }));
    EXPECT_EQ(info().serial, 4711u);
    QStringList second = methods(server->requests().mid(before, 4));
    ASSERT_EQ(second.size(), 4);
    // The server's ID is still asked first, because without it the hub cannot tell which stored
    // serial applies. The other three are sorted as before.
    EXPECT_EQ(second.takeFirst(), QStringLiteral("entities/rallio_hub/getServerID"));
    second.sort();
    EXPECT_EQ(second, (QStringList{"entities/beacon/get", "entities/rallio_hub/setHubName",
                                   "entities/rallio_hub/setVersionInfo"}));
    // The count covers both starts, so the single request is the one made by the first.
    EXPECT_TRUE(server->requests("generateSerialNumber").size() == 1) << "the stored serial is reused";
}

// A failed identification stores nothing, leaves both flags clear and is
// retried by the next rescan, not at once.
TEST_F(Rallio2Hub, FailedIdentificationIsRetriedByTheNextRescan)
{
    // setup is the command that makes identification fail, and lastMethod is the request at which
    // the sequence is expected to end.
    struct Case {
        const char* setup;
        const char* lastMethod;
    };
    // A serial of 0 comes in a successful answer and still has to count as a failed
    // identification, just like an error from either request.
    const Case cases[] = {
        {R"({"serials": [0]})", "generateSerialNumber"},
        {R"({"failMethod": "generateSerialNumber"})", "generateSerialNumber"},
        {R"({"failMethod": "getServerID"})", "getServerID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        // The server outlives each pass, so the settings of the previous case are cleared first.
        // The case's own command then overrides one of them, for example serials by [0].
        server->command(R"({"serials": [77], "failMethod": ""})");
        server->command(QString::fromLatin1(c.setup));
        const int before = server->requests().size();
        start();
        VirtualRallio2Hub* hub = system->getRallio2Hub();
        // The log may hold lastMethod from an earlier case, so a request newer than before is
        // demanded as well, along with the end of the running identification.
        ASSERT_TRUE(server->waitFor([&] {
            return server->requests(QString::fromLatin1(c.lastMethod)).size() > 0 &&
                   server->requests().size() > before && !hub->initializing();
        }));
        // This condition never holds, so the call is a pause of 300 ms in which an immediate retry
        // would show up in the request count.
        server->waitFor([] { return false; }, 300);
        EXPECT_FALSE(hub->initialized());
        EXPECT_FALSE(hub->initializing());
        EXPECT_EQ(hub->serial(), 0);
        EXPECT_FALSE(listed());
        EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("<none>"));
        // A failure of getServerID ends the sequence after one request, the other two cases after
        // two. The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(server->requests().size() - before, c.lastMethod == std::string("getServerID") ? 1 : 2)
            << "no instant restart";

        // With the server answering normally again, nothing happens until updateHubs() runs the
        // rescan that the test stands on.
        server->command(R"({"serials": [77], "failMethod": ""})");
        system->updateHubs();
        ASSERT_TRUE(server->waitFor([&] { return listed(); })) << "the next rescan identifies the hub";
        EXPECT_EQ(info().serial, 77u);
        stop();
        // Without this the next case would find 77 stored for S-1 and would not ask for a serial,
        // so its failure could not occur. The system is stopped first so that it no longer uses
        // the file.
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

    // In this mode the server still answers, but with errors, which is different from a connection
    // that breaks.
    server->command(R"({"mode": "error"})");
    int gets = server->requests("get").size();
    // Six further polls are more than the four failures that would drop the hub, so still being
    // listed afterwards shows that these errors were not counted.
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= gets + 6; }));
    EXPECT_TRUE(listed()) << "server errors leave the beacon working";
    EXPECT_TRUE(hub->beaconWorking());

    server->command(R"({"mode": "drop"})");
    // The hub leaving the list and the disconnect signal are awaited together, since the checks
    // that follow rely on both.
    ASSERT_TRUE(server->waitFor([&] { return !listed() && !disconnected.isEmpty(); }))
        << "the fourth network failure drops the hub";
    EXPECT_EQ(disconnected, QList<HubHandle_t>{system->rallio2HubHandle()});
    EXPECT_FALSE(hub->beaconWorking());
    // Dropping the hub clears the beacon flag but not the identification, so the two flags must
    // not be treated as one.
    EXPECT_TRUE(hub->initialized());
    EXPECT_EQ(hub->state(), 2) << "not connected once dropped";
    // The baseline is taken after the drop, so the two polls awaited next were sent by a hub that
    // is no longer listed.
    gets = server->requests("get").size();
    ASSERT_TRUE(server->waitFor([&] { return server->requests("get").size() >= gets + 2; })) << "polling goes on";

    server->command(R"({"mode": "normal"})");
    // connected still holds the handle from the first start, so the return of the hub makes it two
    // entries.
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
    // A reset caused by the hub's own write of the serial would have asked for the server's ID a
    // second time by now.
    EXPECT_EQ(server->requests("getServerID").size(), 1);

    // This alone changes nothing for the hub; the new server ID is noticed when the settings
    // change below makes it identify itself again.
    server->command(R"({"serverId": "S-2", "serials": [555]})");
    {
        // A separate process edits the file, so the hub meets the change as one from outside and
        // not as a write of its own.
        QProcess p;
        p.start(QStringLiteral("crudini"), {QStringLiteral("--set"),
                                            QDir::homePath() + QStringLiteral("/.config/Halvane/rallio2.ini"),
                                            QStringLiteral("config"), QStringLiteral("hubName"),
                                            QStringLiteral("Room 9")});
        ASSERT_TRUE(p.waitForFinished(10000));
    }
    // Both conditions are needed: the serial changes during identification, while the listing has
    // to wait until the beacon answers for the new serial.
    ASSERT_TRUE(server->waitFor([&] { return hub->serial() == 555 && listed(); }));
    EXPECT_EQ(hub->hubName(), QStringLiteral("Room 9"));
    // One request came from the start and one from the edit, so a single change leads to a single
    // new identification.
    EXPECT_EQ(server->requests("getServerID").size(), 2);
    EXPECT_EQ(server->requests("setHubName").last().parameters.value("Name").toString(), QStringLiteral("Room 9"));
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-2"), QStringLiteral("serial")), QStringLiteral("555"));
    // The section of the first server is left alone. It keeps 1001, the serial this server gave at
    // the start of the test, and would serve again if S-1 came back.
    EXPECT_EQ(crudini(QStringLiteral("SERVER_S-1"), QStringLiteral("serial")), QStringLiteral("1001"));
}

// ---- devices ---------------------------------------------------------------------

// setConnected(true) reads only the server's device list; a later read of
// three after five leaves exactly the three, in the server's order, the others
// deleted later; a failed read answers false and leaves the list stale.
TEST_F(Rallio2Hub, DeviceListReadsReplaceTheDevicesAndAFailedReadKeepsThem)
{
    // Five devices come first, so that the later list of three is both shorter and made up of
    // other uids.
    server->command(R"({"devices": [{"ID": 1, "Name": "a"}, {"ID": 2, "Name": "b"}, {"ID": 3, "Name": "c"},
                                    {"ID": 4, "Name": "d"}, {"ID": 5, "Name": "e"}]})");
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    // ready() waits for the list request and the connected state, not for a number of devices, so
    // the count is awaited here.
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 5; }));
    EXPECT_EQ(server->requests("getDeviceList").size(), 1);
    // last() has checked and removed the id, so an empty object means that the request has no
    // other parameter.
    EXPECT_EQ(text(last("getDeviceList")), QStringLiteral("{}"));
    // Beacon polls are taken out because their number depends on timing; the rest of the log is
    // fixed once sorted.
    QStringList methodsSeen = methods(server->requests());
    methodsSeen.removeAll(QStringLiteral("entities/beacon/get"));
    methodsSeen.sort();
    EXPECT_EQ(methodsSeen, (QStringList{"entities/rallio_hub/generateSerialNumber", "entities/rallio_hub/getDeviceList",
                                        "entities/rallio_hub/getServerID", "entities/rallio_hub/setHubName",
                                        "entities/rallio_hub/setVersionInfo"}))
        << "no other list is asked for";
    EXPECT_EQ(hub->lastError(), Hub::Error_None) << "nothing recorded on connect";
    EXPECT_EQ(hub->name(), hub->hubName());
    EXPECT_NE(hub->name(), QStringLiteral("???"));
    // A QPointer turns null when its object is deleted, which lets the test follow the old devices
    // after the hub has let go of them.
    QList<QPointer<Device>> old;
    for (Device* d : devices(hub))
        old.append(d);

    server->command(R"({"devices": [{"ID": 70001, "Name": "Ann"}, {"ID": 131077, "Name": "Bo"},
                                    {"ID": 42, "Name": "Cy"}]})");
    // This read returns when the answer has been taken in, so the new list can be inspected
    // without waiting.
    ASSERT_TRUE(hub->readExpressionList());
    const QList<Device*> now = devices(hub);
    ASSERT_EQ(now.size(), 3);
    // The address is the low 16 bits of the uid. 70001 - 65536 gives 4465, 131077 - 2 * 65536
    // gives 5, and 42 stays as it is.
    const struct {
        quint32 uid;
        quint16 address;
        const char* name;
    } expected[] = {{70001, 70001 % 65536, "Ann"}, {131077, 5, "Bo"}, {42, 42, "Cy"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Comparing by index checks the order too: it follows the server's list and is not sorted
        // by uid, or 42 would come first.
        EXPECT_EQ(now[i]->uid(), expected[i].uid);
        EXPECT_EQ(now[i]->address(), expected[i].address);
        EXPECT_EQ(now[i]->name(), QLatin1String(expected[i].name));
        EXPECT_EQ(now[i]->type(), Device::NuvraexpressionType);
        quint32 address = 0;
        EXPECT_TRUE(hub->getAddress(expected[i].uid, address));
        EXPECT_EQ(address, expected[i].address);
        // Unlike the address, the device ID keeps the full uid, so 131077 is not shortened to 5.
        EXPECT_EQ(hub->getDeviceId(expected[i].uid), expected[i].uid);
    }
    // Starting from -1 shows that the call really writes the count, also where the result is 0 for
    // a kind of device this hub does not have.
    int count = -1;
    EXPECT_TRUE(hub->getDeviceCount(Device::NuvraexpressionType, &count));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(hub->getDeviceCount(Device::TwoPointFourGHzNuvravoteType, &count));
    EXPECT_EQ(count, 0);
    quint32 gone = 0;
    // Uid 1 was in the first list only, so replacing the list must also remove its entry from the
    // address lookup.
    EXPECT_FALSE(hub->getAddress(1, gone));
    // The deletion is deferred to the event loop, which waitFor() runs. Code that still holds an
    // old Device pointer loses it at that point.
    EXPECT_TRUE(server->waitFor([&] {
        for (const QPointer<Device>& d : old)
            if (d)
                return false;
        return true;
    })) << "the replaced devices are deleted later";

    // A failed read: false, the list as it was, read again when asked.
    server->command(R"({"failMethod": "getDeviceList", "devices": [{"ID": 9, "Name": "Di"}]})");
    // The server now has a different list as well, so any trace of uid 9 at this stage would mean
    // that a failed answer had been used.
    EXPECT_FALSE(hub->readExpressionList());
    // The pointers themselves are compared: after a failed read the same Device objects are still
    // listed, not copies of them.
    EXPECT_EQ(devices(hub), now);
    // From here on this variable hides the fixture's listed() within the test.
    QList<Device*> listed;
    const int reads = server->requests("getDeviceList").size();
    // The list is marked stale by the failed read, so this call tries the server again, fails
    // again and returns false although devices(hub) still has three entries.
    EXPECT_FALSE(hub->getDeviceList(Device::NuvraexpressionType, &listed)) << "a stale list is not handed out";
    server->command(R"({"failMethod": ""})");
    ASSERT_TRUE(hub->getDeviceList(Device::NuvraexpressionType, &listed));
    // Handing out the list took at least one more read, which is how uid 9 arrives now that the
    // server answers.
    EXPECT_GT(server->requests("getDeviceList").size(), reads);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0]->uid(), 9u);

    // Registration information needs no server.
    InformationResponse info;
    EXPECT_TRUE(hub->getRegistrationInfo(&info));
    EXPECT_EQ(info.votingDeviceCapacity(), 32767);
    EXPECT_EQ(hub->canRegisterVotingDevicesCount(), 32767);
    EXPECT_EQ(hub->getHubState(), 1);
}

// "DeviceRegistered" outside a naming registration reads the device and
// reports it once; a uid already listed is replaced in place.
TEST_F(Rallio2Hub, RegisteredDevicesAreReadAndReplacedInPlace)
{
    // Two devices are listed so that the replacement of the first can be told from removing it and
    // appending a new one behind the second.
    server->command(R"({"devices": [{"ID": 7, "Name": "Ann"}, {"ID": 8, "Name": "Bo"}]})");
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 2; }));
    QList<std::pair<QString, quint32>> registered;
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, hub,
                     [&](QString name, quint32 uid, Device::SubType) { registered.append({name, uid}); });

    // The server now knows uid 7 by a new name, but the hub learns of it through the signal queued
    // below.
    server->command(R"({"addDevice": {"ID": 7, "Name": "Ann 2"}})");
    // The old object is remembered before the signal goes out; once the hub has replaced the
    // device, its pointer can no longer be fetched from the list.
    QPointer<Device> before = devices(hub).at(0);
    queueSignal("DeviceRegistered", 7);
    ASSERT_TRUE(server->waitFor([&] { return !registered.isEmpty(); }));
    // The hub asks for the one device named by the signal and does not read the whole list again.
    EXPECT_EQ(text(last("getDeviceInfo")), QStringLiteral(R"({"DeviceID":7})"));
    const QList<Device*> now = devices(hub);
    ASSERT_EQ(now.size(), 2);
    // Uid 7 keeps index 0 and uid 8 keeps index 1, so positions held by a caller stay valid while
    // the object behind the first one changes.
    EXPECT_EQ(now[0]->uid(), 7u);
    EXPECT_EQ(now[0]->name(), QStringLiteral("Ann 2"));
    EXPECT_EQ(now[1]->uid(), 8u);
    EXPECT_TRUE(server->waitFor([&] { return before.isNull(); })) << "the replaced device is deleted later";

    // 65545 is 65536 + 9, so this unlisted device gets the address 9. It is appended as the third
    // entry.
    server->command(R"({"addDevice": {"ID": 65545, "Name": "Cy"}})");
    queueSignal("DeviceRegistered", 65545);
    ASSERT_TRUE(server->waitFor([&] { return registered.size() == 2; }));
    ASSERT_EQ(devices(hub).size(), 3);
    EXPECT_EQ(devices(hub).at(2)->address(), 9);
    // The pause leaves time for a second report of the same device, which the exact comparison
    // below would then reveal.
    server->waitFor([] { return false; }, 1000);
    EXPECT_EQ(registered, (QList<std::pair<QString, quint32>>{{"Ann 2", 7}, {"Cy", 65545}})) << "once each";

    // A device the server does not know: nothing added, nothing reported.
    queueSignal("DeviceRegistered", 99);
    // The third request is the one for uid 99, after those for 7 and 65545. It shows that the hub
    // did ask before leaving the device out.
    ASSERT_TRUE(server->waitFor([&] { return server->requests("getDeviceInfo").size() == 3; }));
    // An absent report can't be waited for, so a fixed second is given before the counts are
    // checked.
    server->waitFor([] { return false; }, 1000);
    EXPECT_EQ(devices(hub).size(), 3);
    EXPECT_EQ(registered.size(), 2);
}

// A naming registration sends the PIN of the code, names each registered
// device at once with the options (the CharLimit texts as a table), and the
// device's "NameChangeSignal" reports it as registered.
TEST_F(Rallio2Hub, NamingRegistrationNamesEachRegisteredDevice)
{
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    QList<quint32> registered;
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, hub,
                     [&](QString, quint32 uid, Device::SubType) { registered.append(uid); });
    // A maxLength of 0 selects the plain changeDeviceName without options, whatever the type; a
    // length above 0 selects the limited request. Types 0 to 4 have a CharLimit text each, and a
    // value outside the table, such as 9, is sent with an empty one.
    const struct {
        int type;
        quint8 maxLength;
        bool force;
        const char* method;
        const char* parameters;
    } cases[] = {
        {0, 0, false, "changeDeviceName", R"({"DeviceID":11,"Name":""})"},
        {0, 5, false, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"Any","ForceMaxLength":false,"MaxLength":5}})"},
        {1, 5, true, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"Numeric","ForceMaxLength":true,"MaxLength":5}})"},
        {2, 8, false, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"AlphaNumericLower","ForceMaxLength":false,"MaxLength":8}})"},
        {3, 8, false, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"AlphaNumericUpper","ForceMaxLength":false,"MaxLength":8}})"},
        {4, 14, true, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"AutoCaseFirstChar","ForceMaxLength":true,"MaxLength":14}})"},
        {9, 3, false, "changeDeviceNameLimited",
         R"({"DeviceID":11,"Name":"","Options":{"CharLimit":"","ForceMaxLength":false,"MaxLength":3}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        // The same uid registers in each pass, so the list has to be empty before it can show when
        // the report comes.
        registered.clear();
        // The server's log runs through all passes; the expected counts are therefore taken
        // relative to this moment.
        const int starts = server->requests("startRegistrationSession").size();
        // The three characters of the code are joined in their order to form the PIN, so C, A and
        // B become "CAB".
        ASSERT_TRUE(hub->startNamingExpressionRegistrationSession(
            0, 0, 0, RegistrationCode(QChar('C'), QChar('A'), QChar('B')), CharacterType(c.type), c.force,
            c.maxLength));
        EXPECT_EQ(hub->sessionState(), 10);
        // The request is looked up without a wait because the start call has the server's answer
        // when it returns; a refused start below returns false in the same way.
        ASSERT_EQ(server->requests("startRegistrationSession").size(), starts + 1);
        EXPECT_EQ(text(last("startRegistrationSession")), QStringLiteral(R"({"IncludeExistingDevices":false,"Pin":"CAB"})"));

        server->command(R"({"addDevice": {"ID": 11, "Name": "Eve"}})");
        // Taken before the signal is queued, so that the request it causes is counted as new.
        const int named = server->requests(QLatin1String(c.method)).size();
        queueSignal("DeviceRegistered", 11);
        ASSERT_TRUE(requested(QLatin1String(c.method), named + 1));
        // The name is sent empty although the server knows the device as Eve: the person holding
        // the device is to type it.
        EXPECT_EQ(text(last(QLatin1String(c.method))), QLatin1String(c.parameters));
        // Between the naming request and the name's arrival the device counts as not yet
        // registered, so a listener is not told too early.
        EXPECT_TRUE(registered.isEmpty()) << "reported once named";
        queueSignal("NameChangeSignal", 11);
        ASSERT_TRUE(server->waitFor([&] { return registered == QList<quint32>{11}; }));

        // Both counts are read before the stop, which sends the requests that are compared with
        // them.
        const int releases = server->requests("releasePin").size();
        const int reads = server->requests("getDeviceList").size();
        EXPECT_TRUE(hub->stopExpressionRegistrationSession());
        EXPECT_EQ(hub->sessionState(), 0);
        // The release may reach the server after the stop has returned, so it is awaited before
        // the other counts are compared.
        ASSERT_TRUE(requested(QStringLiteral("releasePin"), releases + 1));
        // Equal totals over all passes mean that each start so far has been matched by one end.
        EXPECT_EQ(server->requests("endRegistrationSession").size(), server->requests("startRegistrationSession").size());
        EXPECT_EQ(server->requests("getDeviceList").size(), reads + 1) << "the list is read again";
    }
    // Outside a naming registration a "NameChangeSignal" is a rename.
    QList<QString> renamed;
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, hub,
                     [&](QString name, quint32) { renamed.append(name); });
    // It is the same signal for the same device as in the loop; the session that is running, or
    // here none, decides what it is reported as.
    queueSignal("NameChangeSignal", 11);
    ASSERT_TRUE(server->waitFor([&] { return !renamed.isEmpty(); }));
    // The one entry is left from the last pass, so the rename added no registration.
    EXPECT_EQ(registered, QList<quint32>{11});

    // A refused start leaves the hub idle.
    server->command(R"({"failMethod": "startRegistrationSession"})");
    // This uses the plain registration, not the naming one; both ask the server to start and so
    // can be refused by it.
    EXPECT_FALSE(hub->startExpressionRegistrationSession(0, 0, 0, RegistrationCode(QChar('A'), QChar('B'), QChar('C'))));
    EXPECT_EQ(hub->sessionState(), 0);
    for (int t = 0; t <= 4; ++t)
        EXPECT_FALSE(VirtualRallio2Hub::getNameLimitChars(CharacterType(t)).isEmpty());
}

// The PIN the server checks out becomes the registration code; one of fewer
// than three characters, or none, makes no code. The release sends it back.
TEST_F(Rallio2Hub, RegistrationPinFromTheServer)
{
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    // At least three characters are needed and the first three are used: "QRST" gives the code
    // QRS, while "AB" and an empty PIN fail even though the server answered.
    const struct {
        const char* setup;
        bool ok;
        const char* code;
    } cases[] = {
        {R"({"pins": ["XYZ"], "failMethod": ""})", true, "XYZ"},
        {R"({"pins": ["QRST"], "failMethod": ""})", true, "QRS"},
        {R"({"pins": ["AB"], "failMethod": ""})", false, ""},
        {R"({"pins": [""], "failMethod": ""})", false, ""},
        {R"({"failMethod": "checkOutPin"})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        server->command(QString::fromLatin1(c.setup));
        // D, E and F appear in none of the PINs, so they can only be read back if the call left
        // the code as it was.
        RegistrationCode code(QChar('D'), QChar('E'), QChar('F'));
        EXPECT_EQ(hub->asGetRegistrationPin(code), c.ok);
        const QString expected = c.ok ? QLatin1String(c.code) : QStringLiteral("DEF");
        EXPECT_EQ(QString(code.char1()) + code.char2() + code.char3(), expected) << "untouched on failure";
        // The server is asked in each case, the failing ones included, so a bad PIN is judged by
        // its answer and not beforehand.
        EXPECT_EQ(text(last("checkOutPin")), QStringLiteral("{}"));
    }
    server->command(R"({"pins": ["PQR"], "failMethod": ""})");
    RegistrationCode code;
    ASSERT_TRUE(hub->asGetRegistrationPin(code));
    // The caller passes no PIN here: the hub keeps the one it checked out, PQR, and sends that
    // back.
    hub->asEndExpressionRegSession();
    ASSERT_TRUE(requested(QStringLiteral("releasePin"), 1));
    EXPECT_EQ(text(last("releasePin")), QStringLiteral(R"({"Pin":"PQR"})"));
}

// Teacher naming sends the name (the new name comes back by the beacon, to
// the named callback or the signal); end-user naming asks every device with
// the options and reports each typed name with the question number.
TEST_F(Rallio2Hub, TeacherAndEndUserNaming)
{
    server->command(R"({"devices": [{"ID": 21, "Name": "a"}, {"ID": 22, "Name": "b"}]})");
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 2; }));

    QList<QString> signalled;
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, hub,
                     [&](QString name, quint32 uid) { signalled.append(QStringLiteral("%1=%2").arg(uid).arg(name)); });
    ASSERT_TRUE(hub->startExpressionNamingSession());
    EXPECT_EQ(hub->sessionState(), 13);
    // The first session is still running, so a second start is refused and the state is left as it
    // is.
    EXPECT_FALSE(hub->startExpressionNamingSession());
    // A true result means that the request was taken on, not that the device already has its new
    // name.
    ASSERT_TRUE(hub->nameExpression(21, QStringLiteral("Ann"), nullptr));
    ASSERT_TRUE(requested(QStringLiteral("changeDeviceName"), 1));
    EXPECT_EQ(text(last("changeDeviceName")), QStringLiteral(R"({"DeviceID":21,"Name":"Ann"})"));
    // The test queues no signal here. The rename itself has the server report the new name through
    // the beacon, and the hub passes that on.
    ASSERT_TRUE(server->waitFor([&] { return signalled == QList<QString>{"21=Ann"}; }));
    // The listed device is updated as well, so code that reads the list sees the same name as the
    // listener.
    EXPECT_EQ(hub->findExpressionDevice(21)->name(), QStringLiteral("Ann"));

    struct Named {
        QList<QString> names;
        // The hub takes a plain function pointer, so the function is static and finds its object
        // again through the user pointer.
        static void callback(TwoPointFourGHzHub*, quint32 uid, const QString& name, void* user)
        {
            static_cast<Named*>(user)->names.append(QStringLiteral("%1=%2").arg(uid).arg(name));
        }
    } named;
    hub->setExpressionDeviceNamedCallback(&Named::callback, &named);
    // The callback set above now receives the name in place of the signal, which is why signalled
    // stays at one entry.
    ASSERT_TRUE(hub->nameExpression(22, QStringLiteral("Bo"), nullptr));
    ASSERT_TRUE(server->waitFor([&] { return named.names == QList<QString>{"22=Bo"}; }));
    EXPECT_EQ(signalled.size(), 1) << "the callback, not the signal";
    const int reads = server->requests("getDeviceList").size();
    // Stopping does more than reset the state: it reads the device list again and removes the
    // callback.
    EXPECT_TRUE(hub->stopExpressionNamingSession());
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_EQ(server->requests("getDeviceList").size(), reads + 1);
    // Naming a device works without a session too. With the callback gone, the name arrives by the
    // signal again.
    ASSERT_TRUE(hub->nameExpression(22, QStringLiteral("Cy"), nullptr));
    ASSERT_TRUE(server->waitFor([&] { return signalled.size() == 2; })) << "the callback was removed";

    // End-user naming.
    struct EndUser {
        QList<QString> names;
        static void callback(Hub*, quint32 uid, int question, const QString& name, void* user)
        {
            static_cast<EndUser*>(user)->names.append(QStringLiteral("%1:%2=%3").arg(question).arg(uid).arg(name));
        }
    } endUser;
    // Limited requests are counted from here, so the two expected ones can be cut out of the log
    // afterwards.
    const int limited = server->requests("changeDeviceNameLimited").size();
    ASSERT_TRUE(hub->startExpressionEnduserNamingSession(4, CharacterType_AlphanumericUpper, 6, true,
                                                         &EndUser::callback, &endUser));
    EXPECT_EQ(hub->sessionState(), 20);
    // One request per listed device is expected, for 21 and 22.
    ASSERT_TRUE(requested(QStringLiteral("changeDeviceNameLimited"), limited + 2));
    // The two requests travel side by side: their arrival order is the network's.
    QList<Request> asked = server->requests("changeDeviceNameLimited").mid(limited);
    std::sort(asked.begin(), asked.end(), [](const Request& a, const Request& b) {
        return a.parameters.value("DeviceID").toInt() < b.parameters.value("DeviceID").toInt();
    });
    // These requests are taken from the log directly and not through last(), so the id is still in
    // them; 1001 is the serial the server gave this hub.
    const char* expectedAsks[] = {
        R"({"DeviceID":21,"Name":"","Options":{"CharLimit":"AlphaNumericUpper","ForceMaxLength":true,"MaxLength":6},"id":1001})",
        R"({"DeviceID":22,"Name":"","Options":{"CharLimit":"AlphaNumericUpper","ForceMaxLength":true,"MaxLength":6},"id":1001})"};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(asked[i].parameters, json(expectedAsks[i]));
    // The typed name is stored on the server first and then signalled, so the hub finds ZED when
    // it handles the signal.
    server->command(R"({"addDevice": {"ID": 22, "Name": "ZED"}})");
    queueSignal("NameChangeSignal", 22);
    // The 4 is the question number passed to the start, which the hub keeps and adds to each
    // report: question 4, device 22, name ZED.
    ASSERT_TRUE(server->waitFor([&] { return endUser.names == QList<QString>{"4:22=ZED"}; }));
    EXPECT_EQ(signalled.size(), 2) << "no rename reported";
    // End-user naming occupies the hub like any other session, so teacher naming can't begin until
    // it is stopped.
    EXPECT_FALSE(hub->startExpressionNamingSession());
    EXPECT_TRUE(hub->stopExpressionEndUserNamingSession());
    EXPECT_EQ(hub->sessionState(), 0);
    // Stopping again with no session running still answers true, so a caller need not check the
    // state first.
    EXPECT_TRUE(hub->stopExpressionEndUserNamingSession());

    // Without a callback the hub's signal reports the name.
    QList<QString> responses;
    QObject::connect(hub, &Hub::endUserNamingSessionResponse, hub,
                     [&](Hub*, quint32 uid, int question, QString name) {
                         responses.append(QStringLiteral("%1:%2=%3").arg(question).arg(uid).arg(name));
                     });
    // A null callback selects the signal for the whole session. Question 2 replaces the 4 of the
    // session before.
    ASSERT_TRUE(hub->startExpressionEnduserNamingSession(2, CharacterType_Any, 3, false, nullptr, nullptr));
    server->command(R"({"addDevice": {"ID": 21, "Name": "Al"}})");
    queueSignal("NameChangeSignal", 21);
    ASSERT_TRUE(server->waitFor([&] { return responses == QList<QString>{"2:21=Al"}; }));
    EXPECT_TRUE(hub->stopExpressionEndUserNamingSession());
}

// The checks of end-user naming, in their order.
TEST_F(Rallio2Hub, EndUserNamingChecksInOrder)
{
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    // Rows marked busy break several rules at once to show which check comes first. Question 0
    // with length 15 during a session reports the question; with question 1 the length is
    // reported; with length 14, which is allowed, the running session is what remains.
    const struct {
        int question;
        int maxLength;
        bool busy;
        Hub::Error error;
    } cases[] = {
        {0, 15, true, Hub::Error_BadQuestionId},
        {1, 15, true, Hub::Error_NameLengthNotWithinTheRange},
        {1, 0, false, Hub::Error_NameLengthNotWithinTheRange},
        {1, 14, true, Hub::Error_CannotStartSessionBecauseCurrentlyInSession},
    };
    for (const auto& c : cases) {
        // The trace number joins question and length: question 1 with length 15 gives 115.
        SCOPED_TRACE(c.question * 100 + c.maxLength);
        // A teacher naming session serves as the running session because it starts without sending
        // a question.
        if (c.busy) {
            ASSERT_TRUE(hub->startExpressionNamingSession());
        }
        // The last error persists between calls, so it is cleared to make sure the value read
        // below comes from this start.
        hub->recordError(Hub::Error_None);
        EXPECT_FALSE(hub->startExpressionEnduserNamingSession(c.question, CharacterType_Any, c.maxLength, false,
                                                              nullptr, nullptr));
        EXPECT_EQ(hub->lastError(), c.error);
        // The stop also returns true for the row in which no session was started.
        EXPECT_TRUE(hub->stopExpressionNamingSession());
    }
    EXPECT_EQ(server->requests("changeDeviceNameLimited").size(), 0);
}

// Removal and clears report the server's answer: on failure false with
// Error_CommsFailure and nothing changed.
TEST_F(Rallio2Hub, RemovalAndClearsAnsweredAndFailed)
{
    server->command(R"({"devices": [{"ID": 31, "Name": "a"}, {"ID": 32, "Name": "b"}]})");
    VirtualRallio2Hub* hub = ready();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 2; }));
    quint32 address = 0;

    // An unknown uid is refused by the hub itself, before the server is involved.
    EXPECT_FALSE(hub->removeNuvraexpression(99)) << "not listed";
    ASSERT_TRUE(hub->startExpressionNamingSession());
    EXPECT_FALSE(hub->removeNuvraexpression(31)) << "a session runs";
    ASSERT_TRUE(hub->stopExpressionNamingSession());
    // Neither refusal so far sent a request; the hub decided both from its own list and session
    // state.
    EXPECT_EQ(server->requests("removeDevice").size(), 0);

    server->command(R"({"failMethod": "removeDevice"})");
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->removeNuvraexpression(31));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // The device leaves the lookup when the server has confirmed the removal, so after a failure
    // the address is still found.
    EXPECT_TRUE(hub->getAddress(31, address));
    EXPECT_EQ(devices(hub).size(), 2);

    server->command(R"({"failMethod": ""})");
    EXPECT_TRUE(hub->removeNuvraexpression(31));
    EXPECT_EQ(text(last("removeDevice")), QStringLiteral(R"({"DeviceID":31})"));
    // After the confirmed removal the lookup for 31 is gone at once, before the list is read
    // again.
    EXPECT_FALSE(hub->getAddress(31, address));
    EXPECT_TRUE(hub->getAddress(32, address));
    QList<Device*> list;
    // The removal leaves the list stale, so this call fetches it from the server and finds only
    // uid 32.
    ASSERT_TRUE(hub->getDeviceList(Device::NuvraexpressionType, &list)) << "read again";
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->uid(), 32u);

    // Clears: failed, then answered.
    for (bool expressions : {false, true}) {
        SCOPED_TRACE(expressions);
        // A device is added on the server in both passes, so the clear has something to remove
        // there. The hub does not know of it until it reads the list.
        server->command(R"({"addDevice": {"ID": 33, "Name": "c"}})");
        server->command(R"({"failMethod": "resetHub"})");
        // Taken after the failure is set up and before either clear, so it serves both comparisons
        // below.
        const int reads = server->requests("getDeviceList").size();
        OKResponse ok;
        hub->recordError(Hub::Error_None);
        // The response object is new in each pass and must stay invalid when the server refuses,
        // not just the return value false.
        EXPECT_FALSE(expressions ? hub->clearHubOfExpressions(&ok) : hub->clearHub(&ok));
        EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
        EXPECT_FALSE(ok.isValid());
        EXPECT_EQ(server->requests("getDeviceList").size(), reads) << "the list unchanged";
        // In the second pass uid 32 is still known although clearHub succeeded in the first: that
        // call does not read the list again.
        EXPECT_TRUE(hub->getAddress(32, address));

        server->command(R"({"failMethod": ""})");
        EXPECT_TRUE(expressions ? hub->clearHubOfExpressions(&ok) : hub->clearHub(&ok));
        EXPECT_TRUE(ok.isValid());
        EXPECT_EQ(text(last("resetHub")), QStringLiteral("{}"));
        // Both calls send resetHub, but just clearHubOfExpressions reads the list afterwards. The
        // expected count is reads + 0 in the first pass and reads + 1 in the second.
        EXPECT_EQ(server->requests("getDeviceList").size(), reads + (expressions ? 1 : 0));
    }
    EXPECT_TRUE(devices(hub).isEmpty()) << "the cleared list was read again";
    // The count is taken before the remaining clears, which are answered with a valid response
    // without reaching the server.
    int resets = server->requests("resetHub").size();
    OKResponse ok;
    EXPECT_TRUE(hub->clearHubOfVotes(&ok));
    EXPECT_TRUE(ok.isValid());
    EXPECT_TRUE(hub->clearHubOfSlates(&ok) && hub->clearHubOfBoards(&ok) && hub->clearHubOfPenExpressions(&ok));
    EXPECT_EQ(server->requests("resetHub").size(), resets) << "no request";

    // The beacon gone: the hub leaves the list with its devices, deleted
    // later, and the server operations refuse with error 4.
    server->command(R"({"addDevice": {"ID": 34, "Name": "d"}})");
    // The server's new device has to be read into the hub first, so that there is one for the
    // dropped hub to give up.
    ASSERT_TRUE(hub->readExpressionList());
    // value(0) gives null for an empty list, which the next line catches; held then follows the
    // device until it is deleted.
    QPointer<Device> held = devices(hub).value(0);
    ASSERT_TRUE(held);
    server->command(R"({"mode": "drop"})");
    // The beacon flag and the list are awaited together, because the operations below depend on
    // the beacon being known to be down.
    ASSERT_TRUE(server->waitFor([&] { return !hub->beaconWorking() && !listed(); }));
    // The list is emptied when the hub is dropped, and the object itself goes when the event loop
    // handles the deferred deletion.
    ASSERT_TRUE(server->waitFor([&] { return devices(hub).isEmpty() && held.isNull(); }));
    OKResponse none;
    EXPECT_TRUE(hub->clearHubOfVotes(&none)) << "no server needed";
    EXPECT_TRUE(none.isValid());
    hub->recordError(Hub::Error_None);
    // The hub refuses by its beacon flag, and the error is the same as for a request that was sent
    // and failed.
    EXPECT_FALSE(hub->readExpressionList());
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // The two member functions have the same signature, so one loop can call either through the
    // pointer.
    for (auto call : {&VirtualRallio2Hub::clearHub, &VirtualRallio2Hub::clearHubOfExpressions}) {
        hub->recordError(Hub::Error_None);
        EXPECT_FALSE((hub->*call)(&ok));
        EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    }
    hub->recordError(Hub::Error_None);
    // Renaming goes through the same check, and so does the registration start in the last line.
    EXPECT_FALSE(hub->nameExpression(32, QStringLiteral("x"), nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_FALSE(hub->startExpressionRegistrationSession(0, 0, 0, RegistrationCode(QChar('A'), QChar('B'), QChar('C'))));
}

// ---- questions -------------------------------------------------------------------

namespace {

// Every classic answer of a hub, as "kind uid question answer".
struct Answers {
    // Answers are appended in the order they arrive, so a test can check order, number and content
    // with one comparison.
    QStringList seen;
    // The connections end with the hub, but they capture this object, so it has to exist for as
    // long as the hub can send signals.
    void watch(Hub* hub)
    {
        QObject::connect(hub, &Hub::multichoiceSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q, QString a) { add("choice", uid, q, a); });
        // Yes/no and true/false answers are noted by their enum number, which makes them
        // comparable with the texts in the test tables.
        QObject::connect(hub, &Hub::yesNoSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q, Hub::YesNoResponse a) { add("yesno", uid, q, QString::number(a)); });
        QObject::connect(hub, &Hub::trueFalseSessionResponse, hub, [this](Hub*, quint32 uid, int q, Hub::TrueFalseResponse a) {
            add("truefalse", uid, q, QString::number(a));
        });
        QObject::connect(hub, &Hub::likertSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q, int a) { add("likert", uid, q, QString::number(a)); });
        QObject::connect(hub, &Hub::numericSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q, QString a) { add("numeric", uid, q, a); });
        QObject::connect(hub, &Hub::textSessionResponse, hub, [this](Hub*, quint32 uid, int q, QString a, bool valid) {
            // An answer marked invalid still carries its text, so the mark is added behind it
            // rather than replacing it.
            add("text", uid, q, a + (valid ? "" : " (invalid)"));
        });
        QObject::connect(hub, &Hub::sortInOrderSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q, QString a) { add("sort", uid, q, a); });
        // A message has no answer to report; the fixed word keeps the entry in the same four-part
        // form.
        QObject::connect(hub, &Hub::messageSessionResponse, hub,
                         [this](Hub*, quint32 uid, int q) { add("message", uid, q, QStringLiteral("read")); });
    }
    void add(const char* kind, quint32 uid, int q, const QString& answer)
    {
        // The answer is filled in last, so a percent sign followed by a digit inside it is not
        // taken for another placeholder.
        seen << QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(kind)).arg(uid).arg(q).arg(answer);
    }
};

} // namespace

class Rallio2Questions : public Rallio2Hub {
protected:
    void SetUp() override
    {
        Rallio2Hub::SetUp();
        // 70002 does not fit into 16 bits, where it would be 4466, so a report that used the
        // address in place of the uid would be noticed.
        server->command(R"({"devices": [{"ID": 21, "Name": "a"}, {"ID": 70002, "Name": "b"}]})");
        hub = ready();
        ASSERT_TRUE(hub);
        ASSERT_TRUE(server->waitFor([&] { return devices(hub).size() == 2; }));
        // Listening begins after the devices are there and before a test starts its first session,
        // so no answer is missed.
        answers.watch(hub);
    }
    // The device answers question id; the hub fetches and reports it.
    void answer(quint32 uid, int questionId, const QString& text)
    {
        // The text is put into a JSON array and the brackets are cut off again, which leaves a
        // quoted and escaped string: B becomes ["B"] and then "B". A backslash, as in LaTeX,
        // survives this way.
        server->command(QStringLiteral(R"({"answers": {"%1:%2": %3}})")
                            .arg(uid)
                            .arg(questionId)
                            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
        // The answer is stored under "uid:question" before the signal that makes the hub fetch it,
        // and here the signal's value is the question number, not the uid.
        queueSignal("DeviceResponse", uid, QString::number(questionId));
    }
    bool endSession()
    {
        // The state is read after the stop has returned, so the result is true only if both went
        // well.
        return hub->stopSession() && hub->sessionState() == 0;
    }

    VirtualRallio2Hub* hub = nullptr;
    Answers answers;
};

// Each kind's question document, sent to every device once the server has
// accepted the session start; a message goes to every device without one.
TEST_F(Rallio2Questions, EachKindsDocument)
{
    // The four choices are shared by the multiple choice and the sorting case: AnswerID counts
    // from 1 and Ordinal holds the label that the display option selects.
    const QString choiceABCD = QStringLiteral(
        R"([{"AnswerID":1,"AnswerText":"1","Ordinal":"A"},{"AnswerID":2,"AnswerText":"2","Ordinal":"B"},)"
        R"({"AnswerID":3,"AnswerText":"3","Ordinal":"C"},{"AnswerID":4,"AnswerText":"4","Ordinal":"D"}])");
    // The number of responses picks the question type: 1 gives MultipleChoice, 2 gives
    // MultipleResponse. Yes/no and true/false share one type and differ in their labels. A display
    // option outside the known ones leaves out the Ordinal, and the don't-know choice is added as
    // a third answer.
    const struct {
        const char* name;
        std::function<bool(VirtualRallio2Hub*)> start;
        int state;
        // Written as text and compared as a parsed object, so the order of keys does not matter
        // while the order of the responses does.
        QString document;
    } cases[] = {
        {"multiple choice, one response, capitals",
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(5, 4, 1, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         1, R"({"ID":5,"QuestionNumber":1,"QuestionType":"MultipleChoice","MaxResponses":1,"PossibleResponses":)" + choiceABCD + "}"},
        {"multiple choice, two responses, small letters",
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(6, 3, 2, DisplayOption_LowerCase, TimeUnit(0), 0, nullptr, nullptr); },
         1, R"({"ID":6,"QuestionNumber":1,"QuestionType":"MultipleResponse","MaxResponses":2,"PossibleResponses":[)"
            R"({"AnswerID":1,"AnswerText":"1","Ordinal":"a"},{"AnswerID":2,"AnswerText":"2","Ordinal":"b"},{"AnswerID":3,"AnswerText":"3","Ordinal":"c"}]})"},
        {"multiple choice, digits",
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(7, 2, 1, DisplayOption_Numbers, TimeUnit(0), 0, nullptr, nullptr); },
         1, R"({"ID":7,"QuestionNumber":1,"QuestionType":"MultipleChoice","MaxResponses":1,"PossibleResponses":[)"
            R"({"AnswerID":1,"AnswerText":"1","Ordinal":"1"},{"AnswerID":2,"AnswerText":"2","Ordinal":"2"}]})"},
        {"multiple choice, unknown display option: no labels",
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(8, 2, 1, DisplayOption(7), TimeUnit(0), 0, nullptr, nullptr); },
         1, R"({"ID":8,"QuestionNumber":1,"QuestionType":"MultipleChoice","MaxResponses":1,"PossibleResponses":[)"
            R"({"AnswerID":1,"AnswerText":"1"},{"AnswerID":2,"AnswerText":"2"}]})"},
        {"yes/no",
         [](VirtualRallio2Hub* h) { return h->startYesNoSession(9, false, TimeUnit(0), 0, nullptr, nullptr); },
         2, R"({"ID":9,"QuestionNumber":1,"QuestionType":"TrueFalse","PossibleResponses":[{"AnswerID":1,"Ordinal":"Yes"},{"AnswerID":2,"Ordinal":"No"}]})"},
        {"yes/no with don't know",
         [](VirtualRallio2Hub* h) { return h->startYesNoSession(9, true, TimeUnit(0), 0, nullptr, nullptr); },
         2, R"({"ID":9,"QuestionNumber":1,"QuestionType":"TrueFalse","PossibleResponses":[{"AnswerID":1,"Ordinal":"Yes"},{"AnswerID":2,"Ordinal":"No"},{"AnswerID":3,"Ordinal":"?"}]})"},
        {"true/false with don't know",
         [](VirtualRallio2Hub* h) { return h->startTrueFalseSession(10, true, TimeUnit(0), 0, nullptr, nullptr); },
         3, R"({"ID":10,"QuestionNumber":1,"QuestionType":"TrueFalse","PossibleResponses":[{"AnswerID":1,"Ordinal":"True"},{"AnswerID":2,"Ordinal":"False"},{"AnswerID":3,"Ordinal":"?"}]})"},
        {"Likert of 5",
         [](VirtualRallio2Hub* h) { return h->startLikertSession(11, 5, TimeUnit(0), 0, nullptr, nullptr); },
         4, R"({"ID":11,"QuestionNumber":1,"QuestionType":"ScaleScore","PossibleResponses":[)"
            R"({"AnswerID":1,"AnswerText":"1","Ordinal":"1"},{"AnswerID":2,"AnswerText":"2","Ordinal":"2"},{"AnswerID":3,"AnswerText":"3","Ordinal":"3"},)"
            R"({"AnswerID":4,"AnswerText":"4","Ordinal":"4"},{"AnswerID":5,"AnswerText":"5","Ordinal":"5"}]})"},
        {"numeric",
         [](VirtualRallio2Hub* h) { return h->startNumericSession(12, QStringLiteral("How many?"), 10, TimeUnit(0), 0, nullptr, nullptr); },
         5, R"({"ID":12,"QuestionNumber":1,"QuestionType":"Gridded","QuestionText":"How many?","MaxResponses":10})"},
        {"text",
         [](VirtualRallio2Hub* h) { return h->startTextSession(13, QStringLiteral("Name it"), 20, TimeUnit(0), 0, false, nullptr, nullptr); },
         6, R"({"ID":13,"QuestionNumber":1,"QuestionType":"ShortAnswerWithOptions","QuestionText":"Name it","MaxResponses":20})"},
        {"sort in order",
         [](VirtualRallio2Hub* h) { return h->startSortInOrderSession(14, 4, 4, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         7, R"({"ID":14,"QuestionNumber":1,"QuestionType":"SortAndOrder","MaxResponses":4,"PossibleResponses":)" + choiceABCD + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counts are taken before the start because the log also holds the requests of the
        // earlier cases.
        const int starts = server->requests("startSessionAllDevices").size();
        const int sent = server->requests("sendQuestion").size();
        ASSERT_TRUE(c.start(hub));
        EXPECT_EQ(hub->sessionState(), c.state);
        // Two new questions are awaited, one per device; by then the session start must be in the
        // log, as it comes before them.
        ASSERT_TRUE(requested(QStringLiteral("sendQuestion"), sent + 2));
        EXPECT_EQ(server->requests("startSessionAllDevices").size(), starts + 1);
        EXPECT_EQ(last("startSessionAllDevices"),
                  json(R"({"SessionParameters":{"NavType":"NoQuestionNavigation","SectionCount":1,"StartingQuestionNumber":1,"TotalQuestions":1}})"));
        // Sent together: they may reach the server in either order.
        QList<Request> questions = server->requests("sendQuestion").mid(sent);
        ASSERT_EQ(questions.size(), 2);
        // Sorting by device brings the pair into the order of the uids below, whichever arrived
        // first.
        std::sort(questions.begin(), questions.end(), [](const Request& a, const Request& b) {
            return a.parameters.value("DeviceID").toInt() < b.parameters.value("DeviceID").toInt();
        });
        const quint32 uids[] = {21, 70002};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(questions[i].parameters.value("DeviceID").toInt(), int(uids[i]));
            EXPECT_EQ(questions[i].parameters.value("Question").toObject(),
                      QJsonDocument::fromJson(c.document.toUtf8()).object())
                << text(questions[i].parameters.value("Question").toObject()).toStdString();
        }
        // Ending the session sets the hub's state at once, while the request may be logged later,
        // hence the count and the wait.
        const int ends = server->requests("endSessionAllDevices").size();
        EXPECT_TRUE(endSession());
        ASSERT_TRUE(requested(QStringLiteral("endSessionAllDevices"), ends + 1));
        EXPECT_EQ(text(last("endSessionAllDevices")), QStringLiteral("{}"));
    }

    // A refused session start sends no question, the state shows the kind.
    server->command(R"({"failMethod": "startSessionAllDevices"})");
    const int sent = server->requests("sendQuestion").size();
    // The start answers true although the server will refuse: the checks have passed and the
    // server's reply comes later.
    ASSERT_TRUE(hub->startYesNoSession(3, false, TimeUnit(0), 0, nullptr, nullptr));
    // The table has eleven cases with one session start each, so the refused one is the twelfth.
    ASSERT_TRUE(requested(QStringLiteral("startSessionAllDevices"), 12));
    // Nothing signals that a question was not sent, so half a second is allowed for one to appear.
    server->waitFor([] { return false; }, 500);
    EXPECT_EQ(server->requests("sendQuestion").size(), sent);
    // The kind is still shown after the refusal, so the session has to be ended like one that was
    // accepted.
    EXPECT_EQ(hub->sessionState(), 2);
    EXPECT_TRUE(endSession());
    server->command(R"({"failMethod": ""})");

    // Messages: one per device, no session start.
    const int starts = server->requests("startSessionAllDevices").size();
    ASSERT_TRUE(hub->startMessageSession(15, QStringLiteral("Look up"), TimeUnit(0), 0, nullptr, nullptr));
    EXPECT_EQ(hub->sessionState(), 8);
    // Two messages are awaited, one for each device, and no other sendMessage request came before
    // them in this test.
    ASSERT_TRUE(requested(QStringLiteral("sendMessage"), 2));
    QStringList messages;
    for (const Request& r : server->requests("sendMessage"))
        messages << text(r.parameters);
    // The two requests have the same text apart from the device, so sorting the texts puts 21
    // before 70002.
    messages.sort();
    EXPECT_EQ(messages, (QStringList{R"({"CanDismiss":true,"DeviceID":21,"Message":"Look up","id":1001})",
                                     R"({"CanDismiss":true,"DeviceID":70002,"Message":"Look up","id":1001})"}));
    // An empty answer to question 15 is enough: for a message the arrival counts, and it is
    // reported as read.
    answer(21, 15, QString());
    ASSERT_TRUE(server->waitFor([&] { return answers.seen == QStringList{"message 21 15 read"}; }));
    EXPECT_EQ(server->requests("startSessionAllDevices").size(), starts);
    // The enhanced session takes over a running classic one without a check.
    EXPECT_TRUE(hub->startAsyncSession(nullptr, nullptr, nullptr));
    // The state goes from 8 straight to 19 without a stop in between.
    EXPECT_EQ(hub->sessionState(), 19);
    EXPECT_TRUE(endSession());

    // A generic message: the bytes up to the first zero.
    EXPECT_TRUE(hub->sendGenericAsyncMessage(70002, QByteArray("Hi there\0junk", 13)));
    // Eight characters, a zero and four more make the 13 bytes passed in; the text ends at the
    // zero. With the two messages above this is the third, sent to one device alone.
    ASSERT_TRUE(requested(QStringLiteral("sendMessage"), 3));
    EXPECT_EQ(last("sendMessage"), json(R"({"DeviceID":70002,"Message":"Hi there","CanDismiss":true})"));
}

// The start checks run in their order; the first failure is recorded and
// nothing is sent.
TEST_F(Rallio2Questions, StartChecksInOrder)
{
    // The math element is never closed, so it can't be read as MathML.
    const QString badMath = QStringLiteral("Solve <math><mi>x</mi>");
    // Several rows break more than one rule, and the error expected is that of the earliest check.
    // Question 0 wins over 9 options, 7 options win over the running session, and 4 responses to 3
    // options win over it too. A Likert scale of 3 is too small and one of 10 too large.
    const struct {
        const char* name;
        bool busy;
        std::function<bool(VirtualRallio2Hub*)> start;
        Hub::Error error;
    } cases[] = {
        {"question 0 before the options", false,
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(0, 9, 9, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_BadQuestionId},
        {"options before a running session", true,
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(1, 7, 1, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_NumOfOptionsNotWithinTheRange},
        {"responses", false,
         [](VirtualRallio2Hub* h) { return h->startSortInOrderSession(1, 4, 0, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_NumOfResponsesNotWithinTheRange},
        {"more responses than options", true,
         [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(1, 3, 4, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_NumOfResponsesExceedsNumOfOptions},
        {"Likert of 3", false,
         [](VirtualRallio2Hub* h) { return h->startLikertSession(1, 3, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_ScaleValueNotWithinTheRange},
        {"Likert of 10", true,
         [](VirtualRallio2Hub* h) { return h->startLikertSession(1, 10, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_ScaleValueNotWithinTheRange},
        {"numeric answer of 256", false,
         [](VirtualRallio2Hub* h) { return h->startNumericSession(1, QStringLiteral("n"), 256, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_ResponseSizeNotWithinTheRange},
        {"MathML that does not convert, before a running session", true,
         [&](VirtualRallio2Hub* h) { return h->startTextSession(1, badMath, 10, TimeUnit(0), 0, true, nullptr, nullptr); },
         Hub::Error_InvalidMMLEquation},
        {"a running session", true,
         [](VirtualRallio2Hub* h) { return h->startYesNoSession(1, false, TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_CannotStartSessionBecauseCurrentlyInSession},
        {"a running session, message", true,
         [](VirtualRallio2Hub* h) { return h->startMessageSession(1, QStringLiteral("m"), TimeUnit(0), 0, nullptr, nullptr); },
         Hub::Error_CannotStartSessionBecauseCurrentlyInSession},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The naming session gives the busy rows their running session and is seen as state 13
        // afterwards.
        if (c.busy) {
            ASSERT_TRUE(hub->startExpressionNamingSession());
        }
        hub->recordError(Hub::Error_None);
        EXPECT_FALSE(c.start(hub));
        EXPECT_EQ(hub->lastError(), c.error);
        // A refused start must leave the state as it found it: 13 with the naming session, 0
        // without.
        EXPECT_EQ(hub->sessionState(), c.busy ? 13 : 0);
        EXPECT_TRUE(hub->stopExpressionNamingSession());
    }

    // Not connected, then the beacon gone (which comes first).
    hub->Hub::setConnected(false);
    hub->recordError(Hub::Error_None);
    // The qualified call above runs the base class's version, so the beacon still works and the
    // connected check is the one that fails.
    EXPECT_FALSE(hub->startYesNoSession(1, false, TimeUnit(0), 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
    server->command(R"({"mode": "drop"})");
    ASSERT_TRUE(server->waitFor([&] { return !hub->beaconWorking(); }));
    hub->recordError(Hub::Error_None);
    // Question 0 would be an error of its own, and the hub is not connected either. The beacon
    // check comes before both, so its error is the one recorded.
    EXPECT_FALSE(hub->startYesNoSession(0, false, TimeUnit(0), 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // The counts cover the whole test, so none of the refused starts got as far as the server.
    EXPECT_EQ(server->requests("startSessionAllDevices").size(), 0);
    EXPECT_EQ(server->requests("sendMessage").size(), 0);

    // stopSession refuses while the beacon does not work and leaves the session.
    hub->startAsyncSession(nullptr, nullptr, nullptr);
    // The enhanced session was started although the beacon is down, which gives stopSession()
    // something to leave alone.
    hub->recordError(Hub::Error_None);
    EXPECT_FALSE(hub->stopSession());
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // The session survives a refused stop, so the caller has to stop it again once the beacon
    // works.
    EXPECT_EQ(hub->sessionState(), 19);
}

// Fetched answers are reported by session kind and display option, through
// the hub's signals or the kind's callback.
TEST_F(Rallio2Questions, AnswersByKindAndDisplayOption)
{
    using Start = std::function<bool(VirtualRallio2Hub*)>;
    // The three starts differ in the display option alone. The server's answer "A, C" loses its
    // comma and space and then follows the option: "ac" for small letters, "13" for digits, "AC"
    // for capitals.
    const Start choice[] = {
        [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(4, 4, 2, DisplayOption_LowerCase, TimeUnit(0), 0, nullptr, nullptr); },
        [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(4, 4, 2, DisplayOption_Numbers, TimeUnit(0), 0, nullptr, nullptr); },
        [](VirtualRallio2Hub* h) { return h->startMultichoiceSession(4, 4, 2, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); },
    };
    // Yes or A is reported as 1 and No or B as 0. The question mark gives 2, and so does a text
    // that is not recognised, such as "yes" in small letters: the comparison is case-sensitive.
    const Start yesNo = [](VirtualRallio2Hub* h) { return h->startYesNoSession(4, true, TimeUnit(0), 0, nullptr, nullptr); };
    // True/false follows the same scheme with its own labels: True gives 1, False or B gives 0 and
    // the question mark gives 2.
    const Start trueFalse = [](VirtualRallio2Hub* h) { return h->startTrueFalseSession(4, true, TimeUnit(0), 0, nullptr, nullptr); };
    // The answer is turned into a number, and text that is not one, like "x", is reported as 0.
    const Start likert = [](VirtualRallio2Hub* h) { return h->startLikertSession(4, 5, TimeUnit(0), 0, nullptr, nullptr); };
    // Numeric answers are passed on as text, so 12.5 keeps its form.
    const Start numeric = [](VirtualRallio2Hub* h) { return h->startNumericSession(4, QString(), 9, TimeUnit(0), 0, nullptr, nullptr); };
    // Free text is not taken apart at commas: "a, b" arrives as typed, unlike the same pattern in
    // a choice or sorting question.
    const Start plainText = [](VirtualRallio2Hub* h) { return h->startTextSession(4, QStringLiteral("q"), 9, TimeUnit(0), 0, false, nullptr, nullptr); };
    // Sorting keeps the order given and drops commas and the spaces on either side, so "C, A ,B"
    // becomes CAB.
    const Start sort = [](VirtualRallio2Hub* h) { return h->startSortInOrderSession(4, 3, 3, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr); };
    const struct {
        // A reference is enough here, because the start functions above live until the end of the
        // test.
        const Start& start;
        const char* answer;
        const char* reported;
    } cases[] = {
        {choice[0], "A, C", "choice 21 4 ac"},
        {choice[1], "A, C", "choice 21 4 13"},
        {choice[2], "A, C", "choice 21 4 AC"},
        {yesNo, "Yes", "yesno 21 4 1"},
        {yesNo, "No", "yesno 21 4 0"},
        {yesNo, "?", "yesno 21 4 2"},
        {yesNo, "B", "yesno 21 4 0"},
        {yesNo, "A", "yesno 21 4 1"},
        {yesNo, "yes", "yesno 21 4 2"},
        {trueFalse, "True", "truefalse 21 4 1"},
        {trueFalse, "False", "truefalse 21 4 0"},
        {trueFalse, "?", "truefalse 21 4 2"},
        {trueFalse, "B", "truefalse 21 4 0"},
        {likert, "4", "likert 21 4 4"},
        {likert, "x", "likert 21 4 0"},
        {numeric, "12.5", "numeric 21 4 12.5"},
        {plainText, "a, b", "text 21 4 a, b"},
        {sort, "C, A ,B", "sort 21 4 CAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answers.seen.clear();
        ASSERT_TRUE(c.start(hub));
        // Counted before the answer is queued; exactly one fetch per signalled answer is expected.
        const int fetches = server->requests("getQuestionResponse").size();
        answer(21, 4, QString::fromUtf8(c.answer));
        ASSERT_TRUE(server->waitFor([&] { return !answers.seen.isEmpty(); }));
        // The whole list is compared, so a second report or one through another kind's signal
        // would fail as well.
        EXPECT_EQ(answers.seen, QStringList{QString::fromUtf8(c.reported)});
        ASSERT_EQ(server->requests("getQuestionResponse").size(), fetches + 1);
        EXPECT_EQ(last("getQuestionResponse"), json(R"({"DeviceID":21,"QuestionID":4})"));
        EXPECT_TRUE(endSession());
    }

    // The kind's callback instead of the signal, with the user data.
    struct Called {
        QStringList seen;
        // The callbacks must match the hub's function types, so the text one has a further
        // argument for validity behind the user pointer.
        static void choice(Hub*, quint32 uid, int q, const QString& a, void* user)
        {
            static_cast<Called*>(user)->seen << QStringLiteral("choice %1 %2 %3").arg(uid).arg(q).arg(a);
        }
        static void text(Hub*, quint32 uid, int q, const QString& a, void* user, bool valid)
        {
            static_cast<Called*>(user)->seen << QStringLiteral("text %1 %2 %3 %4").arg(uid).arg(q).arg(a).arg(valid);
        }
    } called;
    answers.seen.clear();
    ASSERT_TRUE(hub->startMultichoiceSession(2, 4, 1, DisplayOption_LowerCase, TimeUnit(0), 0, &Called::choice, &called));
    // The other device answers here, which shows the full uid 70002 going through the callback.
    answer(70002, 2, QStringLiteral("D"));
    ASSERT_TRUE(server->waitFor([&] { return !called.seen.isEmpty(); }));
    // The display option applies before the callback is called, so D arrives as d, as it would
    // through the signal.
    EXPECT_EQ(called.seen, QStringList{"choice 70002 2 d"});
    EXPECT_TRUE(endSession());
    ASSERT_TRUE(hub->startTextSession(3, QStringLiteral("q"), 9, TimeUnit(0), 0, false, &Called::text, &called));
    answer(70002, 3, QStringLiteral("word"));
    ASSERT_TRUE(server->waitFor([&] { return called.seen.size() == 2; }));
    // The trailing 1 is the validity flag, printed as a number.
    EXPECT_EQ(called.seen.last(), QStringLiteral("text 70002 3 word 1"));
    EXPECT_TRUE(endSession());
    EXPECT_TRUE(answers.seen.isEmpty()) << "no signal besides the callback";

    // Outside a session an answer is fetched and dropped.
    answer(21, 4, QStringLiteral("A"));
    // The table's 18 cases made 18 fetches and the two callback sessions one each, so the fetch
    // without a session is number 21.
    ASSERT_TRUE(requested(QStringLiteral("getQuestionResponse"), int(std::size(cases)) + 3));
    // Time for a wrong report to arrive, after the fetch itself has been seen.
    server->waitFor([] { return false; }, 500);
    EXPECT_TRUE(answers.seen.isEmpty());
}

// Math both ways: the question's MathML goes out as LaTeX parts, a LaTeX
// answer comes back as MathML (well-formed for xmllint); an answer that does
// not convert is reported as invalid with error 19.
TEST_F(Rallio2Questions, MathBothWays)
{
    // The text has words before and after the formula, to show that just the math element is
    // converted.
    ASSERT_TRUE(hub->startTextSession(
        8, QStringLiteral("Solve <math><mfrac><mn>1</mn><mn>2</mn></mfrac></math> now"), 50, TimeUnit(0), 0, true,
        nullptr, nullptr));
    ASSERT_TRUE(requested(QStringLiteral("sendQuestion"), 2));
    // Both devices get the same question, so it does not matter whose request is at index 0.
    const QJsonObject question = server->requests("sendQuestion").at(0).parameters.value("Question").toObject();
    EXPECT_EQ(question.value("QuestionType").toString(), QStringLiteral("Equation"));
    EXPECT_EQ(question.value("MathFormat").toString(), QStringLiteral("MathML"));
    EXPECT_EQ(question.value("MaxResponses").toInt(), 50);
    QString expected;
    // The library's own translator supplies the expected LaTeX, and 0 is its success result. The
    // test thus checks how the parts are put together, not the translation itself.
    ASSERT_EQ(system->translateTextMathmlToLatex(QStringLiteral("<math><mfrac><mn>1</mn><mn>2</mn></mfrac></math>"),
                                                 expected, false, false), 0);
    // The converted formula is set between LaTeX tags at the place of the math element, and the
    // surrounding words and spaces stay.
    EXPECT_EQ(question.value("QuestionText").toString(), QStringLiteral("Solve <LaTeX>") + expected + QStringLiteral("</LaTeX> now"));
    EXPECT_FALSE(question.value("QuestionText").toString().contains(QStringLiteral("<math")));

    // The doubled backslash is C++ notation for one; answer() then escapes it again for the JSON
    // command.
    answer(21, 8, QStringLiteral("\\frac{3}{4}"));
    ASSERT_TRUE(server->waitFor([&] { return !answers.seen.isEmpty(); }));
    const QString reported = answers.seen.first();
    ASSERT_TRUE(reported.startsWith(QStringLiteral("text 21 8 <math>"))) << reported.toStdString();
    // The prefix with kind, uid and question is cut off so that xmllint gets the MathML alone.
    const QString mathml = reported.mid(QStringLiteral("text 21 8 ").size());
    EXPECT_TRUE(mathml.contains(QStringLiteral("<mfrac>")));
    // An empty error text from xmllint means that the answer is well-formed XML.
    EXPECT_EQ(MathTestTools::xmllintErrors(mathml), QString());

    hub->recordError(Hub::Error_None);
    // The second group is not closed, so the conversion fails. The session is still running and
    // takes a further answer to the same question.
    answer(21, 8, QStringLiteral("\\frac{3}{"));
    ASSERT_TRUE(server->waitFor([&] { return answers.seen.size() == 2; }));
    // What the device sent is reported unchanged when it can't be converted, so the typed answer
    // is not lost.
    EXPECT_EQ(answers.seen.last(), QStringLiteral("text 21 8 \\frac{3}{ (invalid)"));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidEquationAnswer);
    EXPECT_TRUE(endSession());
}

// A device's question request waits behind the fetch of its answer and then
// goes to the enhanced session; a failed fetch passes it on all the same.
TEST_F(Rallio2Questions, QuestionRequestHeldBehindTheAnswerFetch)
{
    EnhancedQuestionSession* session = hub->enhancedQuestionSession();
    ASSERT_TRUE(session);
    // Repeated calls return the same session object, so connections made to it stay in effect.
    EXPECT_EQ(hub->enhancedQuestionSession(), session);
    // Both signals write into one list, because the test is about which of them comes first.
    QStringList order;
    QObject::connect(session, &EnhancedQuestionSession::getQuestion, hub,
                     [&](EnhancedQuestionSession*, quint32 uid, int q) { order << QStringLiteral("request %1 %2").arg(uid).arg(q); });
    QObject::connect(hub, &Hub::multichoiceSessionResponse, hub,
                     [&](Hub*, quint32 uid, int, QString a) { order << QStringLiteral("answer %1 %2").arg(uid).arg(a); });

    // Without a fetch the request goes on at once.
    queueSignal("QuestionRequest", 21, QStringLiteral("1,2,3"));
    // The value is a list of numbers and the last one is passed on: "1,2,3" gives 3.
    ASSERT_TRUE(server->waitFor([&] { return order == QStringList{"request 21 3"}; }));

    ASSERT_TRUE(hub->startMultichoiceSession(5, 4, 1, DisplayOption_UpperCase, TimeUnit(0), 0, nullptr, nullptr));
    order.clear();
    // Answer and request in one beacon reply: the request is held.
    answer(21, 5, QStringLiteral("B"));
    // Of "4,7" the 7 is expected later. Both signals are for device 21, which is what ties the
    // request to the fetch.
    queueSignal("QuestionRequest", 21, QStringLiteral("4,7"));
    ASSERT_TRUE(server->waitFor([&] { return order.size() == 2; }));
    // Had the request not been held it would come first, since the answer still has to be fetched
    // from the server.
    EXPECT_EQ(order, (QStringList{"answer 21 B", "request 21 7"}));

    // A failed fetch reports nothing and still passes the held request on.
    order.clear();
    server->command(R"({"failMethod": "getQuestionResponse"})");
    // The signal is queued directly, with no answer stored, because the fetch is going to fail
    // anyway.
    queueSignal("DeviceResponse", 70002, QStringLiteral("5"));
    queueSignal("QuestionRequest", 70002, QStringLiteral("8"));
    ASSERT_TRUE(server->waitFor([&] { return !order.isEmpty(); }));
    // The wait above ends at the first entry; the pause shows that no answer or repeated request
    // follows it.
    server->waitFor([] { return false; }, 500);
    EXPECT_EQ(order, QStringList{"request 70002 8"});
    // The fetch flag is clear: the next request is not held.
    server->command(R"({"failMethod": ""})");
    queueSignal("QuestionRequest", 70002, QStringLiteral("9"));
    // The list was not cleared, so the second entry is the new request. If the device were still
    // marked as fetching, it would not arrive.
    ASSERT_TRUE(server->waitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order.last(), QStringLiteral("request 70002 9"));

    // Outside a session an answer is dropped and its held request goes on.
    EXPECT_TRUE(endSession());
    order.clear();
    // The hub fetches this answer even without a session, so the request queued next is held
    // behind it as before.
    answer(21, 5, QStringLiteral("C"));
    queueSignal("QuestionRequest", 21, QStringLiteral("2"));
    ASSERT_TRUE(server->waitFor([&] { return !order.isEmpty(); }));
    // The request is the sole entry: the dropped answer left no report but did release what was
    // waiting for it.
    EXPECT_EQ(order, QStringList{"request 21 2"});

    // A shut-down device is reported to the enhanced session.
    QList<quint32> shutDown;
    QObject::connect(session, &EnhancedQuestionSession::deviceShutDown, hub,
                     [&](EnhancedQuestionSession*, quint32 uid) { shutDown.append(uid); });
    // The null value makes queueSignal() send the uid as the value, and 70002 is what the session
    // is expected to report.
    queueSignal("DeviceShutdown", 70002, QString());
    ASSERT_TRUE(server->waitFor([&] { return shutDown == QList<quint32>{70002}; }));
}
