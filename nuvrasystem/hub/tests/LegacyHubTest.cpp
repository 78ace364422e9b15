// The first-generation hub through the real service, libnuvraboardex and
// libnuvrasystem with the library's own rescan: the test plays product-1 and
// product-2 USB hubs (a stand-alone family-4 hub, a family-3 board with its
// hub) on the simulated bus, and a family-3 board on a real pty at 9600 baud
// with serial framing. NuvraSystem.ini is read back with python3's
// configparser; each test has its own /var/lib/halvane.
#include "SystemOnBus.h"

#include "HubCommand.h"
#include "LegacyHub.h"
#include "LegacyhubRegistrationSession.h"
#include "Legacyslate.h"
#include "PtyBoard.h"
#include "TestPeers.h"

#include <QFile>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

// The tests also spell out this folder in their mkdir, mount and umount calls, so a change of the
// path has to be made there as well.
const char* const kIni = "/var/lib/halvane/NuvraSystem/NuvraSystem.ini";

// Takes ints so that callers can pass masked and shifted expressions without a narrowing error.
// The char cast keeps the low 8 bits, and appending byte by byte keeps zeros that a C string would
// end at.
std::string bytesOf(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

// Only ever lengthens: the max keeps a string already longer than size from being cut.
std::string padded(std::string s, size_t size)
{
    s.resize(std::max(s.size(), size), '\0');
    return s;
}

// ---- USB replies -------------------------------------------------------------------------
std::string usbConfiguration(int radio, int boardId)
{
    // In the USB form byte 0 is the length of the whole packet and byte 1 its code, so the 0x0A
    // here and the padding to 10 must change together. The radio byte packs the channels and the
    // band: the tests read 0x22 back as vote channel 1 and band 4.
    return padded(bytesOf({0x0A, 'h', radio, boardId}), 10);
}
std::string usbRegistration(quint32 id, bool batteryLow, int version)
{
    // The id goes low byte first, with 7 bits in the third byte: 0x012345 becomes 45 23 01. The
    // version is masked to one byte, so -3 travels as 0xFD, and the test expects it back as -3.
    return bytesOf({9, 'g', int(id & 0xFF), int(id >> 8 & 0xFF), int(id >> 16 & 0x7F), 0, batteryLow ? 1 : 0, 0,
                    version & 0xFF});
}
std::string usbEnabled(quint32 id)
{
    // Has the same code and length as the configuration reply, so the bytes alone do not tell the
    // two apart; what matters is which command is being answered. The id must be the one in the
    // enable command, or the vote test does not start.
    return padded(bytesOf({0x0A, 'h', int(id & 0xFF), int(id >> 8 & 0xFF), int(id >> 16 & 0xFF)}), 10);
}
std::string usbVote(quint32 id, int key, bool batteryLow)
{
    // The answer is a single bit, not a number: key 3 is sent as 1 << 2 = 4. Keys start at 1,
    // since 0 would give a negative shift.
    return bytesOf({9, 'e', int(id & 0xFF), int(id >> 8 & 0xFF), int(id >> 16 & 0x7F), 0, batteryLow ? 1 : 0, 0,
                    1 << (key - 1)});
}
std::string usbSlateRequest(int slate)
{
    // The slate number sits in byte 4 with zeros before it, while the PIN reply of the same code 7
    // has it in byte 2. A mix-up of the two layouts would turn a request into a PIN reply.
    return padded(bytesOf({9, 7, 0, 0, slate, 0, 0, 0x13}), 9);
}
std::string usbSlatePin(int slate, int d1, int d2, int d3)
{
    // The three digits are plain values 1, 2, 3, not characters, although the command that asks
    // for the PIN spells them as text.
    return padded(bytesOf({9, 7, slate, d1, d2, d3}), 9);
}
std::string usbPen(int pen, int x, int y, bool tip)
{
    // Coordinates go low byte first, so they must fit 16 bits: x = 1000 is sent as E8 03. The last
    // byte holds the pen number above three low bits, with the tip in bit 0, so pen 1 pressed is
    // 9.
    return bytesOf({8, 0x21, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8, (pen << 3) | (tip ? 1 : 0)});
}

// ---- serial replies: a header with the top bit, then 7 bits a byte --------------------------
std::string serialConfiguration(int radio, int boardId)
{
    // The header is 0x80 plus the packet length, here 11. The code moves to byte 2 and the first
    // data byte comes before it, which is why the radio value precedes 0x68.
    return padded(bytesOf({0x8B, radio, 0x68, boardId}), 11);
}
std::string serialRegistration(quint32 id, bool batteryLow, int version)
{
    // The id is cut into 7-bit groups, lowest first: 0x1234 becomes 34 24 00. The version is not
    // masked here, so a caller has to keep it within 0 to 127 or it would set the top bit that
    // marks a header.
    return bytesOf({0x8A, int(id & 0x7F), 0x67, int(id >> 7 & 0x7F), int(id >> 14 & 0x7F), 0, batteryLow ? 0x10 : 0,
                    0, 0, version});
}
std::string serialEnabled(quint32 id)
{
    return padded(bytesOf({0x8B, int(id & 0x7F), 0x68, int(id >> 7 & 0x7F), int(id >> 14 & 0x7F)}), 11);
}
std::string serialVote(quint32 id, int key)
{
    // The key is one bit as in the USB form, but keys stop at 7 here: key 8 would set the top bit,
    // which belongs to the header byte.
    std::string p = bytesOf({0x8A, int(id & 0x7F), 0x65, int(id >> 7 & 0x7F), int(id >> 14 & 0x7F), 0, 0, 0, 0,
                             1 << (key - 1)});
    return p;
}
// v over bytes 1, 3, 4, 5 and 6.
std::string serialSlate(quint32 v)
{
    // The value stands for bytes 2 to 5 of the USB form, lowest first. A request from slate 9 is 9
    // << 16, the slate in the third byte; a PIN reply 0x03060109 is slate 9 followed by the digits
    // 1, 6, 3. The top four bits go into byte 6.
    return bytesOf({0x8A, int(v & 0x7F), 7, int(v >> 7 & 0x7F), int(v >> 14 & 0x7F), int(v >> 21 & 0x7F),
                    int(v >> 28), 0, 0, 0});
}
std::string serialPen(int pen, int x, int y, bool tip)
{
    // Each coordinate is split into 2, 7 and 7 bits, highest first: 3000 becomes 0, 23, 56. The
    // spare bits of the two leading groups carry the tip (bit 2, with x) and the pen number (from
    // bit 3, with y).
    return bytesOf({0x89, 0x01, 0x21, ((x >> 14) & 3) | (tip ? 1 << 2 : 0), (x >> 7) & 0x7F, x & 0x7F,
                    ((y >> 14) & 3) | (pen << 3), (y >> 7) & 0x7F, y & 0x7F});
}
std::string serialText(const std::string& text)
{
    // The length counts the header and the two bytes after it, hence the 3: the seven characters
    // of "Q1V3.95" give the header 0x8A. The text can have at most 124 characters, as the length
    // has 7 bits.
    return std::string(1, char(0x80 | (text.size() + 3))) + char(0x01) + char(0x1F) + text;
}

// Drops only trailing newlines and spaces, such as the newline that print adds; leading ones stay.
// An empty string is returned as it is.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string command(const QByteArray& c)
{
    return sbytes(c);
}

// A family-3 board on a pty at 9600 baud, answering each command by its rules.
class SerialHubPeer : public PtyBoard {
public:
    explicit SerialHubPeer(const std::string& link) : PtyBoard(link)
    {
        setReply(0);
        // Ten bits at 9600 baud take about 1042 microseconds, the time of one byte with its start
        // and stop bits. Without the pace the replies would arrive faster than on a real line and
        // the serial timeouts would not be put to the test.
        setPace(1042);
    }
    void script(const std::vector<Rule>& rules)
    {
        // Rules are flattened into one answer per reply, in the given order, so a rule without
        // replies adds nothing.
        for (const Rule& r : rules)
            for (const std::string& reply : r.replies)
                answer(r.command, reply);
    }
    bool waitFor(const std::string& c, int n = 1) { return waitUntil(8000, [&] { return count(c) >= n; }); }
};

// What the facade and the hub report, in order, received in the test's thread.
struct Record : QObject {
    QStringList lines;
    // The record is the context object of the connections, so a signal from another thread is
    // queued and runs here only when the test processes events. That is why no lock is needed, and
    // why a test must spin before it looks at the lines.
    void add(const QString& line) { lines << line; }
};

} // namespace

