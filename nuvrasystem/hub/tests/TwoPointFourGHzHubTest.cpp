// The 2.4 GHz hub through the real service, libnuvraboardex and
// libnuvrasystem: the test plays a product-3 board of version family 5 on
// the simulated bus, each test in its own namespaces.
#include "HubOnBus.h"

#include "ExpressionNameReceivedResponse.h"
#include "HubCommand.h"
#include "InformationResponse.h"
#include "OKResponse.h"
#include "TwoPointFourGHzHub.h"
#include "TwoPointFourGHzNuvraexpression.h"
#include "TwoPointFourGHzNuvravote.h"

#include <QStringList>

using namespace Nuvrasystem;
using namespace nuvratest;

// ---- connection and lists -----------------------------------------------------

TEST_F(HubOnBus, ConnectionReadsEveryListOnceWithItsDevices)
{
    // Connecting already reads the lists, so the list() calls below can be served from the cache
    // and the write counts further down stay at one.
    connectHub();
    const QList<Device*> votes = list(Device::TwoPointFourGHzNuvravoteType);
    ASSERT_EQ(votes.size(), 2);
    EXPECT_EQ(votes[0]->name(), "ANNA");
    EXPECT_EQ(votes[0]->uid(), 0x06000011u);
    EXPECT_EQ(votes[1]->name(), "BO");
    // The extended serial number is the eight hex digits of the uid followed by the four of the
    // radio address: 0x06000022 and 0x2222 give 060000222222. The cast holds because the list was
    // asked for by this type.
    EXPECT_EQ(static_cast<TwoPointFourGHzNuvravote*>(votes[1])->extendedSerialNumber(), "060000222222");
    const QList<Device*> expressions = list(Device::NuvraexpressionType);
    ASSERT_EQ(expressions.size(), 1);
    EXPECT_EQ(expressions[0]->name(), "Expr One");
    EXPECT_EQ(expressions[0]->subType(), Device::SubType_2);
    const QList<Device*> slates = list(Device::TwoPointFourGHzSlateType);
    ASSERT_EQ(slates.size(), 1);
    EXPECT_EQ(slates[0]->name(), "Slate");
    EXPECT_TRUE(list(Device::PenExpressionType).isEmpty());
    EXPECT_EQ(hub->penCount(), 2);
    EXPECT_TRUE(hub->hasWX7Board());

    // The address map and the complete list in its order.
    EXPECT_EQ(hub->getDeviceId(0x2222), 0x06000022u);
    // The lookup uses the low 16 bits of the address, so 0x12343333 finds the device at 0x3333. An
    // address that is not mapped gives uid 0 rather than an error.
    EXPECT_EQ(hub->getDeviceId(0x12343333), 0x0C000033u);
    EXPECT_EQ(hub->getDeviceId(0x9999), 0u);
    quint32 address = 0;
    EXPECT_TRUE(hub->getAddress(0x07000044, address));
    EXPECT_EQ(address, 0x4444u);
    QList<Device*> all;
    ASSERT_TRUE(hub->getCompleteDeviceList(&all));
    // The lists hold pointers, so this comparison also shows that the complete list hands out the
    // same device objects as the lists by type, with handsets first, then expression devices, then
    // slates.
    EXPECT_EQ(all, votes + expressions + slates);

    // Fresh lists are not asked for again; other types are empty.
    EXPECT_EQ(writesOf(":GR06\r"), 1u);
    EXPECT_EQ(writesOf(":GR09\r"), 1u);
    for (Device::Type type : {Device::LegacyNuvraboardType, Device::LegacySlateType, Device::LegacyNuvravoteType,
                              Device::TwoPointFourGHzBoardType, Device::NoDeviceType}) {
        // The list starts with the handsets in it, so finding it empty afterwards proves that the
        // call clears what the caller passed in, not just that it adds nothing.
        QList<Device*> devices = votes;
        EXPECT_TRUE(hub->getDeviceList(type, &devices));
        EXPECT_TRUE(devices.isEmpty()) << type;
    }
}

