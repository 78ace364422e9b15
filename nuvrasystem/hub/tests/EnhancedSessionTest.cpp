// The asynchronous channel of the 2.4 GHz hub with its enhanced session
// handler, the generic session and the enhanced question session, through the
// real service on the simulated bus. Handler, callbacks and signals run on the
// library's event thread; the test receives the signals queued.
#include "HubOnBus.h"

#include "EnhancedGenericSession.h"
#include "EnhancedQuestionSession.h"
#include "HubCommand.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "SortInOrderQuestion.h"
#include "TestBytes.h"
#include "TextQuestion.h"
#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include <QProcess>

using namespace Nuvrasystem;
using namespace nuvratest;

namespace {

// Packets from the hub carry the address, while signals and send calls use the uid. The tests
// therefore send as 0x3333 and expect c000033 in the events.
const quint32 kPad = 0x0C000033;
const quint16 kPadAddress = 0x3333;

// The explicit size keeps zero bytes inside the array; a conversion from a plain C string would
// stop at the first one.
std::string bytesOf(const QByteArray& b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// Fills with zero bytes up to n and cuts anything longer, so a packet keeps its fixed size.
std::string padded(std::string s, size_t n)
{
    s.resize(n, '\0');
    return s;
}

// [12][0x84][address][8 message bytes]
std::string getMessage(quint16 address, const std::string& message)
{
    // The braces make a string of two characters, 12 and 0x84, and not twelve copies of one. The
    // 12 is the packet's whole size: 2 + 2 + 8.
    return std::string{12, char(0x84)} + be16(address) + padded(message, 8);
}

// The count covers all packets of the answer, this one included. The size is 2 + 2 + 1 + 8 = 13.
std::string firstPacket(quint16 address, int count, const std::string& data)
{
    return std::string{13, char(0x87)} + be16(address) + char(count) + padded(data, 8);
}

// The packet after the first one has number 1, so an answer of three packets uses the numbers 1
// and 2 here.
std::string nextPacket(quint16 address, int number, const std::string& data)
{
    return std::string{13, char(0x88)} + be16(address) + char(number) + padded(data, 8);
}

// The byte after the address stays 0, so these packets say nothing about their position and the
// test sends them in order.
std::string genericAnswer(quint16 address, const std::string& data)
{
    return std::string{13, char(0x92)} + be16(address) + char(0) + padded(data, 8);
}

// Highest byte first; bits above the low 24 are dropped. 0x010203 gives 01 02 03.
std::string be24(quint32 v)
{
    return std::string{char(v >> 16), char(v >> 8), char(v)};
}

// Announces the length of an answer whose data follows in 0x92 packets. Three 3-byte numbers after
// the address bring the size to 13.
std::string newAnswer(quint16 address, quint32 fileId, quint32 length)
{
    return std::string{13, char(0x96)} + be16(address) + be24(fileId) + be24(length) + be24(0);
}

// The first of the nine bytes selects the kind of request, and its arguments follow. Unused bytes
// are zero.
std::string request(quint16 address, const std::string& nine)
{
    return std::string{13, char(0x94)} + be16(address) + padded(nine, 9);
}

// Returns an empty string for a well-formed document and the tool's error text otherwise. Without
// xmllint on the machine it returns a message, so the checks fail instead of passing unnoticed.
QString xmllint(const QByteArray& document)
{
    QProcess p;
    p.start("xmllint", {"--noout", "-"});
    if (!p.waitForStarted())
        return "xmllint not started";
    p.write(document);
    // Ends the tool's standard input; xmllint would otherwise go on waiting for more of the
    // document.
    p.closeWriteChannel();
    p.waitForFinished();
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

// Lets the simulated hub accept each of the six channel commands, :XP00A to :XP00F.
std::vector<Rule> channelRules()
{
    return {{":XP00A\r", {ok}}, {":XP00B\r", {ok}}, {":XP00C\r", {ok}}, {":XP00D\r", {ok}},
            {":XP00E\r", {ok}}, {":XP00F\r", {ok}}};
}

} // namespace

class EnhancedSessions : public HubOnBus {
protected:
    // The base fixture has to be up before the hub is connected. The channel rules join the
    // standard lists because one rule set serves the whole connection.
    void SetUp() override
    {
        HubOnBus::SetUp();
        std::vector<Rule> rules = standardLists();
        for (const Rule& r : channelRules())
            rules.push_back(r);
        connectHub(rules);
    }

    // The writes to the hub that begin with prefix, from index from on.
    std::vector<std::string> writesStarting(const std::string& prefix, size_t from = 0)
    {
        std::vector<std::string> out;
        // Works on one snapshot of the writes. A from taken from player.writes(1).size() before a
        // step leaves out whatever earlier steps wrote.
        const std::vector<std::string> all = player.writes(1);
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].compare(0, prefix.size(), prefix) == 0)
                out.push_back(all[i]);
        return out;
    }

    // The handler answers on the library's event thread, so a write may come after fromHub has
    // returned. This polls until count matching writes are there or the limit is reached.
    bool waitForWriteStarting(const std::string& prefix, size_t count, size_t from = 0)
    {
        return spinUntil(5000, [&] { return writesStarting(prefix, from).size() >= count; });
    }
};

// ---- asynchronous session -------------------------------------------------------