class LegacyOnBus : public SystemOnBus {
protected:
    void SetUp() override
    {
        // The base goes first because the connections below need its system object. They are made
        // before any test calls initialise, so the hubs found by that call are recorded too.
        SystemOnBus::SetUp();
        system->realRescan = true;
        QObject::connect(system.get(), &NuvraSystem::newHubConnected, &record,
                         [this](Hub* h) { record.add(QString("hub+ %1").arg(h->hubHandle())); });
        QObject::connect(system.get(), &NuvraSystem::hubDisconnected, &record,
                         [this](Hub* h) { record.add(QString("hub- %1").arg(h->hubHandle())); });
        QObject::connect(system.get(), &NuvraSystem::newLegacyHubConnected, &record,
                         [this](int h) { record.add(QString("legacy+ %1").arg(h)); });
        QObject::connect(system.get(), &NuvraSystem::legacyHubDisconnected, &record,
                         [this](int h) { record.add(QString("legacy- %1").arg(h)); });
    }

    // The index counts first-generation hubs only, in the order of getHubList, which says nothing
    // about their place on the bus. Returns null when the list cannot be read or is too short.
    // After a shutdown the hub has to be fetched again.
    LegacyHub* legacyHub(int index = 0)
    {
        QList<Hub*> hubs;
        if (!system->getHubList(&hubs))
            return nullptr;
        QList<LegacyHub*> legacy;
        for (Hub* h : hubs)
            if (LegacyHub* l = dynamic_cast<LegacyHub*>(h))
                legacy << l;
        return index < legacy.size() ? legacy.at(index) : nullptr;
    }