TEST_F(HubOnBus, AFailedReadIsNeverAnEmptyListAnsweredTrue)
{
    // The rules are edited by position: the first one answers the handset list and, once it is
    // erased, the expression list moves to the front. A change in the order of standardLists()
    // would break the erasures here and below.
    std::vector<Rule> rules = standardLists();
    rules.erase(rules.begin());   // no handset list
    connectHub(rules);
    QList<Device*> devices;
    EXPECT_FALSE(hub->getDeviceList(Device::TwoPointFourGHzNuvravoteType, &devices));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_FALSE(hub->getCompleteDeviceList(&devices));
    // The count is taken after earlier failed attempts, so the test compares against it instead of
    // a fixed number. One more write shows that a failure is not cached as an answer.
    const size_t asked = writesOf(":GR06\r");
    EXPECT_FALSE(hub->getDeviceList(Device::TwoPointFourGHzNuvravoteType, &devices));
    EXPECT_EQ(writesOf(":GR06\r"), asked + 1) << "a failed list stays stale";

    // An empty list is a list.
    rules.push_back({":GR06\r", {ok}});
    // The new script replaces the old one. A lone OK ends a list without entries, which has to
    // return true, unlike the missing reply above.
    script(rules);
    EXPECT_TRUE(hub->getDeviceList(Device::TwoPointFourGHzNuvravoteType, &devices));
    EXPECT_TRUE(devices.isEmpty());

    // A failed expression read keeps the cached expression devices.
    rules.erase(rules.begin());   // no expression list now
    script(rules);
    EXPECT_FALSE(hub->readExpressionList());
    EXPECT_EQ(list(Device::NuvraexpressionType).size(), 1);

    // Disconnecting drops the cached devices and the pen count. readNuvraexpressionList() hands
    // out the cache without asking the hub, so it can be used here to look at what is left.
    hub->setConnected(false);
    EXPECT_FALSE(hub->getDeviceList(Device::NuvraexpressionType, &devices));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
    QList<Device*> cached;
    hub->readNuvraexpressionList(&cached);
    EXPECT_TRUE(cached.isEmpty());
    EXPECT_EQ(hub->penCount(), 0);
}

TEST_F(HubOnBus, CountsStateNameAndTouchSupport)
{
    std::vector<Rule> rules = standardLists();
    // The first byte is the length of the packet including itself, here 4, and the count stands at
    // the end: 0, 7 is read as 7.
    rules.push_back({":GD06\r", {std::string{4, 0x53, 0, 7}}});
    rules.push_back({":GD0c\r", {std::string{4, 0x53, 0, 2}}});
    // The name field is ten bytes, seven for "Room 12" and three zeros, and the explicit length
    // keeps those zeros in the string. With two bytes in front and four behind, the total is the
    // 16 of the length byte. The zeros must not show up in name().
    rules.push_back({":GN\r", {std::string{16, '2'} + std::string("Room 12\0\0\0", 10) + "FREE"}});
    // This replaces the replies of the fourth standard rule, so it too relies on the order of
    // standardLists(). The packet adds up to its length byte: 2 + 18 + 2 + 1 = 23.
    rules[3].replies = {std::string{23, char(0x90)} + std::string(18, '\0') + be16(850) + '\x01', ok};
    connectHub(rules);
    EXPECT_EQ(hub->nuvravoteCount(), 7);
    // An unanswered count looks like a real zero. A caller can tell them apart by lastError(),
    // which is why it is checked right after, before another call can change it.
    EXPECT_EQ(hub->nuvraSlateCount(), 0) << "unanswered";
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    int n = -1;
    EXPECT_TRUE(hub->getExpressionTypeCount(Device::SubType_2, &n));
    EXPECT_EQ(n, 2);
    // Resetting n to -1 shows that a refused sub type leaves the caller's variable untouched. The
    // hub is still asked, so the two calls together write the command twice.
    n = -1;
    EXPECT_FALSE(hub->getExpressionTypeCount(Device::SubType_1, &n)) << "asked, but only sub type 2 is counted";
    EXPECT_EQ(n, -1);
    EXPECT_EQ(writesOf(":GD0c\r"), 2u);
    EXPECT_EQ(hub->state(), 0);
    EXPECT_FALSE(hub->isHubBusy());
    EXPECT_EQ(hub->canRegisterVotingDevicesCount(), 400);
    EXPECT_EQ(hub->name(), "Room 12");
    EXPECT_TRUE(hub->isTouchSupported());

    // The state follows the hub's latest information reply: 5 makes it 1, which is busy. With no
    // reply at all it becomes 3, and without a connection 2, so the three cases can be told apart.
    script({{":GI\r", {information(5)}}});
    EXPECT_EQ(hub->state(), 1);
    EXPECT_TRUE(hub->isHubBusy());
    script({});
    EXPECT_EQ(hub->state(), 3);
    EXPECT_EQ(hub->name(), "???");
    EXPECT_FALSE(hub->isTouchSupported());
    // This error comes from isTouchSupported(), the last call made. The order of the checks
    // matters, since lastError() holds the result of the latest failure.
    EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported);
    hub->setConnected(false);
    EXPECT_EQ(hub->state(), 2);
    EXPECT_EQ(hub->name(), "???");
    EXPECT_EQ(hub->lastError(), Hub::Error_NotConnected);
}

// ---- packets of the hub ------------------------------------------------------------