TEST_F(EnhancedSessions, AsyncSessionRequestsContinuationsAndAnswers)
{
    // With events as the context object and a queued connection, the lambda runs in the thread of
    // events, so the lines are not touched from the library's thread.
    QObject::connect(hub, &TwoPointFourGHzHub::asyncGetMsg, &events,
            [this](Hub*, quint32 uid, QByteArray data) {
                events.add(QString("get %1 %2").arg(uid, 0, 16).arg(QString::fromLatin1(data.toHex())));
            }, Qt::QueuedConnection);
    QObject::connect(hub, &TwoPointFourGHzHub::asyncReceiveMsg, &events,
            [this](Hub*, quint32 uid, QByteArray msg, bool v2) {
                events.add(QString("msg %1 %2 %3").arg(uid, 0, 16).arg(QString::fromLatin1(msg)).arg(v2));
            }, Qt::QueuedConnection);
    // Before a session starts a send is refused, and lastError tells this apart from the unknown
    // device tested further down.
    EXPECT_FALSE(hub->asyncSendMsg(kPad, "early"));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidSessionForRequest);
    ASSERT_TRUE(hub->startAsyncSession(nullptr, nullptr, nullptr));
    EXPECT_EQ(hub->sessionState(), 19);
    // The length 8 is given because the command ends in a zero byte, which a string built from the
    // literal alone would lose.
    EXPECT_TRUE(player.waitForWrite(1, std::string(":XP00A\r\0", 8)));
    // The hub runs one session at a time, so another kind is refused until the stop.
    EXPECT_FALSE(hub->startEnhancedGenericSession(nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CannotStartSessionBecauseCurrentlyInSession);

    // Get-message requests; an unknown address is ignored; one ready entry per device.
    ASSERT_TRUE(fromHub(1, getMessage(0x7777, "zz")));
    // The packet from 0x7777 gets no wait of its own: this one arriving as event 1 shows that the
    // unknown address added no line.
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, std::string{0, 1, 2, 3, 4, 9}), events, 1));
    EXPECT_EQ(events.lines.last(), "get c000033 0001020304090000");
    EXPECT_TRUE(hub->asyncIsReadyToReceive(kPad));
    // This is the uid of the handset at address 0x1111, which has not asked for a message yet.
    EXPECT_FALSE(hub->asyncIsReadyToReceive(0x06000011));
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, "again"), events, 2));

    // A message of 100 bytes: the file id goes out, then each continuation as the hub asks.
    QByteArray message;
    // The running alphabet makes a lost, repeated or misplaced chunk show up when the pieces are
    // joined again.
    for (int i = 0; i < 100; ++i)
        message.append(char('a' + i % 26));
    EXPECT_FALSE(hub->asyncSendMsg(0x0BADBAD, message));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidParameter);
    // Taken just before the send, so that the file id and continuations counted from here belong
    // to this message.
    const size_t from = player.writes(1).size();
    ASSERT_TRUE(hub->asyncSendMsg(kPad, message));
    const std::vector<std::string> ids = writesStarting(":XP00B\r", from);
    ASSERT_EQ(ids.size(), 1u);
    // Seven command bytes, then the length 3, two address bytes and the file id. That puts the id
    // at index 10.
    ASSERT_EQ(ids[0].size(), 7u + 4);
    EXPECT_EQ(ids[0].substr(7, 3), std::string{3} + be16(kPadAddress));
    const char fileId = ids[0][10];
    // Each request names just the file id, and the handler itself moves on to the next chunk.
    // Waiting for one continuation before asking again ties each write to its request.
    for (int chunk = 0; chunk < 3; ++chunk) {
        ASSERT_TRUE(fromHub(1, std::string{3, char(0x85), fileId}));
        ASSERT_TRUE(waitForWriteStarting(":XP00C\r", size_t(chunk + 1), from));
    }
    const std::vector<std::string> continuations = writesStarting(":XP00C\r", from);
    std::string sent;
    for (size_t i = 0; i < continuations.size(); ++i) {
        // After the seven command bytes, index 8 holds the file id, 9 the chunk number from 1, 10
        // the chunk count and 11 the data length. The data starts at index 12.
        const std::string& c = continuations[i];
        EXPECT_EQ(c[8], fileId);
        EXPECT_EQ(int(c[9]), int(i) + 1) << "chunk index + 1";
        EXPECT_EQ(int(c[10]), 3) << "chunk count";
        EXPECT_EQ(size_t(quint8(c[11])), c.size() - 12);
        sent += c.substr(12);
    }
    EXPECT_EQ(sent, bytesOf(message));
    // A request for a file id that is not stored sends nothing; the file received ends it.
    const size_t beforeUnknown = player.writes(1).size();
    ASSERT_TRUE(fromHub(1, std::string{3, char(0x85), char(fileId + 1)}));
    ASSERT_TRUE(fromHub(1, std::string{3, char(0x86), fileId}));
    ASSERT_TRUE(fromHub(1, std::string{3, char(0x85), fileId}));   // done: served again only on request
    ASSERT_TRUE(waitForWriteStarting(":XP00C\r", 4, from));
    // Exactly one write came of the three packets: the continuation for the last request. Neither
    // the id fileId + 1 nor the 0x86 packet caused one.
    EXPECT_EQ(player.writes(1).size(), beforeUnknown + 1);

    // An answer of three packets, out of order, with a repeat; then one from no device.
    ASSERT_TRUE(fromHub(1, nextPacket(kPadAddress, 2, "CCCCCCCC")));
    // Packet 2 arrives before the first packet and then again with other data. The later cccccccc
    // replaces CCCCCCCC, and packet 1 completes the message although it comes last.
    ASSERT_TRUE(fromHub(1, firstPacket(kPadAddress, 3, "AAAAAAAA")));
    ASSERT_TRUE(fromHub(1, nextPacket(kPadAddress, 2, "cccccccc")));
    ASSERT_TRUE(fromHubAndWait(nextPacket(kPadAddress, 1, "BBBBBBBB"), events, 3));
    EXPECT_EQ(events.lines.last(), "msg c000033 AAAAAAAABBBBBBBBcccccccc 1");
    // No device has the address 0x7777, so its complete message adds no line, and the handset's
    // message becomes event 4.
    ASSERT_TRUE(fromHub(1, firstPacket(0x7777, 1, "lost")));
    ASSERT_TRUE(fromHubAndWait(firstPacket(0x1111, 1, "handset"), events, 4));
    EXPECT_TRUE(events.lines.last().startsWith("msg 6000011 handset")) << events.lines.last().toStdString();

    // The stop: the handler is reset, so a continuation request sends nothing.
    ASSERT_TRUE(hub->stopSession());
    EXPECT_EQ(hub->sessionState(), 0);
    const size_t afterStop = player.writes(1).size();
    ASSERT_TRUE(fromHub(1, std::string{3, char(0x85), fileId}));
    ASSERT_TRUE(hub->startEnhancedGenericSession(nullptr, nullptr)) << "the handler's version is free again";
    EXPECT_TRUE(player.waitForWrite(1, std::string(":XP00D\r\0", 8)));
    // Counted once the next session's command has been seen, and not straight after the request,
    // when a continuation might still be on its way.
    EXPECT_EQ(writesStarting(":XP00C\r", afterStop).size(), 0u);
    ASSERT_TRUE(hub->stopSession());
}