    // Turns the session's signals into short text lines that the tests compare literally, so a
    // change of wording here breaks their expectations. Call it before starting a registration or
    // test, or early signals are missed.
    void follow(LegacyhubRegistrationSession* s)
    {
        QObject::connect(s, &LegacyhubRegistrationSession::voteDeviceRegistered, &record,
                         [this](quint32 uid, bool low, int version) {
                             record.add(QString("registered %1 %2 %3").arg(uid).arg(low).arg(version));
                         });
        QObject::connect(s, &LegacyhubRegistrationSession::voteTestResponse, &record,
                         [this](quint32 uid, int answer, int low) {
                             record.add(QString("test %1 %2 %3").arg(uid).arg(answer).arg(low));
                         });
        QObject::connect(s, &LegacyhubRegistrationSession::generatePinforSlateRegistration, &record,
                         [this](quint8 slate) { record.add(QString("pin? %1").arg(slate)); });
        QObject::connect(s, &LegacyhubRegistrationSession::slateDeviceRegistered, &record,
                         [this](quint8 slate) { record.add(QString("slate %1").arg(slate)); });
    }
    // n is the total since the record was last cleared, not the number of new lines: a test that
    // never clears waits for 1, 2, 3, 4 in turn. On a timeout the lines received so far are added
    // to the failure.
    bool waitForLines(int n)
    {
        const bool ok = spinUntil(8000, [&] { return record.lines.size() >= n; });
        if (!ok)
            ADD_FAILURE() << record.lines.join(" | ").toStdString();
        return ok;
    }
    // The check for an empty list is needed because last() must not be called on one.
    QString lastLine() const { return record.lines.isEmpty() ? QString() : record.lines.last(); }

    // A family-3 board with its hub on a pty, found by the library as a serial first-generation hub.
    LegacyHub* plugSerialBoard(SerialHubPeer& board, const std::string& link, std::vector<Rule> rules)
    {
        // The answers that identify the board (version, serial number, radio configuration) go in
        // front of the test's own rules, so a test only lists what it needs on top.
        rules.insert(rules.begin(), {{":Q1\r", {serialText("Q1V3.95")}},
                                     {":SN\r", {bytesOf({0x8A, 0x11, 0x69, 0x22, 0x33, 0x01, 0, 0, 0, 0})}},
                                     {":VT\r", {serialConfiguration(0x4A, 2)}}});   // vote 1, band 9, slate 2
        // The answers must be in place before the port is announced on the next line, since the
        // board can be queried as soon as it is known.
        board.script(rules);
        // The device node shows that the service has recognised the board; initialising earlier
        // could find no hub. Any failed step gives null, which the callers assert on.
        if (!player.send("add serial 21 " + link) ||
            !waitUntil(20000, [] { return boardclient::exists("/tmp/nuvraboard/nuvraboard6800_serial"); }) ||
            !system->initialise())
            return nullptr;
        LegacyHub* hub = legacyHub();
        // A first-generation hub found over USB does not count, as the tests built on this need
        // the serial framing.
        return hub && hub->connectionType() == Hub::ConnectionType_Serial ? hub : nullptr;
    }

    // A value of the settings file, read by python3's configparser ("-" when missing).
    static std::string ini(const std::string& section, const std::string& key)
    {
        // Interpolation is off so that a percent sign is plain text, and optionxform keeps the
        // case of keys, which configparser would otherwise lower. A missing file also reads as
        // "-". Section and key stand in single quotes for the shell, so they must not contain one;
        // the backslashes of array keys pass through unchanged.
        return trimmed(commandOutput("python3 -c 'import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
                             "c.optionxform=str; c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3], "
                             "fallback=\"-\"))' " +
                             std::string(kIni) + " '" + section + "' '" + key + "'"));
    }
    // Keeps the order of the list, so a comparison also checks the order in which the handsets
    // were registered.
    static std::vector<std::string> uids(const QList<DeviceDisplayInfo>& list)
    {
        std::vector<std::string> out;
        for (const DeviceDisplayInfo& d : list)
            out.push_back(std::to_string(d.uid));
        return out;
    }

    // As a member of the derived class it is destroyed before the base's members, and its
    // connections end with it.
    Record record;
};