TEST_F(HubOnBus, BusyResetAndBatteryPackets)
{
    connectHub();
    // A queued connection runs the handler in the event loop of the thread that owns the events
    // object, so lines are added only while that loop is being run, as the waiting helpers do.
    QObject::connect(hub, &TwoPointFourGHzHub::hubBusy, &events,
            [this](Hub*, bool busy) { events.add(busy ? "busy" : "free"); }, Qt::QueuedConnection);
    QObject::connect(hub, &Hub::hubReset, &events, [this](Hub*) { events.add("reset"); }, Qt::QueuedConnection);
    QObject::connect(hub, &Hub::batteryLow, &events, [this](Hub*, quint32 uid) { events.add(QString::number(uid, 16)); },
            Qt::QueuedConnection);
    // This packet is sent without waiting because no event should follow. Were it reported, it
    // would take the first place in the list and the comparison after the third packet would fail.
    // The number passed to fromHubAndWait is the total of events so far, not of new ones.
    ASSERT_TRUE(fromHub(1, std::string{4, 0x56, 1, 1}));
    ASSERT_TRUE(fromHubAndWait(std::string{4, 0x56, 0, 5}, events, 1));
    ASSERT_TRUE(fromHubAndWait(std::string{4, 0x56, 3, 0}, events, 2));
    EXPECT_EQ(events.lines, QStringList({"busy", "free"})) << "1, 1 reports nothing";

    // The packet is eight bytes: length, 'P', four of uid and two of radio address, high byte
    // first. The handler prints the uid in hex without padding, so 0x06000011 appears as 6000011.
    ASSERT_TRUE(fromHubAndWait(std::string{8, 'P'} + be32(0x06000011) + be16(0x1111), events, 3));
    EXPECT_EQ(events.lines.last(), "6000011");

    ASSERT_TRUE(fromHubAndWait(std::string{3, char(0xA0)}, events, 4));
    EXPECT_EQ(events.lines.last(), "reset");
    // The cache is read directly here, since getDeviceList() would ask the hub again and hide that
    // the reset had emptied it. The address map and the pen count are emptied with it.
    QList<Device*> cached;
    hub->readNuvravoteList(&cached);
    EXPECT_TRUE(cached.isEmpty());
    EXPECT_EQ(hub->penCount(), 0);
    EXPECT_EQ(hub->getDeviceId(0x1111), 0u);
    // Read again as stale (the client library may still be re-opening the device).
    EXPECT_TRUE(spinUntil(5000, [&] {
        QList<Device*> devices;
        return hub->getDeviceList(Device::TwoPointFourGHzNuvravoteType, &devices) && devices.size() == 2;
    }));
}

TEST_F(HubOnBus, AnnouncementsByState)
{
    // The same kind of packet leads to different signals depending on the session: a registration
    // reports a registered device, a naming session a named one. Each handler adds its own prefix,
    // so a signal of the wrong kind shows up in the text.
    connectHub();
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, &events,
            [this](QString name, quint32 uid, Device::SubType sub) {
                events.add(QString("expression %1 %2 %3").arg(name).arg(uid, 0, 16).arg(int(sub)));
            }, Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::voteDeviceRegistered, &events,
            [this](QString name, quint32 uid) { events.add(QString("vote %1 %2").arg(name).arg(uid, 0, 16)); },
            Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::slateDeviceRegistered, &events,
            [this](QString name, quint32 uid) { events.add(QString("slate %1 %2").arg(name).arg(uid, 0, 16)); },
            Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::voteDeviceNamed, &events,
            [this](QString name, quint32 uid) { events.add(QString("named %1 %2").arg(name).arg(uid, 0, 16)); },
            Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::slateDeviceNamed, &events,
            [this](QString name, quint32) { events.add("slate named " + name); }, Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, &events,
            [this](QString name, quint32) { events.add("expression named " + name); }, Qt::QueuedConnection);

    const RegistrationCode code(QString("ABC"));
    // The first argument is written as three digits, 5 as 005, and the letters of the code close
    // the command.
    ASSERT_TRUE(hub->startVoteRegistrationSession(5, 0, 0, code));
    EXPECT_EQ(hub->sessionState(), 11);
    EXPECT_TRUE(player.waitForWrite(1, ":VR0050000ABC\r"));
    ASSERT_TRUE(fromHubAndWait(voteReply(0x06000055, 0x5555, "NEW"), events, 1));
    EXPECT_EQ(events.lines.last(), "vote NEW 6000055");
    // The announcement made the list stale; the stop reads it again.
    script([&] {
        std::vector<Rule> r = standardLists();
        // The new handset goes in before the last reply because that one is the OK that ends the
        // list. Placed after it, the entry would fall outside the list.
        r[0].replies.insert(r[0].replies.end() - 1, voteReply(0x06000055, 0x5555, "NEW"));
        r.push_back({":XP002\r", {ok}});
        return r;
    }());
    EXPECT_TRUE(hub->stopVoteRegistrationSession());
    EXPECT_EQ(hub->sessionState(), 0);
    // Reading the cache without asking shows that the stop itself has fetched the list: the two
    // standard handsets and the new one make three.
    QList<Device*> cached;
    hub->readNuvravoteList(&cached);
    EXPECT_EQ(cached.size(), 3);

    ASSERT_TRUE(hub->startNamingExpressionRegistrationSession(2, 1, 2, code, CharacterType_Numeric, true, 8));
    // The length byte 9 counts itself, the four bytes after it, the three letters and the last
    // byte. That last byte packs the naming options: 32 for numeric, 16 for the true flag and 8
    // for the length give 56, or 0x38. "ABC" is a literal of its own because its letters are hex
    // digits and would be taken into the \x02 escape.
    EXPECT_TRUE(player.waitForWrite(1, std::string(":XP001\r\x09\x00\x02\x01\x02", 12) + "ABC" + char(0x38)));
    ASSERT_TRUE(fromHubAndWait(expressionReply(0x0C000066, 0x6666, "Pad"), events, 2));
    EXPECT_EQ(events.lines.last(), "expression Pad c000066 2");
    EXPECT_TRUE(hub->stopExpressionRegistrationSession());

    ASSERT_TRUE(hub->startSlateRegistrationSession(1, 0, 0, code));
    EXPECT_TRUE(player.waitForWrite(1, ":SR0010000ABC\r"));
    ASSERT_TRUE(fromHubAndWait(slateReply(0x07000077, 0x7777, "S7"), events, 3));
    EXPECT_EQ(events.lines.last(), "slate S7 7000077");
    // A stop for another kind of session is refused and leaves the running one alone, so the slate
    // stop after it still succeeds.
    EXPECT_FALSE(hub->stopVoteRegistrationSession()) << "not this session's stop";
    EXPECT_TRUE(hub->stopSlateRegistrationSession());

    // Naming states report names.
    ASSERT_TRUE(hub->startNuvravoteNamingSession());
    ASSERT_TRUE(fromHubAndWait(voteReply(0x06000011, 0x1111, "ANA2"), events, 4));
    EXPECT_EQ(events.lines.last(), "named ANA2 6000011");
    EXPECT_TRUE(hub->stopNuvravoteNamingSession());
    // Slates need no separate start: giving the first name opens the naming session, which the
    // state 15 confirms. Handsets can also be opened explicitly, as above.
    ASSERT_TRUE(hub->nameSlate(0x07000044, "Table"));
    EXPECT_EQ(hub->sessionState(), 15);
    ASSERT_TRUE(fromHubAndWait(slateReply(0x07000044, 0x4444, "Table"), events, 5));
    EXPECT_EQ(events.lines.last(), "slate named Table");
    EXPECT_TRUE(hub->stopSlateNamingSession());
    ASSERT_TRUE(hub->startExpressionNamingSession()) << "the OK of :XP002";
    EXPECT_EQ(hub->sessionState(), 13);
    ASSERT_TRUE(fromHubAndWait(expressionReply(0x0C000033, 0x3333, "Lab"), events, 6));
    EXPECT_EQ(events.lines.last(), "expression named Lab");
    EXPECT_TRUE(hub->stopExpressionNamingSession());
    // Entries of a list arrive in the same form as announcements. The total of six, one for each
    // packet sent on purpose, shows that list entries read by the stops do not surface as signals.
    EXPECT_EQ(events.lines.size(), 6) << "no announcement from the lists read after the stops";
}