// ---- generic session -----------------------------------------------------------

TEST_F(EnhancedSessions, GenericSessionDocumentsRequestsAndFiles)
{
    EnhancedGenericSession* session = hub->getEnhancedGenericSession();
    // The hub hands out the same session object on each call, so the connections made below stay
    // with the session that is started.
    ASSERT_EQ(session, hub->getEnhancedGenericSession());
    QList<QByteArray> documents;
    QObject::connect(session, &EnhancedGenericSession::deviceMessageReceived, &events,
            [&](EnhancedGenericSession*, quint32 uid, QByteArray message) {
                // Stored before the line is added, so a test that has waited for the line finds
                // the matching document in documents.last().
                documents << message;
                events.add(QString("doc %1").arg(uid, 0, 16));
            }, Qt::QueuedConnection);
    EXPECT_FALSE(session->stopSession()) << "not started";
    ASSERT_TRUE(session->startSession());
    // A second start reports success but sends no second :XP00D, as the count below shows.
    ASSERT_TRUE(session->startSession());
    EXPECT_EQ(hub->sessionState(), 22);
    EXPECT_EQ(writesStarting(":XP00D\r").size(), 1u);
    EXPECT_FALSE(hub->asyncSendMsg(kPad, "x")) << "the question session's send";

    // An answer of 17 bytes in three packets becomes a document.
    const std::string message = std::string{6, 0, 12} + " Paris&Lyon!! ";
    // Three leading bytes and 14 of text: 6 becomes the type QTX, and 0 12 the question number 12.
    // Seventeen bytes fill two packets and one byte of a third.
    ASSERT_EQ(message.size(), 17u);
    // The announced length has to come first, since it tells the session where the answer ends.
    ASSERT_TRUE(fromHub(1, newAnswer(kPadAddress, 4, 17)));
    ASSERT_TRUE(fromHub(1, genericAnswer(kPadAddress, message.substr(0, 8))));
    ASSERT_TRUE(fromHub(1, genericAnswer(kPadAddress, message.substr(8, 8))));
    // One message byte is left and seven dots fill the packet. The dots stay out of the document
    // because the answer ends at byte 17.
    ASSERT_TRUE(fromHubAndWait(genericAnswer(kPadAddress, message.substr(16) + "......."), events, 1));
    // The spaces around the text are trimmed and & is escaped. A byte 0x01 stands before the XML,
    // which is why xmllint gets mid(1).
    EXPECT_EQ(documents.last(), QByteArray("\x01<?xml version=\"1.0\" encoding=\"utf-8\"?><response><answer "
                                           "qtype=\"QTX\" qnumber=\"12\">Paris&amp;Lyon!!</answer></response>"));
    EXPECT_EQ(xmllint(documents.last().mid(1)), QString());
    // Without 0x96 first an answer never completes.
    ASSERT_TRUE(fromHub(1, genericAnswer(0x1111, std::string{2, 0, 1} + "A")));

    // Requests: question and "SD" go to the application, shutdown too.
    ASSERT_TRUE(fromHubAndWait(request(kPadAddress, std::string{3, 0, 5}), events, 2));
    EXPECT_TRUE(documents.last().endsWith("<request type=\"Q\"><id>5</id></request>"));
    ASSERT_TRUE(fromHubAndWait(request(kPadAddress, std::string{2}), events, 3));
    EXPECT_TRUE(documents.last().endsWith("<request type=\"SD\" />"));
    ASSERT_TRUE(fromHubAndWait(request(0x1111, std::string{5}), events, 4));
    EXPECT_EQ(events.lines.last(), "doc 6000011");
    EXPECT_TRUE(documents.last().endsWith("<info type=\"DSD\" />"));
    for (const QByteArray& d : documents)
        EXPECT_EQ(xmllint(d.mid(1)), QString()) << d.constData();

    // Files: the manifest and one application file, announced by id and
    // served by rotation with file data commands.
    ApplicationFileInfo image;
    image.id = QUuid::createUuid();
    image.fileType = 3;
    // With four header bytes the file has 124 bytes, which takes three chunks of 50.
    image.data = QByteArray(120, 'i');
    session->setApplicationFileList({image});
    size_t from = player.writes(1).size();
    ASSERT_TRUE(fromHub(1, request(kPadAddress, std::string{1})));
    ASSERT_TRUE(waitForWriteStarting(":XP00E\r", 1, from));
    const std::string manifestId = writesStarting(":XP00E\r", from)[0];
    // Seven command bytes, then the length 5, two address bytes and a 3-byte file id.
    ASSERT_EQ(manifestId.size(), 7u + 6);
    EXPECT_EQ(manifestId.substr(7, 3), std::string{5} + be16(kPadAddress));
    // The hub chooses the id, so the test reads it back from the write, highest byte first.
    const quint32 mid = (quint8(manifestId[10]) << 16) | (quint8(manifestId[11]) << 8) | quint8(manifestId[12]);
    // The manifest names the image's file id; the device asks for it.
    const quint32 fid = mid + 1;
    ASSERT_TRUE(fromHub(1, request(kPadAddress, std::string{4} + be24(fid))));
    ASSERT_TRUE(waitForWriteStarting(":XP00E\r", 2, from));
    EXPECT_EQ(writesStarting(":XP00E\r", from)[1].substr(10), be24(fid));
    ASSERT_TRUE(fromHub(1, request(kPadAddress, std::string{4} + be24(fid + 40))));   // no such file
    // A manifest that cannot be registered (address 0) is not announced.
    const size_t beforeUnregistered = writesStarting(":XP00E\r", from).size();
    ASSERT_TRUE(fromHub(1, request(0, std::string{1})));
    // This request serves as a marker. Its document arriving as event 5 shows that the packets
    // before it have gone through, so the number of announcements can be compared.
    ASSERT_TRUE(fromHubAndWait(request(kPadAddress, std::string{3, 0, 8}), events, 5));
    EXPECT_EQ(writesStarting(":XP00E\r", from).size(), beforeUnregistered);

    // The pad's current file is the image now; the manifest went with its
    // registration for the same pad, so the rotation serves the image.
    from = player.writes(1).size();
    // Keyed by chunk index, so the order of serving does not matter. A chunk served twice would
    // leave fewer than three entries.
    std::map<int, std::string> chunks;
    for (int i = 0; i < 3; ++i) {
        // The packet names neither a device nor a file; the session picks the next chunk itself.
        ASSERT_TRUE(fromHub(1, std::string{2, char(0x95)}));
        ASSERT_TRUE(waitForWriteStarting(":XP00F\r", size_t(i + 1), from));
        const std::string c = writesStarting(":XP00F\r", from)[size_t(i)];
        // Seven command bytes, a 3-byte file id, a 2-byte chunk index, a 2-byte chunk count and 50
        // bytes of data.
        ASSERT_EQ(c.size(), 7u + 3 + 2 + 2 + 50);
        EXPECT_EQ(c.substr(7, 3), be24(fid));
        EXPECT_EQ(c.substr(12, 2), be16(3)) << "chunk count";
        chunks[(quint8(c[10]) << 8) | quint8(c[11])] = c.substr(14);
    }
    ASSERT_EQ(chunks.size(), 3u) << "each chunk once";
    std::string file = chunks[0] + chunks[1] + chunks[2];
    // The file starts with its 3-byte length, 0 0 120, and its type 3. Three chunks carry 150
    // bytes, so only the first 124 are compared.
    const std::string expected = std::string{0, 0, 120, 3} + std::string(120, 'i');
    EXPECT_EQ(file.substr(0, 4 + 120), expected);

    // Progress: the pad holds chunks 0 and 2, so chunk 1 is served next.
    ASSERT_TRUE(fromHub(1, std::string{13, char(0x93)} + be16(kPadAddress) + be16(0) + padded("\x05", 7)));
    const size_t beforeProgress = writesStarting(":XP00F\r", from).size();
    ASSERT_TRUE(fromHub(1, std::string{2, char(0x95)}));
    ASSERT_TRUE(waitForWriteStarting(":XP00F\r", beforeProgress + 1, from));
    EXPECT_EQ(writesStarting(":XP00F\r", from).back().substr(10, 2), be16(1));
    // The pad has it all: a file received ends it, nothing more is served.
    ASSERT_TRUE(fromHub(1, request(kPadAddress, std::string{6} + be24(fid))));
    const size_t beforeDone = player.writes(1).size();
    ASSERT_TRUE(fromHub(1, std::string{2, char(0x95)}));
    ASSERT_TRUE(fromHub(1, request(kPadAddress, std::string{3, 0, 6})));   // a marker that has gone through
    ASSERT_TRUE(spinUntil(5000, [&] { return events.lines.size() == 6; }));
    // The marker was sent after the 0x95 packet. Once its line is there, an unchanged count shows
    // that the 0x95 packet was given no data.
    EXPECT_EQ(player.writes(1).size(), beforeDone);

    // A message from the application with its 3-byte length.
    from = player.writes(1).size();
    ASSERT_TRUE(session->sendAsyncMessage(kPad, "hello pad"));
    // An application message is announced with :XP00E, just like the manifest and the image.
    ASSERT_EQ(writesStarting(":XP00E\r", from).size(), 1u);
    EXPECT_FALSE(session->sendAsyncMessage(0x0BADBAD, "x"));
    ASSERT_TRUE(session->stopSession());
    EXPECT_FALSE(session->isStarted());
    // Calls the hub directly, because after the stop the hub itself has to refuse the message and
    // set the error.
    EXPECT_FALSE(hub->sendGenericAsyncMessage(kPad, "late"));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidSessionForRequest);
}