TEST_F(LegacyOnBus, StandAloneHubRegistersHandsetsTestsThemAndKeepsThemAcrossARestart)
{
    // Vote channel 1, band 4, slate channel 1, board id 3: nothing to reset.
    addLegacyHub(1, 6800, 2, "V4.02", {{":VT\r", {usbConfiguration(0x22, 3)}}});
    ASSERT_TRUE(system->initialise());
    LegacyHub* hub = legacyHub();
    ASSERT_NE(hub, nullptr);
    const int handle = hub->hubHandle();
    // Exactly two lines in this order: the general signal comes before the one for
    // first-generation hubs, and each is sent once.
    ASSERT_EQ(record.lines, QStringList({QString("hub+ %1").arg(handle), QString("legacy+ %1").arg(handle)}));
    EXPECT_EQ(hub->connectionType(), Hub::ConnectionType_USB);
    EXPECT_EQ(hub->hubType(), Hub::Type_Legacy);
    quint8 value = 0;
    EXPECT_TRUE(hub->getVoteChannel(value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(hub->getBoardID(value));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(hub->getRFBand(value));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(hub->nuvraboardCount(), 0);
    QMap<int, HubDisplayInfo> legacyMap;
    ASSERT_TRUE(system->getLegacyHubInfoMap(legacyMap));
    EXPECT_TRUE(legacyMap.contains(handle));
    EXPECT_TRUE(system->isValidLegacyhubHandle(handle));
    EXPECT_FALSE(system->isValidNuvrahubHandle(handle));
    // The handle is valid only for the first-generation calls; the session of the other hub kind
    // refuses it with null.
    EXPECT_EQ(system->startNuvrahubRegistrationSession(handle), nullptr);

    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(handle);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(system->startLegacyhubRegistrationSession(handle), nullptr) << "one at a time";
    follow(session);
    // Drops the two connection lines, so that the counts given to waitForLines start from zero.
    record.lines.clear();

    // Registration: a known handset changes nothing.
    ASSERT_TRUE(session->startVoteRegistrationSession());
    ASSERT_TRUE(player.waitForWrite(1, ":VR\r"));
    ASSERT_TRUE(fromHub(1, usbRegistration(0x012345, true, 2)));
    ASSERT_TRUE(fromHub(1, usbRegistration(0x000777, false, -3)));
    ASSERT_TRUE(fromHub(1, usbRegistration(0x012345, true, 2)));
    // A new handset comes after the repeated one on purpose: a wrong line for the repeat would
    // arrive before this one and spoil the comparison, so no extra delay is needed.
    ASSERT_TRUE(fromHub(1, usbRegistration(0x000888, false, 1)));
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(record.lines, QStringList({"registered 74565 1 2", "registered 1911 0 -3", "registered 2184 0 1"}));
    QList<DeviceDisplayInfo> list;
    ASSERT_TRUE(session->getListOfRegisteredVotes(list));
    EXPECT_EQ(uids(list), (std::vector<std::string>{"74565", "1911", "2184"}));
    EXPECT_EQ(ini("LegacyVoteHub", "nuvravotes"), "-") << "written only when the registration ends";

    ASSERT_TRUE(session->stopVoteRegistrationSession());
    ASSERT_TRUE(player.waitForWrite(1, ":VE\r"));
    // The ids are stored in decimal, in the order of registration: 0x012345 is 74565.
    EXPECT_EQ(ini("LegacyVoteHub", "nuvravotes"), "74565, 1911, 2184");
    struct stat st {};
    ASSERT_EQ(stat(kIni, &st), 0);
    // Masking with 07777 also covers the set-id and sticky bits, so the file must have exactly
    // read and write for owner and group and read for others.
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    // The vote test enables every handset, then reports the votes.
    std::vector<Rule> enables;
    // Each handset needs a matching enable reply before the test vote starts, so these rules must
    // be added before startVoteTestSession.
    for (quint32 id : {0x012345u, 0x000777u, 0x000888u})
        enables.push_back({command(HubCommand::enableLegacyVote(id)), {usbEnabled(id)}});
    addRules(1, enables);
    // The board's writes pile up over the whole test, so the position is kept to single out those
    // of this start: ":VO", three enables and ":VB", five in all.
    const size_t before = player.writes(1).size();
    record.lines.clear();
    ASSERT_TRUE(session->startVoteTestSession());
    // 17 is the state while a vote test runs; after stopSession it is back to 0.
    EXPECT_EQ(hub->sessionState(), 17);
    // The board sees the commands a little after they are sent.
    EXPECT_TRUE(player.waitForWrites(1, before + 5));
    std::vector<std::string> sent = player.writes(1);
    sent.erase(sent.begin(), sent.begin() + long(before));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], ":VO\r");
    EXPECT_EQ(sent[1], command(HubCommand::enableLegacyVote(0x012345)));
    EXPECT_EQ(sent[3], command(HubCommand::enableLegacyVote(0x000888)));
    EXPECT_EQ(sent[4], ":VB\r");
    ASSERT_TRUE(fromHub(1, usbVote(0x000777, 3, true)));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lastLine(), "test 1911 3 1");
    ASSERT_TRUE(hub->stopSession());
    EXPECT_EQ(hub->sessionState(), 0);
    ASSERT_TRUE(fromHub(1, usbVote(0x000777, 5, false)));
    ASSERT_TRUE(fromHub(1, usbRegistration(0x000999, false, 1)));   // idle: ignored too
    // Nothing can be waited for when no line is expected, so the packets get time to arrive and
    // the queued signals are then delivered by hand.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(record.lines.size(), 1) << "no votes after the stop";

    // A handset whose enable reply names another handset stops the vote.
    std::vector<Rule> wrong = rulesOf[1];
    for (Rule& r : wrong)
        if (r.command == command(HubCommand::enableLegacyVote(0x000777)))
            r.replies = {usbEnabled(0x000778)};
    player.script(1, wrong);
    EXPECT_FALSE(session->startVoteTestSession());
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_NE(hub->sessionState(), 17);
    player.script(1, rulesOf[1]);

    // A new start of the program reads the handsets back from the file.
    system->stopLegacyhubRegistrationSession();
    // The session is stopped before the shutdown, and the hub is fetched anew after it; the
    // earlier hub and session pointers are not used from here on.
    ASSERT_TRUE(system->shutdown());
    ASSERT_TRUE(system->initialise());
    LegacyHub* again = legacyHub();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(system->getLegacyVoteDisplayInfoList(again->hubHandle(), list));
    EXPECT_EQ(uids(list), (std::vector<std::string>{"74565", "1911", "2184"}));
    EXPECT_EQ(list[0].subType, Device::SubType_None);
    // The list still holds three handsets from the call above, so this also checks that a refused
    // query empties it.
    EXPECT_FALSE(system->getNuvraVoteDisplayInfoList(again->hubHandle(), list));
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(LegacyOnBus, BoardHubResetsItsSlateChannelThenRegistersSlatesWithPins)
{
    // A board's hub keeps its devices under its serial number; the file already holds some.
    const quint32 serialLow = 0x44332211;
    // The cast comes before the shift, as a 32-bit value cannot be shifted by 32. The result
    // 5439169041, written in decimal, is the name of the group in the file.
    const quint64 serial = (quint64(1) << 32) | serialLow;
    const std::string group = std::to_string(serial);
    // Two layers of escapes: four backslashes here are two for printf and one in the file, giving
    // keys such as Slates\1\ID, the array form of QSettings. The leading :: picks the C function,
    // since the fixture has a member called system.
    ASSERT_EQ(::system(std::string("mkdir -p /var/lib/halvane/NuvraSystem && printf '[" + group +
                                 "]\\nnuvravotes=5, 6\\nSlates\\\\1\\\\ID=4\\nSlates\\\\1\\\\PIN=111\\nSlates\\\\size=1\\n"
                                 "[Other]\\nkept=yes\\n' > " + kIni)
                         .c_str()),
              0);
    // Band 2 and slate channel 0: the hub is set to slate channel 1, sent as 4.
    addLegacyHub(2, 6800, 1, "V3.95", {{":VT\r", {usbConfiguration(0x10, 1)}}}, serialLow);
    ASSERT_TRUE(system->initialise());
    LegacyHub* hub = legacyHub();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->serialNumber(), serial);
    EXPECT_EQ(hub->penCount(), 2) << "xp of a 395 board";
    EXPECT_TRUE(hub->supportsRegistration());
    EXPECT_FALSE(hub->hasWX7Board());
    EXPECT_EQ(hub->nuvraboardCount(), 1);
    ASSERT_TRUE(player.waitForWrite(2, ":AY4\r"));
    EXPECT_TRUE(player.waitForWrite(2, ":AE\r"));
    quint8 value = 0;
    EXPECT_TRUE(hub->getSlateChannel(value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(hub->getVoteChannel(value)) << "vote channel 0 is unknown";
    // This is how QSettings writes a list without entries, so the key is still there; a removed
    // key would read as "-".
    EXPECT_EQ(ini(group, "nuvravotes"), "@Invalid()") << "the stored handsets are forgotten";
    EXPECT_EQ(ini(group, "Slates\\size"), "0");
    // A group the hub does not own has to survive the rewriting of the file.
    EXPECT_EQ(ini("Other", "kept"), "yes");
    QList<Device*> devices;
    ASSERT_TRUE(hub->getCompleteDeviceList(&devices));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0]->type(), Device::LegacyNuvraboardType);

    // Channel and board id commands, with the band's offset.
    ASSERT_TRUE(hub->changeVoteChannel(2));
    EXPECT_TRUE(player.waitForWrite(2, ":VY5\r"));
    EXPECT_TRUE(hub->getVoteChannel(value));
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(hub->changeBoardID(7));
    EXPECT_TRUE(player.waitForWrite(2, ":UR07\r"));

    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(hub->hubHandle());
    ASSERT_NE(session, nullptr);
    follow(session);
    record.lines.clear();
    ASSERT_TRUE(session->startSlateRegistrationSession());
    ASSERT_TRUE(player.waitForWrite(2, ":AR\r"));
    ASSERT_TRUE(fromHub(2, usbSlateRequest(5)));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lastLine(), "pin? 5");

    // Letters become digits from A = 1, so ABC is 123. The command holds the slate in two digits
    // (05), then 1, equal to the slate channel of this hub, then the PIN. The serial test has
    // slate channel 2 and sends 2 in that place.
    ASSERT_TRUE(session->startSlatePINRegistration(5, RegistrationCode('A', 'B', 'C')));
    EXPECT_TRUE(player.waitForWrite(2, ":AP051123\r"));
    ASSERT_TRUE(fromHub(2, usbSlatePin(5, 1, 2, 4)));   // not the PIN asked for
    ASSERT_TRUE(fromHub(2, usbSlatePin(5, 1, 2, 3)));
    ASSERT_TRUE(fromHub(2, usbSlatePin(5, 1, 2, 3)));   // already held
    // Three replies may add only one line: the wrong PIN 124 and the repeat are dropped. The pause
    // that follows gives an unwanted third line time to show up.
    ASSERT_TRUE(waitForLines(2));
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(record.lines, QStringList({"pin? 5", "slate 5"}));
    ASSERT_TRUE(session->stopSlateRegistrationSession());
    EXPECT_TRUE(player.waitForWrite(2, ":AO\r"));
    // The slate 4 written at the start is gone, so the new slate takes index 1, the first of a
    // QSettings array.
    EXPECT_EQ(ini(group, "Slates\\size"), "1");
    EXPECT_EQ(ini(group, "Slates\\1\\ID"), "5");
    EXPECT_EQ(ini(group, "Slates\\1\\PIN"), "123");

    ASSERT_TRUE(session->enableSlate(5));
    EXPECT_TRUE(player.waitForWrite(2, ":AB05123\r"));
    // ":AE" was already written while the hub was set up, so finding that command would prove
    // nothing. The test waits for one more write than now and looks at the last one.
    const size_t writes = player.writes(2).size();
    EXPECT_FALSE(session->enableSlate(9));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_TRUE(session->removeSlate(9)) << "an unknown slate still disables the slates";
    EXPECT_TRUE(player.waitForWrites(2, writes + 1));
    EXPECT_EQ(player.writes(2).back(), ":AE\r");
    QList<DeviceDisplayInfo> slates;
    ASSERT_TRUE(session->getListOfRegisteredSlates(slates));
    EXPECT_EQ(uids(slates), std::vector<std::string>{"5"});

    // Pens of the board, for clients.
    QList<QString> pens;
    // Declared after the list it feeds, so it is destroyed first and the connection ends while the
    // list still exists, even when an assertion leaves the test early.
    QObject context;
    QObject::connect(hub, &Hub::penEventReceived, &context,
                     [&](Hub*, Hub::PenEvent e, quint8 pen, int x, int y, bool tip, bool) {
                         pens << QString("%1 %2 %3 %4 %5").arg(e).arg(pen).arg(x).arg(y).arg(tip);
                     });
    ASSERT_TRUE(hub->setPenReportMode(1, Hub::PenReportMode_Clients));
    QThread::msleep(100);
    ASSERT_TRUE(fromHub(2, usbPen(1, 1000, 2000, true)));
    ASSERT_TRUE(fromHub(2, usbPen(1, 1010, 2000, false)));
    ASSERT_TRUE(spinUntil(5000, [&] { return pens.size() >= 2; }));
    // Only the event and the pen number are compared; the coordinates are shown on failure but not
    // checked.
    EXPECT_TRUE(pens[0].startsWith(QString("%1 1 ").arg(Hub::PenEvent_TipPressed))) << pens[0].toStdString();
    EXPECT_TRUE(pens[1].startsWith(QString("%1 1 ").arg(Hub::PenEvent_TipReleased))) << pens[1].toStdString();
    system->stopLegacyhubRegistrationSession();
}