TEST_F(HubOnBus, RegistrationStartsThatCannotBegin)
{
    connectHub();
    // Fewer than three letters: refused, nothing written.
    const size_t before = player.writes(1).size();
    EXPECT_FALSE(hub->startVoteRegistrationSession(5, 0, 0, RegistrationCode(QString("AB"))));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidParameter);
    EXPECT_FALSE(hub->startExpressionRegistrationSession(5, 0, 0, RegistrationCode()));
    // The pause gives a command written by mistake time to reach the simulated board. Comparing
    // the counts at once could pass before it arrived.
    usleep(200000);
    EXPECT_EQ(player.writes(1).size(), before);
    EXPECT_EQ(hub->sessionState(), 0);

    // The hub reports itself busy.
    script({{":GI\r", {information(5)}}});
    // The code is valid this time, so the busy hub alone is the reason for the refusal. It must
    // come before the registration command is written and leave the session state at 0.
    EXPECT_FALSE(hub->startVoteRegistrationSession(5, 0, 0, RegistrationCode(QString("ABC"))));
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_EQ(writesOf(":VR0050000ABC\r"), 0u);
}

// ---- removal, clearing and naming ---------------------------------------------------

TEST_F(HubOnBus, RemovalUnmapsTheDeviceUntilTheStopReadsTheList)
{
    connectHub();
    EXPECT_FALSE(hub->removeNuvravote(0x12345678)) << "not cached";
    EXPECT_TRUE(hub->removeNuvravote(0x06000022));
    // The command names the handset by uid and radio address, 06000022 and 2222 run together, as
    // in its extended serial number.
    EXPECT_TRUE(player.waitForWrite(1, ":RD060000222222\r"));
    EXPECT_EQ(writesOf(":RD\r"), 0u);
    EXPECT_EQ(hub->sessionState(), 16);
    // Removal takes effect in two steps. The address is unmapped at once, so packets from it no
    // longer lead to a uid, while the device object stays in the cache until the stop reads the
    // list, and pointers to it can still be looked up until then.
    EXPECT_EQ(hub->getDeviceId(0x2222), 0u);
    EXPECT_NE(hub->findVoteDevice(0x06000022), nullptr) << "still cached";
    EXPECT_FALSE(hub->removeNuvraslate(0x07000044)) << "busy";

    // The script has to change before the stop, because the stop is what reads the list again. It
    // now holds ANNA alone, so the removed handset leaves the cache.
    script({{":GR06\r", {voteReply(0x06000011, 0x1111, "ANNA"), ok}}, {":VE\r", {ok}}, {":GI\r", {information(0)}}});
    EXPECT_TRUE(hub->stopRemoveVoteDeviceSession());
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_EQ(hub->findVoteDevice(0x06000022), nullptr);
    EXPECT_EQ(list(Device::TwoPointFourGHzNuvravoteType).size(), 1);
    // Stopping with no session running counts as success, so a caller may stop twice.
    EXPECT_TRUE(hub->stopRemoveVoteDeviceSession()) << "idle";
}