// ---- enhanced question session ----------------------------------------------------

class EnhancedQuestions : public EnhancedSessions {
protected:
    // Turns each signal of the session into one short line, such as "mc 5 BC" for question 5, so
    // the tests compare text instead of typed arguments.
    void SetUp() override
    {
        EnhancedSessions::SetUp();
        session = hub->enhancedQuestionSession();
        ASSERT_EQ(session, hub->enhancedQuestionSession());
        auto add = [this](const QString& l) { events.add(l); };
        using S = EnhancedQuestionSession;
        QObject::connect(session, &S::getSessionParameters, &events,
                [add](S*, quint32 uid, int locale) { add(QString("parameters %1 %2").arg(uid, 0, 16).arg(locale)); },
                Qt::QueuedConnection);
        QObject::connect(session, &S::getQuestion, &events,
                [add](S*, quint32, int n) { add(QString("question %1").arg(n)); }, Qt::QueuedConnection);
        QObject::connect(session, &S::deviceShutDown, &events,
                [add](S*, quint32 uid) { add(QString("shut down %1").arg(uid, 0, 16)); }, Qt::QueuedConnection);
        QObject::connect(session, &S::multichoiceAnswer, &events,
                [add](S*, quint32, int n, QString a) { add(QString("mc %1 %2").arg(n).arg(a)); }, Qt::QueuedConnection);
        QObject::connect(session, &S::yesNoAnswer, &events,
                [add](S*, quint32, int n, YesNoQuestion::Answer a) { add(QString("yn %1 %2").arg(n).arg(int(a))); },
                Qt::QueuedConnection);
        QObject::connect(session, &S::trueFalseAnswer, &events,
                [add](S*, quint32, int n, TrueFalseQuestion::Answer a) { add(QString("tf %1 %2").arg(n).arg(int(a))); },
                Qt::QueuedConnection);
        QObject::connect(session, &S::likertAnswer, &events,
                [add](S*, quint32, int n, int v) { add(QString("likert %1 %2").arg(n).arg(v)); }, Qt::QueuedConnection);
        QObject::connect(session, &S::numericAnswer, &events,
                [add](S*, quint32, int n, QString a) { add(QString("numeric %1 %2").arg(n).arg(a)); },
                Qt::QueuedConnection);
        QObject::connect(session, &S::textAnswer, &events,
                [add](S*, quint32, int n, QString a, bool v) { add(QString("text %1 %2 %3").arg(n).arg(v).arg(a)); },
                Qt::QueuedConnection);
        QObject::connect(session, &S::sortInOrderAnswer, &events,
                [add](S*, quint32, int n, QString a) { add(QString("sort %1 %2").arg(n).arg(a)); },
                Qt::QueuedConnection);
    }