TEST_F(LegacyOnBus, SerialBoardOnAPtyAnswersInsideTheSerialTimeouts)
{
    const std::string link = home.path() + "/ttyHub";
    SerialHubPeer board(link);
    const quint32 handset = 0x1234;
    LegacyHub* hub =
        plugSerialBoard(board, link, {{command(HubCommand::enableLegacyVote(handset)), {serialEnabled(handset)}}});
    // Null covers every way the set-up can fail, from the port not being added to a hub of the
    // wrong connection type.
    ASSERT_NE(hub, nullptr);
    quint8 value = 0;
    ASSERT_TRUE(hub->getSlateChannel(value)) << "the configuration reply came within 160 ms";
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(hub->getRFBand(value));
    EXPECT_EQ(value, 9);
    // The USB board above starts with slate channel 0 and is set to 1; here channel 2 must be left
    // alone.
    EXPECT_EQ(board.count(":AY"), 0) << "a serial hub keeps its slate channel";

    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(hub->hubHandle());
    ASSERT_NE(session, nullptr);
    follow(session);
    record.lines.clear();
    ASSERT_TRUE(session->startVoteRegistrationSession());
    ASSERT_TRUE(board.waitFor(":VR\r"));
    ASSERT_TRUE(board.send(serialRegistration(handset, true, 5)));
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lastLine(), QString("registered %1 1 5").arg(handset));
    ASSERT_TRUE(session->stopVoteRegistrationSession());
    const std::string group = std::to_string(hub->serialNumber());
    EXPECT_EQ(ini(group, "nuvravotes"), std::to_string(handset));

    // Slates: the request, then the PIN 1-6-3 confirmed by slate 9.
    ASSERT_TRUE(session->startSlateRegistrationSession());
    ASSERT_TRUE(board.waitFor(":AR\r"));
    ASSERT_TRUE(board.send(serialSlate(9u << 16)));
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lastLine(), "pin? 9");
    // A, F, C become 1, 6, 3, and the reply 0x03060109 sent below holds the same digits above
    // slate 9.
    ASSERT_TRUE(session->startSlatePINRegistration(9, RegistrationCode('A', 'F', 'C')));
    ASSERT_TRUE(board.waitFor(":AP092163\r"));
    ASSERT_TRUE(board.send(serialSlate(0x03060109)));
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(lastLine(), "slate 9");
    ASSERT_TRUE(session->stopSlateRegistrationSession());
    EXPECT_EQ(ini(group, "Slates\\1\\PIN"), "163");

    // The handset is enabled over the line (1000 ms each) before the test vote.
    ASSERT_TRUE(session->startVoteTestSession());
    EXPECT_EQ(board.count(command(HubCommand::enableLegacyVote(handset))), 1);
    ASSERT_TRUE(board.waitFor(":VB\r"));
    ASSERT_TRUE(board.send(serialVote(handset, 2)));
    ASSERT_TRUE(waitForLines(4));
    // The battery field is left open by comparing only the start of the line.
    EXPECT_TRUE(lastLine().startsWith(QString("test %1 2 ").arg(handset))) << lastLine().toStdString();
    ASSERT_TRUE(hub->stopSession());

    // Pens in serial framing.
    QList<QString> pens;
    QObject context;
    QObject::connect(hub, &Hub::penEventReceived, &context,
                     [&](Hub*, Hub::PenEvent e, quint8 pen, int, int, bool, bool) {
                         pens << QString("%1 %2").arg(e).arg(pen);
                     });
    ASSERT_TRUE(hub->setPenReportMode(1, Hub::PenReportMode_Clients));
    QThread::msleep(100);
    ASSERT_TRUE(board.send(serialPen(1, 3000, 4000, true)));
    ASSERT_TRUE(board.send(serialPen(1, 3010, 4000, false)));
    ASSERT_TRUE(spinUntil(5000, [&] { return pens.size() >= 2; }));
    EXPECT_EQ(pens[0], QString("%1 1").arg(Hub::PenEvent_TipPressed));
    EXPECT_EQ(pens[1], QString("%1 1").arg(Hub::PenEvent_TipReleased));
    system->stopLegacyhubRegistrationSession();
}