TEST_F(HubOnBus, ClearsReadTheirListsAndAreNotTakenForAHubReset)
{
    std::vector<Rule> rules = standardLists();
    // There are rules for three of the four clears. The one for slates is left without a reply so
    // that its failure can be tested at the end.
    for (const char* c : {":CS99\r", ":CS06\r", ":CS08\r"})
        rules.push_back({c, {ok}});
    connectHub(rules);
    QObject::connect(hub, &Hub::hubReset, &events, [this](Hub*) { events.add("reset"); }, Qt::QueuedConnection);
    // Connecting has already read both lists, so the later checks count from here. The numbers add
    // up over the clears: the full clear makes one more handset read, the boards none, and the
    // handset clear the second.
    const size_t votesRead = writesOf(":GR06\r"), expressionsRead = writesOf(":GR09\r");
    OKResponse reply;
    ASSERT_TRUE(hub->clearHub(&reply));
    EXPECT_TRUE(reply.isValid());
    EXPECT_EQ(writesOf(":GR06\r"), votesRead + 1);
    EXPECT_EQ(writesOf(":GR09\r"), expressionsRead + 1);
    ASSERT_TRUE(hub->clearHubOfBoards(&reply));
    EXPECT_EQ(writesOf(":GR06\r"), votesRead + 1) << "boards: no list read";
    ASSERT_TRUE(hub->clearHubOfVotes(&reply));
    EXPECT_EQ(writesOf(":GR06\r"), votesRead + 2);

    // The service announces a re-enumeration during each clear; a reset
    // report from the hub outside a clear still counts.
    ASSERT_TRUE(fromHubAndWait(std::string{3, char(0xA0)}, events, 1));
    // Exactly one line also proves that the three clears before it raised no reset, since a queued
    // event from them would be in the list ahead of this one.
    EXPECT_EQ(events.lines, QStringList({"reset"}));

    EXPECT_FALSE(hub->clearHubOfSlates(&reply)) << "unanswered";
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
}

TEST_F(HubOnBus, NamesAreCutPaddedAndLatinised)
{
    std::vector<Rule> rules = standardLists();
    // The reply carries the radio address 0x3333 after its code, and it serves both of the
    // accepted expression names below.
    rules.push_back({":XP003\r", {std::string{4, char(0x82), 0x33, 0x33}}});
    connectHub(rules);
    // Handsets: 4 bytes; the first name opens the session.
    EXPECT_TRUE(hub->nameNuvravote(0x06000011, "ALEXANDRA"));
    EXPECT_EQ(hub->sessionState(), 14);
    // A second name goes into the session already open. A uid that is not cached is refused
    // without ending it, and so is a name for another kind of device.
    EXPECT_TRUE(hub->nameNuvravote(0x06000022, "Bo"));
    EXPECT_FALSE(hub->nameNuvravote(0x0BAD, "X")) << "not cached";
    EXPECT_FALSE(hub->nameSlate(0x07000044, "X")) << "another naming runs";
    EXPECT_TRUE(player.waitForWrite(1, ":VN060000111111ALEX\r"));
    // The name field has a fixed width, so "Bo" is filled up with two zeros. The length 20 is
    // spelled out, 3 + 12 + 4 + 1, as the literal would otherwise end at the first zero.
    EXPECT_TRUE(player.waitForWrite(1, std::string(":VN060000222222Bo\0\0\r", 20)));
    EXPECT_TRUE(hub->stopNuvravoteNamingSession());
    EXPECT_EQ(hub->sessionState(), 0);

    // Slates: 10 bytes.
    EXPECT_TRUE(hub->nameSlate(0x07000044, "Window table 3"));
    // "Window table 3" has 14 characters and is cut after the tenth, which leaves "Window tab".
    EXPECT_TRUE(player.waitForWrite(1, ":NS070000444444Window tab\r"));
    EXPECT_TRUE(hub->stopSlateNamingSession());

    // Expression devices: the radio address, Latvian letters made plain, 14 bytes.
    ExpressionNameReceivedResponse reply;
    EXPECT_TRUE(hub->nameExpression(0x0C000033, QString::fromUtf8("Šarlote Ķēniņa"), &reply));
    EXPECT_TRUE(reply.isValid());
    // The length byte 0x11 is 17: itself, two bytes of address and 14 of name. "Sarlote Kenina"
    // fills the field exactly, so it needs neither cutting nor padding.
    EXPECT_TRUE(player.waitForWrite(1, std::string(":XP003\r\x11\x33\x33", 10) + "Sarlote Kenina"));
    EXPECT_TRUE(hub->nameExpression(0x0C000033, QString::fromUtf8("Zoë"), &reply));
    // The letter ë is not among those made plain and goes out as its single Latin-1 byte 0xEB.
    // Three bytes of name leave eleven zeros to reach 14.
    EXPECT_TRUE(player.waitForWrite(1, std::string(":XP003\r\x11\x33\x33Zo\xEB", 13) + std::string(11, '\0')));
    EXPECT_FALSE(hub->nameExpression(0x0BAD, "X", &reply));
    EXPECT_EQ(TwoPointFourGHzHub::latiniseString(QString::fromUtf8("ĀāČčĒēĢģĪīĶķĻļŅņŠšŪūŽžé")),
              QString::fromUtf8("AaCcEeGgIiKkLlNnSsUuZzé"));
}