    // The message the session sent to the pad, gathered from its continuations.
    std::string delivered(size_t from)
    {
        // Accepts exactly one file id written since from, so a caller has to take from right
        // before a single send.
        const std::vector<std::string> ids = writesStarting(":XP00B\r", from);
        if (ids.size() != 1 || ids[0].size() != 11)
            return "no file id";
        const char fileId = ids[0][10];
        std::string message;
        // The loop ends when the chunk number at index 9 reaches the count at index 10, or when a
        // continuation fails to come.
        for (int chunk = 0;; ++chunk) {
            if (!fromHub(1, std::string{3, char(0x85), fileId}) ||
                !waitForWriteStarting(":XP00C\r", size_t(chunk + 1), from))
                return "no continuation";
            const std::string c = writesStarting(":XP00C\r", from)[size_t(chunk)];
            message += c.substr(12);
            if (quint8(c[9]) >= quint8(c[10]))
                return message;
        }
    }

    // Plays a pad's answer: a first packet with the packet count, then the numbered rest. It then
    // waits for a line beyond answersBefore, which the caller sets beforehand.
    bool answerFromPad(const std::string& data)
    {
        // Rounds up to whole packets of 8 bytes: 3 and 8 bytes take one packet, 9 bytes take two.
        const int count = int((data.size() + 7) / 8);
        if (!fromHub(1, firstPacket(kPadAddress, count, data.substr(0, 8))))
            return false;
        for (int i = 1; i < count; ++i)
            if (!fromHub(1, nextPacket(kPadAddress, i, data.substr(size_t(i) * 8, 8))))
                return false;
        return spinUntil(5000, [&] { return events.lines.size() > answersBefore; });
    }

    EnhancedQuestionSession* session = nullptr;
    // Number of lines before the answer is sent. A stale, smaller value would let answerFromPad
    // return before the new line is there.
    int answersBefore = 0;
};