// Byte 1 of a serial reply holds the low 7 bits of the device id, so it can take the values of
// USB-form packet types: the prefix 'A' and the touch, eraser and radio-state reports.
TEST_F(LegacyOnBus, SerialHandsetsWhoseIdsLookLikePacketTypesRegisterAndVote)
{
    // The low 7 bits are 0x41, 0x45, 0x46 and 0x56, and they land in byte 1 of each serial reply.
    // Taken as a USB packet type, such a byte would send the reply down the wrong path, and the
    // handset would be lost.
    const std::vector<quint32> handsets = {0x1241, 0x2345, 0x3446, 0x4556};
    const std::string link = home.path() + "/ttyHub";
    SerialHubPeer board(link);
    std::vector<Rule> enables;
    for (quint32 id : handsets)
        enables.push_back({command(HubCommand::enableLegacyVote(id)), {serialEnabled(id)}});
    LegacyHub* hub = plugSerialBoard(board, link, enables);
    ASSERT_NE(hub, nullptr);
    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(hub->hubHandle());
    ASSERT_NE(session, nullptr);
    follow(session);
    record.lines.clear();

    ASSERT_TRUE(session->startVoteRegistrationSession());
    ASSERT_TRUE(board.waitFor(":VR\r"));
    QStringList expected;
    for (quint32 id : handsets) {
        ASSERT_TRUE(board.send(serialRegistration(id, false, 3)));
        expected << QString("registered %1 0 3").arg(id);
    }
    ASSERT_TRUE(waitForLines(int(handsets.size())));
    EXPECT_EQ(record.lines, expected);
    ASSERT_TRUE(session->stopVoteRegistrationSession());
    EXPECT_EQ(ini(std::to_string(hub->serialNumber()), "nuvravotes"), "4673, 9029, 13382, 17750");

    // Every enable reply reaches its exchange, then every vote is reported.
    record.lines.clear();
    ASSERT_TRUE(session->startVoteTestSession());
    for (quint32 id : handsets)
        EXPECT_EQ(board.count(command(HubCommand::enableLegacyVote(id))), 1);
    ASSERT_TRUE(board.waitFor(":VB\r"));
    expected.clear();
    for (quint32 id : handsets) {
        ASSERT_TRUE(board.send(serialVote(id, 4)));
        expected << QString("test %1 4").arg(id);
    }
    ASSERT_TRUE(waitForLines(int(handsets.size())));
    for (int i = 0; i < record.lines.size(); ++i)
        EXPECT_TRUE(record.lines[i].startsWith(expected.value(i) + " ")) << record.lines[i].toStdString();
    ASSERT_TRUE(hub->stopSession());
    system->stopLegacyhubRegistrationSession();
}