TEST_F(HubOnBus, EndUserAndPinNaming)
{
    std::vector<Rule> rules = standardLists();
    rules.push_back({":XP004\r", {ok}});
    connectHub(rules);
    QObject::connect(hub, &Hub::endUserNamingSessionResponse, &events,
            [this](Hub*, quint32 uid, int question, QString name) {
                events.add(QString("%1 %2 %3").arg(uid, 0, 16).arg(question).arg(name));
            }, Qt::QueuedConnection);
    // The brackets round the PIN make a space at its end visible in the expected text.
    QObject::connect(hub, &Hub::pinNamingSessionResponse, &events,
            [this](Hub*, quint32 uid, QString pin) { events.add(QString("%1 [%2]").arg(uid, 0, 16).arg(pin)); },
            Qt::QueuedConnection);

    // Parameters are checked before a session begins, each with its own error: question 0 is out
    // of range, and so is a length of 15, one more than the 14 bytes of an expression name. After
    // these refusals a valid start still succeeds.
    EXPECT_FALSE(hub->startExpressionEnduserNamingSession(0, CharacterType_Any, 8, false, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_BadQuestionId);
    EXPECT_FALSE(hub->startExpressionEnduserNamingSession(4, CharacterType_Any, 15, false, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NameLengthNotWithinTheRange);
    ASSERT_TRUE(hub->startExpressionEnduserNamingSession(4, CharacterType_AlphanumericUpper, 10, true, nullptr,
                                                         nullptr));
    EXPECT_EQ(hub->sessionState(), 20);
    // These parameters are valid, so the refusal comes from the running session alone, which keeps
    // its question 4 as the event below shows.
    EXPECT_FALSE(hub->startExpressionEnduserNamingSession(5, CharacterType_Any, 8, false, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CannotStartSessionBecauseCurrentlyInSession);
    // [9][1][id][0][0][9][96 + 16 + 10][0][0]
    EXPECT_TRUE(spinUntil(2000, [&] {
        // The writes are searched by hand because the session id at position 9 is not known in
        // advance. The nine bytes before it and the six after it are compared, which makes 16 in
        // all. The options byte is 96 + 16 + 10 = 122, or 0x7A.
        for (const std::string& w : player.writes(1))
            if (w.size() == 16 && w.compare(0, 9, std::string(":XP005\r\x09\x01", 9)) == 0 &&
                w.substr(10) == std::string("\x00\x00\x09\x7A\x00\x00", 6))
                return true;
        return false;
    }));
    // The uid comes from the address map.
    ASSERT_TRUE(fromHubAndWait(expressionReply(0x99999999, 0x3333, "Kim"), events, 1));
    // The packet claims uid 0x99999999, but its address 0x3333 maps to 0x0C000033, and that is
    // what is reported. The question number 4 is not in the packet's arguments; it is the one
    // given at the start.
    EXPECT_EQ(events.lines.last(), "c000033 4 Kim");
    EXPECT_FALSE(hub->stopExpressionNamingSession()) << "another session";
    EXPECT_TRUE(hub->stopExpressionEndUserNamingSession());
    EXPECT_TRUE(player.waitForWrite(1, ":XP004\r"));
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_EQ(list(Device::NuvraexpressionType).size(), 1) << "read again after the announcement";

    // PIN naming: codes 0 add nothing, 7 a space; code 2 spans both bytes.
    ASSERT_TRUE(hub->startNuvravotePinNamingSession(3, nullptr, nullptr));
    EXPECT_TRUE(player.waitForWrite(1, ":VZ3\r"));
    // codes 1, 4, 0, 7: 0b0010_1100 0b0000_0111
    ASSERT_TRUE(fromHubAndWait(std::string{11, 'g'} + be32(0x06000011) + be16(0x1111) + "\x03\x07" + '\0', events,
                               2));
    EXPECT_EQ(events.lines.last(), "6000011 [AD ]");
}

// ---- voting, pens and touch ---------------------------------------------------------

TEST_F(HubOnBus, ClassicVotesOfRegisteredHandsets)
{
    std::vector<Rule> rules = standardLists();
    connectHub(rules);
    QObject::connect(hub, &Hub::voteReceived, &events,
            [this](Hub*, quint32 uid, int vote, int low) {
                events.add(QString("%1 %2 %3").arg(uid, 0, 16).arg(vote).arg(low));
            }, Qt::QueuedConnection);
    ASSERT_TRUE(hub->startVotingSession(Hub::VotingMode_Single, nullptr, nullptr));
    EXPECT_EQ(hub->sessionState(), 9);
    EXPECT_TRUE(player.waitForWrite(1, ":VB\r"));
    // A vote is nine bytes: length, 'e', four of uid, two of address and one of answer.
    auto vote = [](quint32 uid, quint16 address, char answer) {
        return std::string{9, 'e'} + be32(uid) + be16(address) + answer;
    };
    // Neither the address 0x7777 nor the uid's low 16 bits, 0x0BAD, are mapped. It is sent without
    // waiting, and the exact list compared below would show it if it got through.
    ASSERT_TRUE(fromHub(1, vote(0x0BAD, 0x7777, 1)));   // not registered: dropped
    ASSERT_TRUE(fromHubAndWait(vote(0, 0x1111, 4), events, 1));
    // The same answer is sent twice on purpose: a repeated vote is reported again, not suppressed.
    ASSERT_TRUE(fromHubAndWait(vote(0, 0x1111, 4), events, 2));
    // Without a radio address the uid stands in, its low 16 bits mapped.
    ASSERT_TRUE(fromHubAndWait(vote(0x00002222, 0, 3), events, 3));
    // The answer is a bit mask and the vote is the position of its one set bit, counted from 1: 4
    // is bit 2 and gives 3. The value 3 has two bits set and gives 0 in single mode.
    EXPECT_EQ(events.lines, QStringList({"6000011 3 0", "6000011 3 0", "6000022 0 0"}));

    // A new vote replaces the previous session.
    ASSERT_TRUE(hub->startVotingSession(Hub::VotingMode_Multiple, nullptr, nullptr));
    EXPECT_TRUE(player.waitForWrite(1, ":VM\r"));
    // In the new session 32, which is bit 5, gives 6.
    ASSERT_TRUE(fromHubAndWait(vote(0, 0x2222, 32), events, 4));
    EXPECT_EQ(events.lines.last(), "6000022 6 0");
}

TEST_F(HubOnBus, TouchStatusQueryAndTheUnsolicitedPacket)
{
    std::vector<Rule> rules = standardLists();
    // Status and number of touches are the last two bytes, here 5 and 12. The bytes 1 to 4 before
    // them are filler for the test and are not checked.
    const std::string status5 = std::string{8, char(0xA5), 1, 2, 3, 4, 5, 12};
    rules.push_back({":QT\r", {status5}});
    connectHub(rules);
    QObject::connect(hub, &Hub::touchStatusEventReceived, &events,
            [this](Hub*, bool running) { events.add(running ? "running" : "stopped"); }, Qt::QueuedConnection);
    quint8 status = 0, touches = 0;
    ASSERT_TRUE(hub->getTouchStatus(&status, &touches));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(touches, 12);
    EXPECT_TRUE(hub->isTouchRunning());
    EXPECT_EQ(hub->getNumTouchesSupported(), 12);
    ASSERT_TRUE(fromHub(1, std::string{8, char(0xA5), 1, 2, 3, 4, 3, 12}));   // status 3: nothing
    ASSERT_TRUE(fromHubAndWait(std::string{8, char(0xA5), 1, 2, 3, 4, 0, 12}, events, 1));
    // The single line also covers the packet with status 3, which was sent without waiting and
    // would otherwise stand before "stopped".
    EXPECT_EQ(events.lines, QStringList({"stopped"})) << "the query's reply raised no event";
}

TEST_F(HubOnBus, PenEventsAroundAnExchange)
{
    std::vector<Rule> rules = standardLists();
    // Pen reports between the count and its reply.
    auto pen = [](int penNumber, int x, int y, bool tip, bool barrel) {
        // Coordinates go low byte first, so 0x1234 is sent as 0x34, 0x12. The last byte holds the
        // pen number from bit 3 up, the barrel button in bit 1 and the tip in bit 0: pen 1 with
        // its tip down is 0x09.
        return std::string{8, '!', 0, char(x), char(x >> 8), char(y), char(y >> 8),
                           char((penNumber << 3) | (tip ? 1 : 0) | (barrel ? 2 : 0))};
    };
    // Asking for the handset count sets off all four packets. The two pen reports ahead of the
    // count must not be taken for its reply, and none of the three may be lost while the exchange
    // is going on.
    rules.push_back({":GD06\r", {pen(1, 0x1234, 0x0567, true, false), pen(1, 0x1240, 0x0570, true, false),
                                  std::string{4, 0x53, 0, 9}, pen(1, 0x1250, 0x0580, false, true)}});
    connectHub(rules);
    for (quint8 n = 1; n <= Hub::MaximumPens; ++n)
        ASSERT_TRUE(hub->setPenReportMode(n, Hub::PenReportMode_Clients));
    // The variable starts with a different mode, so the check fails if getPenReportMode() does not
    // write to it.
    Hub::PenReportMode mode = Hub::PenReportMode_System;
    hub->getPenReportMode(1, &mode);
    EXPECT_EQ(mode, Hub::PenReportMode_Clients);
    QObject::connect(hub, &Hub::penEventReceived, &events,
                     [this](Hub*, Hub::PenEvent e, quint8 id, int x, int y, bool tip, bool barrel) {
                         // The service maps the coordinates to its own space before clients see them.
                         events.add(QString("%1 pen %2 %3 %4%5").arg(int(e)).arg(id).arg(x > 0 && y > 0)
                                        .arg(tip).arg(barrel));
                     }, Qt::QueuedConnection);
    EXPECT_EQ(hub->nuvravoteCount(), 9);
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() >= 3; })) << events.lines.join('|').toStdString();
    ASSERT_TRUE(fromHub(1, pen(5, 1, 1, true, false)));   // no pen 5: nothing
    ASSERT_TRUE(fromHubAndWait(pen(1, 0x1260, 0x0590, false, false), events, 4));
    // The event number depends on the previous report as well as the current one. The tip going
    // down gives 2, a move with it still down gives 1, the barrel button going down gives 5 and
    // its release gives 6. The last two digits are tip and barrel.
    EXPECT_EQ(events.lines, QStringList({"2 pen 1 1 10", "1 pen 1 1 10", "5 pen 1 1 01", "6 pen 1 1 00"}));
}