TEST_F(EnhancedQuestions, RequestsParametersQuestionsAndAnswers)
{
    // A stop without a start fails, while a second start below succeeds without a second command
    // to the hub.
    EXPECT_FALSE(session->stopSession()) << "never started";
    ASSERT_TRUE(session->startSession(false));
    EXPECT_TRUE(session->startSession(false));
    EXPECT_EQ(writesStarting(":XP00A\r").size(), 1u) << "a second start does not call the hub";
    EXPECT_EQ(hub->sessionState(), 19);

    // Session parameters on request.
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, std::string{0, 0, 0, 0, 0, 7}), events, 1));
    EXPECT_EQ(events.lines.last(), "parameters c000033 7");
    QBitArray bits(10);
    bits.setBit(1);
    size_t from = player.writes(1).size();
    ASSERT_TRUE(session->sendSessionParameters(kPad, 10, 1, true, bits, 0));
    // The length 0 6 counts the bytes after it, which begin with the number of questions, 10. The
    // ten bits take two bytes, 2 and 0, as only bit 1 is set.
    EXPECT_EQ(delivered(from), bytesOf(bytes({1, 0, 6, 10, 7, 1, 2, 0, 0})));
    EXPECT_FALSE(session->sendSessionParameters(kPad, 10, 1, true, QBitArray(257), 0)) << "more than 256 questions";
    // A first byte of 1 asks for a question, and 0 5 is its number.
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, std::string{1, 0, 5}), events, 2));
    EXPECT_EQ(events.lines.last(), "question 5");

    // Each kind's question bytes and its answer.
    const QString root = "<math><msqrt><mi>x</mi></msqrt></math>";
    const MultichoiceQuestion mc(5, "Pick", true, false, false, 4, 2, DisplayOption_UpperCase, "BC");
    const YesNoQuestion yn(6, "Sure?", false, false, false, true, YesNoQuestion::Answer_None);
    const TrueFalseQuestion tf(7, "True?", false, false, false, false, TrueFalseQuestion::Answer_False);
    const LikertQuestion lk(8, "Rate", false, false, false, 5, 0);
    const NumericQuestion nu(9, "Count", false, false, false, 6, "42");
    const TextQuestion tx(10, "Root", false, false, false, 20, root, true);
    const SortInOrderQuestion so(11, "Order", false, false, false, 3, 3, DisplayOption_Digits, "CAB");
    // Each expected message starts with 2 and a length of what follows: for the first, 8 fixed
    // bytes + 4 for "Pick" + 2 for "BC" = 14. The fixed bytes begin with the question number and
    // kind and end with the lengths of text and answer. The Likert question gives answer length 0
    // and still ends in a zero byte, so 8 + 4 + 1 = 13.
    struct Case {
        const EnhancedQuestion* question;
        QByteArray bytes;
        // What the pad sends back, which the session converts for its kind of question: "B,C"
        // loses its comma, the number ends at the zero byte before "zz", and the order "CAB"
        // becomes 312 where digits are displayed.
        std::string answer;
        QString line;
    } cases[] = {
        {&mc, bytes({2, 0, 14, 5, 1, 4 * 32 + 2 * 4 + 2, 1, 0, 4, 0, 2}) + "Pick" + "BC", "B,C", "mc 5 BC"},
        {&yn, bytes({2, 0, 14, 6, 2, 1, 0, 0, 5, 0, 1}) + "Sure?" + "?", "A", "yn 6 2"},
        {&tf, bytes({2, 0, 14, 7, 3, 0, 0, 0, 5, 0, 1}) + "True?" + "B", "B", "tf 7 1"},
        {&lk, bytes({2, 0, 13, 8, 4, 5, 0, 0, 4, 0, 0}) + "Rate" + bytes({0}), std::string(1, char(4)), "likert 8 4"},
        {&nu, bytes({2, 0, 15, 9, 5, 6, 0, 0, 5, 0, 2}) + "Count" + "42", std::string("42\0zz", 5), "numeric 9 42"},
        {&so, bytes({2, 0, 16, 11, 7, 3 * 32 + 3 * 4, 0, 0, 5, 0, 3}) + "Order" + "CAB", "CAB", "sort 11 312"},
    };
    // A question has to be sent before its answer, because the session reads the answer by what it
    // last sent to that pad.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        from = player.writes(1).size();
        ASSERT_TRUE(session->sendQuestion(kPad, c.question));
        EXPECT_EQ(delivered(from), bytesOf(c.bytes));
        answersBefore = events.lines.size();
        ASSERT_TRUE(answerFromPad(c.answer));
        EXPECT_EQ(events.lines.last(), c.line);
    }
    // Text with a mathematical answer: the devices' LaTeX form goes out, MathML comes back.
    from = player.writes(1).size();
    ASSERT_TRUE(session->sendQuestion(kPad, &tx));
    const std::string text = delivered(from);
    // The length is 8 fixed bytes, 4 for "Root" and the LaTeX answer, counted in UTF-8 bytes and
    // not in characters.
    EXPECT_EQ(text.substr(0, 11), bytesOf(bytes({2, 0, char(8 + 4 + tx.m_correctAnswerLatexV2.toUtf8().size()), 10, 6,
                                                 20, 8, 0, 4, 0, char(tx.m_correctAnswerLatexV2.toUtf8().size())})));
    answersBefore = events.lines.size();
    ASSERT_TRUE(answerFromPad("\\sqrt{x}"));
    EXPECT_TRUE(events.lines.last().startsWith("text 10 1 <math")) << events.lines.last().toStdString();
    answersBefore = events.lines.size();
    // The brace is left open, so the answer cannot be converted. It comes back as typed, with 0
    // for not valid.
    ASSERT_TRUE(answerFromPad("\\frac{x"));
    EXPECT_EQ(events.lines.last(), "text 10 0 \\frac{x");

    // Refused questions leave the pad without a record: its answers are dropped.
    const MultichoiceQuestion tooMany(12, "Pick", false, false, false, 2, 3, DisplayOption_Digits, "");
    const NumericQuestion invalid(13, "<math><mi>x", false, false, false, 6, "");
    // Question 10 took two answers above, so its record outlasts an answer. That "A" is dropped
    // below shows that a refused send clears the earlier record too.
    EXPECT_FALSE(session->sendQuestion(kPad, &invalid));
    EXPECT_FALSE(session->sendQuestion(kPad, &tooMany));
    answersBefore = events.lines.size();
    ASSERT_TRUE(fromHub(1, firstPacket(kPadAddress, 1, "A")));
    // The first byte 0xFF reports a shutdown. Its line being the very next one shows that the
    // answer "A" produced none.
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, std::string{char(0xFF)}), events, answersBefore + 1));
    EXPECT_EQ(events.lines.last(), "shut down c000033");

    // Messages to the pad.
    from = player.writes(1).size();
    // Messages share one frame of a kind byte and a 2-byte length. The length is 3 for the flag 4
    // and "Hi", 0 for the empty pop-up and 4 for "Done".
    ASSERT_TRUE(session->sendMessage(kPad, EnhancedQuestionSession::MessageControlFlag_4, "Hi"));
    EXPECT_EQ(delivered(from), bytesOf(bytes({3, 0, 3, 4}) + "Hi"));
    from = player.writes(1).size();
    ASSERT_TRUE(session->sendPopUpMessage(kPad, true, ""));
    EXPECT_EQ(delivered(from), bytesOf(bytes({5, 0, 0})));
    from = player.writes(1).size();
    ASSERT_TRUE(session->sendNoMoreQuestionsNotification(kPad, "Done"));
    EXPECT_EQ(delivered(from), bytesOf(bytes({4, 0, 4}) + "Done"));
    EXPECT_FALSE(session->sendMessage(0x0BADBAD, {}, "x"));

    // Default parameters answer the request without asking the application.
    session->setDefaultSessionParameters(3, 0, false, QBitArray(), 9);
    from = player.writes(1).size();
    // The later wait for linesBefore + 1 also shows that the request answered from the defaults
    // added no line.
    const int linesBefore = events.lines.size();
    ASSERT_TRUE(fromHub(1, getMessage(kPadAddress, std::string{0})));
    ASSERT_TRUE(waitForWriteStarting(":XP00B\r", 1, from));
    EXPECT_EQ(delivered(from), bytesOf(bytes({1, 0, 4, 3, 0, 0, 9})));
    // Hands the requests back to the application, so the same packet now gives a line, with locale
    // 0 from the zero padding.
    session->useDefaultSessionParameters(false);
    ASSERT_TRUE(fromHubAndWait(getMessage(kPadAddress, std::string{0}), events, linesBefore + 1));
    EXPECT_EQ(events.lines.last(), "parameters c000033 0");

    ASSERT_TRUE(session->stopSession());
    EXPECT_FALSE(session->isStarted());
    EXPECT_EQ(hub->sessionState(), 0);
}