// On a USB hub a packet whose byte 1 is 'A' still carries a 3-byte prefix before the reply.
TEST_F(LegacyOnBus, UsbRepliesBehindThePrefixStillRegister)
{
    addLegacyHub(1, 6800, 2, "V4.02", {{":VT\r", {usbConfiguration(0x22, 3)}}});
    ASSERT_TRUE(system->initialise());
    LegacyHub* hub = legacyHub();
    ASSERT_NE(hub, nullptr);
    LegacyhubRegistrationSession* session = system->startLegacyhubRegistrationSession(hub->hubHandle());
    ASSERT_NE(session, nullptr);
    follow(session);
    record.lines.clear();
    ASSERT_TRUE(session->startVoteRegistrationSession());
    ASSERT_TRUE(player.waitForWrite(1, ":VR\r"));
    // The first byte counts the whole packet: 3 bytes of prefix and 9 of reply make 12. The inner
    // reply keeps its own length byte.
    ASSERT_TRUE(fromHub(1, bytesOf({12, 'A', 0}) + usbRegistration(0x000541, false, 2)));
    // A reply without the prefix follows, to show that the plain form is still read after a
    // prefixed one.
    ASSERT_TRUE(fromHub(1, usbRegistration(0x000545, true, 1)));
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(record.lines, QStringList({"registered 1345 0 2", "registered 1349 1 1"}));
    ASSERT_TRUE(session->stopVoteRegistrationSession());
    system->stopLegacyhubRegistrationSession();
}