TEST_F(HubOnBus, TouchAndEraserRecords)
{
    connectHub();
    hub->setTouchReportMode(1);
    Hub::TouchReportMode touchMode = 0;
    hub->getTouchReportMode(&touchMode);
    EXPECT_EQ(touchMode, 1);
    QObject::connect(hub, &Hub::touchEventReceived, &events,
                     [this](Hub*, QList<Hub::TouchInfo> touches) {
                         QStringList t;
                         for (const Hub::TouchInfo& i : touches)
                             t << QString("%1:%2,%3 r%4 %5").arg(i.id).arg(i.x).arg(i.y).arg(i.radius).arg(i.status);
                         events.add("touch " + t.join(' '));
                     }, Qt::QueuedConnection);
    QObject::connect(hub, &Hub::eraserEventReceived, &events,
                     [this](Hub*, QList<Hub::EraserInfo> erasers) {
                         QStringList t;
                         for (const Hub::EraserInfo& i : erasers)
                             t << QString("%1:%2,%3 r%4x%5 %6").arg(i.id).arg(i.x).arg(i.y).arg(i.xRadius)
                                      .arg(i.yRadius).arg(i.status);
                         events.add("eraser " + t.join(' '));
                     }, Qt::QueuedConnection);
    // After length and 'E' come two records of seven bytes, 2 + 7 + 7 = 16. Their values are not
    // compared here, just that a touch event arrives.
    const std::string two = std::string{16, 'E', char(0x83), 0x10, 0x01, 0x20, 0x02, 5, 0, 0x04, 0x30, 0, 0x40, 0,
                                        1, 0};
    // Touch reaches the hub in the form the service sends its clients; the
    // records themselves are read as in the unit tests.
    ASSERT_TRUE(fromHubAndWait(two, events, 1));
    EXPECT_TRUE(events.lines.last().startsWith("touch ")) << events.lines.last().toStdString();
    // The eraser record has nine bytes. The top bit of 0x81 is the status and the rest the id,
    // both 1, and four numbers follow, low byte first: x 1, y 2 and the radii 3 and 4.
    ASSERT_TRUE(fromHub(1, std::string{11, 'F', char(0x81), 1, 0, 2, 0, 3, 0, 4, 0}));
    ASSERT_TRUE(spinUntil(3000, [&] { return events.lines.size() >= 2; }));
    EXPECT_EQ(events.lines.last(), "eraser 1:1,2 r3x4 1");

    // At seven bytes a record, 36 touches take 252 bytes and 37 take 259, more than a byte can
    // express. The longer list must be refused whole rather than cut, and dropping one entry makes
    // it acceptable.
    QList<Hub::TouchInfo> many;
    for (int i = 0; i < 37; ++i)
        many.append(Hub::TouchInfo{quint8(i), i, i, 1, true});
    EXPECT_FALSE(hub->sendTouchInfoToOS(many, Hub::TouchInfoPacketType_Touch)) << "the length byte holds 36";
    many.removeLast();
    EXPECT_TRUE(hub->sendTouchInfoToOS(many, Hub::TouchInfoPacketType_Touch));
}

int main(int argc, char** argv)
{
    // Queued signals need an application object to be delivered, so it is created before any test
    // runs and lives until the last one has finished.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code and is nonzero if a test failed, which is how a calling
    // script notices.
    return RUN_ALL_TESTS();
}