TEST_F(EnhancedQuestions, CallbacksInPlaceOfSignals)
{
    // The callbacks run on the library's event thread while the test polls, so both sides take the
    // mutex before touching lines.
    struct Seen {
        QStringList lines;
        std::mutex mutex;
        void add(const QString& l)
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines << l;
        }
        int size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return lines.size();
        }
    } seen;
    EnhancedQuestionSession::CallbacksInfo callbacks;
    // The lambdas capture nothing; they reach seen through this pointer, which comes back to them
    // as user.
    callbacks.userData = &seen;
    callbacks.getQuestion = [](EnhancedQuestionSession*, quint32, int n, void* user) {
        static_cast<Seen*>(user)->add(QString("question %1").arg(n));
    };
    callbacks.yesNoAnswer = [](EnhancedQuestionSession*, quint32, int n, YesNoQuestion::Answer a, void* user) {
        static_cast<Seen*>(user)->add(QString("yn %1 %2").arg(n).arg(int(a)));
    };
    callbacks.textAnswer = [](EnhancedQuestionSession*, quint32, int n, const QString& a, void* user, bool valid) {
        static_cast<Seen*>(user)->add(QString("text %1 %2 %3").arg(n).arg(valid).arg(a));
    };
    // Set before the start, so the first request from the pad already finds the callbacks.
    session->setCallbacks(callbacks);
    ASSERT_TRUE(session->startSession(false));
    // 200 does not fit a signed byte, so the number comes out right only when the byte is read as
    // unsigned.
    ASSERT_TRUE(fromHub(1, getMessage(kPadAddress, std::string{1, 0, char(200)})));
    ASSERT_TRUE(spinUntil(5000, [&] { return seen.size() == 1; }));
    const YesNoQuestion yn(200, "Sure?", false, false, false, false, YesNoQuestion::Answer_Yes);
    size_t from = player.writes(1).size();
    ASSERT_TRUE(session->sendQuestion(kPad, &yn));
    // Skips the 3 bytes of kind and length and the 8 fixed bytes, leaving the text and "A" for the
    // correct answer Yes.
    EXPECT_EQ(delivered(from).substr(11), "Sure?A");
    ASSERT_TRUE(fromHub(1, firstPacket(kPadAddress, 1, "C")));
    ASSERT_TRUE(spinUntil(5000, [&] { return seen.size() == 2; }));
    // The last argument is false, so the answer is plain text. The same open brace that made
    // question 10 report 0 is valid here.
    const TextQuestion tx(201, "Name", false, false, false, 20, "", false);
    ASSERT_TRUE(session->sendQuestion(kPad, &tx));
    ASSERT_TRUE(fromHub(1, firstPacket(kPadAddress, 1, "\\frac{x")));
    ASSERT_TRUE(spinUntil(5000, [&] { return seen.size() == 3; }));
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.lines, QStringList({"question 200", "yn 200 3", "text 201 1 \\frac{x"}));
    EXPECT_TRUE(events.lines.isEmpty()) << "no signal where a callback is set";
}