TEST_F(LegacyOnBus, StandAloneHubsShareOneGroupAndAFailedWriteIsReported)
{
    addLegacyHub(1, 6800, 2, "V4.02", {{":VT\r", {usbConfiguration(0x22, 3)}}});
    addLegacyHub(3, 6801, 2, "V4.05", {{":VT\r", {usbConfiguration(0x22, 4)}}});
    ASSERT_TRUE(system->initialise());
    LegacyHub* first = legacyHub(0);
    LegacyHub* second = legacyHub(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    quint8 id = 0;
    ASSERT_TRUE(first->getBoardID(id));
    // The order of the hub list is not fixed by the bus location, and the packets below go to
    // location 1, so the board id decides which hub is which.
    if (id != 3)
        std::swap(first, second);   // the hub at location 1 answers board id 3

    ASSERT_TRUE(first->startVoteRegistrationSession());
    ASSERT_TRUE(player.waitForWrite(1, ":VR\r"));
    ASSERT_TRUE(fromHub(1, usbRegistration(0x4242, false, 1)));
    // No session object is used here, so there is no signal to follow; the hub's own device list
    // is polled instead.
    ASSERT_TRUE(spinUntil(5000, [&] {
        QList<Device*> d;
        return first->getDeviceList(Device::LegacyNuvravoteType, &d) && d.size() == 1;
    }));
    ASSERT_TRUE(first->stopVoteRegistrationSession());
    // ":VE" after ":VR" makes the service announce a re-enumeration: the hub reads its file again.
    ASSERT_EQ(::system((std::string("crudini --set ") + kIni + " LegacyVoteHub nuvravotes '16962, 99'").c_str()), 0);
    // 99 was never registered with a hub, so a list of two can only come from the edited file.
    EXPECT_TRUE(spinUntil(8000, [&] {
        QList<DeviceDisplayInfo> list;
        return system->getLegacyVoteDisplayInfoList(first->hubHandle(), list) && list.size() == 2;
    }));
    // The second hub took no part in the registration; it gets both handsets because stand-alone
    // hubs read the same LegacyVoteHub group.
    ASSERT_TRUE(second->readDevicesInformation(Device::LegacyNuvravoteType));
    QList<Device*> devices;
    ASSERT_TRUE(second->getDeviceList(Device::LegacyNuvravoteType, &devices));
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0]->uid(), 0x4242u);
    EXPECT_EQ(devices[1]->uid(), 99u);

    // A link planted in the file's place is replaced, its target left alone.
    const std::string target = home.path() + "/target";
    ASSERT_EQ(::system(("printf 'untouched' > " + target + " && ln -sf " + target + " " + kIni).c_str()), 0);
    // Removing the handset makes the hub write the file again, which is the moment the link has to
    // be replaced.
    ASSERT_TRUE(first->clearVoteWithID(0x4242));
    EXPECT_TRUE(player.waitForWrite(1, command(HubCommand::unregisterLegacyVote(0x4242))));
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(lstat(kIni, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(trimmed(commandOutput("cat " + target)), "untouched");

    // A folder that cannot be written: the registration does not look saved.
    ASSERT_EQ(mount("tmpfs", "/var/lib/halvane/NuvraSystem", "tmpfs", MS_RDONLY, nullptr), 0) << strerror(errno);
    ASSERT_TRUE(first->startVoteRegistrationSession());
    ASSERT_TRUE(fromHub(1, usbRegistration(0x4343, false, 1)));
    // The handset must be in the list before the stop, because a hub that is idle ignores
    // registrations and there would be nothing new to save.
    ASSERT_TRUE(spinUntil(5000, [&] {
        QList<DeviceDisplayInfo> list;
        return system->getLegacyVoteDisplayInfoList(first->hubHandle(), list) && !list.isEmpty() &&
               list.last().uid == 0x4343u;
    }));
    EXPECT_FALSE(first->stopVoteRegistrationSession());
    EXPECT_EQ(first->lastError(), Hub::Error_Failed);
    // The session still ends although saving failed, so the hub is not left in registration.
    EXPECT_EQ(first->sessionState(), 0);
    // Forgetting the slates also has to reach the file, so it reports failure for the same reason.
    EXPECT_FALSE(first->clearHubOfSlates());
    // Uncovers the real folder again for the clean-up and the tests that follow.
    umount("/var/lib/halvane/NuvraSystem");
}

int main(int argc, char** argv)
{
    // The application object has to exist before the tests run, since queued signals are delivered
    // through its event processing.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