TEST_F(EnhancedQuestions, SimulationPlaysEveryPad)
{
    // The step is shortened to keep the test quick. The setting is static and would outlive this
    // test, so the last line puts it back to 0.
    EnhancedQuestionSession::setSimulationStepMs(20);
    const MultichoiceQuestion mc(1, "Pick", false, false, false, 6, 1, DisplayOption_UpperCase, "A");
    const LikertQuestion lk(2, "Rate", false, false, false, 7, 0);
    int asked = 0;
    // Without a connection type Qt decides by thread: a signal emitted on another thread is still
    // delivered in the thread of events, so asked changes only there.
    QObject::connect(session, &EnhancedQuestionSession::getQuestion, &events,
            [&](EnhancedQuestionSession* s, quint32 uid, int n) {
                EXPECT_EQ(n, 0) << "the simulated pad asks for question 0";
                ++asked;
                // Odd requests get the multiple choice question and even ones the Likert question,
                // so answers of both kinds can turn up.
                EXPECT_TRUE(s->sendQuestion(uid, asked % 2 ? static_cast<const EnhancedQuestion*>(&mc) : &lk));
            });
    const size_t writesBefore = player.writes(1).size();
    ASSERT_TRUE(session->startSession(true));
    // Waits for two answers of each kind, which shows that the simulation goes on after its first
    // question.
    ASSERT_TRUE(spinUntil(10000, [&] {
        int mcs = 0, likerts = 0;
        for (const QString& l : events.lines) {
            mcs += l.startsWith("mc 1 ");
            likerts += l.startsWith("likert 2 ");
        }
        return mcs >= 2 && likerts >= 2;
    }));
    for (const QString& l : events.lines) {
        if (l.startsWith("mc 1 ")) {
            // Five characters of "mc 1 " and a single letter, as the question allows one answer
            // out of six choices, A to F.
            EXPECT_EQ(l.size(), 6) << l.toStdString();
            EXPECT_TRUE(QString("ABCDEF").contains(l.at(5))) << l.toStdString();
        } else if (l.startsWith("likert 2 ")) {
            // "likert 2 " is nine characters long, so the value starts at index 9. It has to lie
            // within the seven steps of the question.
            EXPECT_GE(l.mid(9).toInt(), 1) << l.toStdString();
            EXPECT_LE(l.mid(9).toInt(), 7) << l.toStdString();
        }
    }
    EXPECT_EQ(writesStarting(":XP00B\r", writesBefore).size(), 0u) << "nothing sent to the pads";
    ASSERT_TRUE(session->stopSession());
    const int after = events.lines.size();
    // The condition does not come true, so this only lets time pass. A timer still running after
    // the stop would add a line meanwhile.
    spinUntil(200, [] { return false; });
    EXPECT_EQ(events.lines.size(), after) << "no timer left";
    EnhancedQuestionSession::setSimulationStepMs(0);
}

// A hub that exists only on the network starts the generic session with ":AE001" alone.
TEST_F(SystemOnBus, GenericSessionStartOfAVirtualHub)
{
    // Differs from the ordinary hub only in isVirtual(), so the other start command follows from
    // that answer alone.
    struct NetworkHub : TwoPointFourGHzHub {
        using TwoPointFourGHzHub::TwoPointFourGHzHub;
        bool isVirtual() override { return true; }
    };
    // Replaced before initialise(), so that the hub set up there is a NetworkHub.
    system->makeHub = [](NuvraSystem* s, int handle, quint64 serial) -> Hub* {
        return new NetworkHub(s, handle, serial, true, 3);
    };
    std::vector<Rule> rules = HubOnBus::standardLists();
    rules.push_back({":AE001\r", {ok}});
    addHub(1, 6800, rules);
    ASSERT_TRUE(system->initialise());
    // The cast relies on makeHub above, which returns nothing but this kind of hub.
    auto* hub = static_cast<TwoPointFourGHzHub*>(system->anyHub(0));
    ASSERT_NE(hub, nullptr);
    hub->setConnected(true);
    ASSERT_TRUE(hub->startEnhancedGenericSession(nullptr, nullptr));
    EXPECT_TRUE(player.waitForWrite(1, ":AE001\r"));
    // The same state as after the start with :XP00D; only the command differs.
    EXPECT_EQ(hub->sessionState(), 22);
    ASSERT_TRUE(hub->stopSession());
}
