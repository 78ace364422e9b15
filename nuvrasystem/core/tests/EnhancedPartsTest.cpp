// The question records, the device message and document formats, the message
// and response managers and the asynchronous packet parsers, without a hub.
#include "AsyncResponse.h"
#include "EnhancedMessageManager.h"
#include "EnhancedQuestionSession.h"
#include "EnhancedResponseManager.h"
#include "GenericAsyncResponse.h"
#include "GenericMessageConverter.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "SortInOrderQuestion.h"
#include "TestBytes.h"
#include "TextQuestion.h"
#include "Transcode.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Nuvrasystem;

namespace {

// Empty when xmllint reads the bytes as a well-formed document.
QString xmllint(const QByteArray& document)
{
    // The dash makes xmllint read standard input, and the exit code alone decides: 0 gives an
    // empty string, anything else the error text with the document, which the callers' EXPECT_EQ
    // then prints.
    QProcess p;
    p.start("xmllint", {"--noout", "-"});
    if (!p.waitForStarted())
        return "xmllint not started";
    p.write(document);
    // Closing the channel is the end of file for xmllint. Without it the process would go on
    // waiting for input and waitForFinished() would run into its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError()) + " in " + document;
}

const QString sqrtMathml = "<math><msqrt><mi>x</mi></msqrt></math>";

// The converter returns true on failure, hence EXPECT_FALSE. Expected values made here come from
// the same converter the records are compared with, so those tests check the framing and the
// choice of dialect, not the LaTeX itself.
QString latexOf(const QString& mathml, bool v2)
{
    QString latex;
    EXPECT_FALSE(Transcode::translateMmlToLatex(mathml, latex, v2));
    return latex;
}

} // namespace

// ---- question records -----------------------------------------------------------

TEST(QuestionRecords, KindsAndTheirFields)
{
    const MultichoiceQuestion mc(3, "Pick", true, false, true, 4, 2, DisplayOption_UpperCase, "AC");
    const YesNoQuestion yn(4, "Sure?", false, true, false, true, YesNoQuestion::Answer_None);
    const TrueFalseQuestion tf(5, "", false, false, false, false, TrueFalseQuestion::Answer_True);
    const LikertQuestion lk(6, "Rate", false, false, false, 5, 0);
    const NumericQuestion nu(7, "How many", false, false, false, 10, "42");
    const TextQuestion tx(8, "Name", false, false, false, 20, "<math><mi>y</mi></math>", false);
    const SortInOrderQuestion so(9, "Order", false, false, false, 3, 3, DisplayOption_Numbers, "312");
    // The order is part of the test: the loop expects type i + 1 and question number i + 3 at
    // index i, so the yes/no question at index 1 must be type 2 with number 4. A new kind goes in
    // at the place its type number gives.
    const EnhancedQuestion* all[] = {&mc, &yn, &tf, &lk, &nu, &tx, &so};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(all[i]->type(), i + 1);
        EXPECT_TRUE(all[i]->m_valid) << i;
        EXPECT_EQ(all[i]->m_questionNumber, i + 3);
        EXPECT_EQ(all[i]->m_mathAnswer, false);
    }
    // mc is built with true, false, true: the number flag, then bit 2, then bit 1. The two device
    // flags differ on purpose of the check, since equal values would not show them swapped.
    EXPECT_TRUE(mc.m_showQuestionNumber);
    EXPECT_TRUE(mc.m_deviceFlagBit1);
    EXPECT_FALSE(mc.m_deviceFlagBit2);
    EXPECT_EQ(mc.m_latexTextV2, "Pick");
    EXPECT_EQ(mc.m_latexText, "Pick");
    EXPECT_TRUE(tf.m_latexText.isEmpty());
    // Without the math flag the answer stays as given, MathML and all.
    EXPECT_EQ(tx.m_correctAnswerLatexV2, "<math><mi>y</mi></math>");
    EXPECT_EQ(tx.m_correctAnswerLatex, tx.m_correctAnswer);
}

// A formula is replaced in place and the text around it stays. The V2 form has one extra character
// after the opening marker, whose code is the length of the LaTeX; the other form has the LaTeX
// alone.
TEST(QuestionRecords, FormulasOfTheTextInBothForms)
{
    const QString v2 = latexOf(sqrtMathml, true);
    const QString v1 = latexOf(sqrtMathml, false);
    const NumericQuestion q(1, "Solve " + sqrtMathml + " now", false, false, false, 5, "");
    ASSERT_TRUE(q.m_valid);
    EXPECT_EQ(q.m_latexTextV2, "Solve <LaTeX>" + QString(QChar(ushort(v2.size()))) + v2 + "</LaTeX> now");
    EXPECT_EQ(q.m_latexText, "Solve <LaTeX>" + v1 + "</LaTeX> now");

    struct Case {
        QString text;
        bool valid;
    } cases[] = {
        {"a <math><mi>x</mi>", false},                          // no closing tag
        {"<math display=\"block\"><mi>x</mi></math>", true},    // only the bare tag opens a formula
        {"<math><mi>" + QString(300, 'x') + "</mi></math>", false},   // LaTeX of 256 or more
    };
    // A refused text leaves both LaTeX forms empty rather than half converted, while a text
    // without a bare math tag is accepted and passes through unchanged.
    for (const Case& c : cases) {
        const NumericQuestion r(1, c.text, false, false, false, 5, "");
        EXPECT_EQ(r.m_valid, c.valid) << c.text.toStdString();
        if (!c.valid) {
            EXPECT_TRUE(r.m_latexTextV2.isEmpty());
            EXPECT_TRUE(r.m_latexText.isEmpty());
        } else {
            EXPECT_EQ(r.m_latexText, c.text);
        }
    }
    // 255 characters of LaTeX are accepted, with the length character 255.
    const QString longest = "<math><mi>" + QString(255, 'x') + "</mi></math>";
    // The check runs only if the converter gives exactly one character of LaTeX for each x. Index
    // 7 is the length character, as the marker <LaTeX> takes indexes 0 to 6.
    if (latexOf(longest, true).size() == 255) {
        const NumericQuestion r(1, longest, false, false, false, 5, "");
        EXPECT_TRUE(r.m_valid);
        EXPECT_EQ(r.m_latexTextV2.at(7).unicode(), 255);
    }
}

// With the math flag the answer is converted too, but without markers or length character, and
// m_correctAnswer keeps the MathML. A formula that cannot be converted makes the question invalid
// whether it stands in the answer or in the text; an empty answer is accepted.
TEST(QuestionRecords, TextAnswersAsMathematics)
{
    const TextQuestion ok(1, "Root", false, false, false, 20, sqrtMathml, true);
    EXPECT_TRUE(ok.m_valid);
    EXPECT_TRUE(ok.m_mathAnswer);
    EXPECT_EQ(ok.m_correctAnswerLatexV2, latexOf(sqrtMathml, true));
    EXPECT_EQ(ok.m_correctAnswerLatex, latexOf(sqrtMathml, false));
    EXPECT_EQ(ok.m_correctAnswer, sqrtMathml);
    const TextQuestion badAnswer(1, "Root", false, false, false, 20, "<math><msqrt>", true);
    EXPECT_FALSE(badAnswer.m_valid);
    const TextQuestion badText(1, "<math><mi>x", false, false, false, 20, sqrtMathml, true);
    EXPECT_FALSE(badText.m_valid);
    const TextQuestion empty(1, "Root", false, false, false, 20, "", true);
    EXPECT_TRUE(empty.m_valid);
}

// ---- question session messages ------------------------------------------------------

TEST(QuestionMessages, OptionsBytesAndAnswers)
{
    // Read from the top, the expected bytes are three bits, three bits and two bits for the
    // display. 3, 2 and lower case give 011 010 01 = 0x69, and digits change only the last two
    // bits to 00. 8 and 7 both come out as 6: 110 110 10 = 0xDA.
    EXPECT_EQ(EnhancedQuestionSession::toMCDisplayOptionsByte(8, 7, DisplayOption_UpperCase), 0xDA);
    EXPECT_EQ(EnhancedQuestionSession::toMCDisplayOptionsByte(3, 2, DisplayOption_LowerCase), 0x69);
    EXPECT_EQ(EnhancedQuestionSession::toMCDisplayOptionsByte(3, 2, DisplayOption_Digits), 0x68);
    EXPECT_EQ(EnhancedQuestionSession::toSCDisplayOptionsByte(true), 1);

    struct Case {
        QByteArray data;
        DisplayOption display;
        QString answer;
    } cases[] = {{text("b c") + bytes({0}) + "x", DisplayOption_Digits, "bc"},
                 {text("b c") + bytes({0}) + "x", DisplayOption_UpperCase, "bc"},
                 {text("B,C") + bytes({0, 0}), DisplayOption_Digits, "23"},
                 {text("B,C") + bytes({0, 0}), DisplayOption_LowerCase, "bc"},
                 {text("B,C") + bytes({0, 0}), DisplayOption_UpperCase, "BC"},
                 {text("7a1") + bytes({0, 0}), DisplayOption_Digits, "a1"},
                 {text("A"), DisplayOption_Digits, ""}};
    // Blanks and commas are dropped, and neither the zero byte nor the x behind it reaches the
    // answer. Capital letters follow the display, B,C giving 23, bc or BC, but small letters stay
    // as they are even for digits. The 7 is dropped while the 1 is kept, and a lone A with nothing
    // behind it gives an empty answer.
    for (const Case& c : cases)
        EXPECT_EQ(EnhancedQuestionSession::translateToMultichoiceResponse(c.data, c.display), c.answer)
            << c.data.toHex().constData() << " " << c.display;

    // A key other than A or B counts as don't know, here even a digit or an empty key, so
    // Answer_None is not what these inputs give.
    for (const char* key : {"C", "F", "7", ""})
        EXPECT_EQ(EnhancedQuestionSession::translateToYesNoResponse(key), YesNoQuestion::Answer_DontKnow) << key;
    EXPECT_EQ(EnhancedQuestionSession::translateToYesNoResponse("A"), YesNoQuestion::Answer_Yes);
    EXPECT_EQ(EnhancedQuestionSession::translateToTrueFalseResponse("B"), TrueFalseQuestion::Answer_False);
}

TEST(QuestionMessages, SessionParameters)
{
    // Bits are packed from the lowest bit of the first byte: bit 0 gives 0x01, and bit 9 is bit 1
    // of the second byte, 0x02. Ten bits thus take two bytes, and the length field is 4 + 2 = 6.
    QBitArray bits(10);
    bits.setBit(0);
    bits.setBit(9);
    EXPECT_EQ(EnhancedQuestionSession::questionSessionStartMessage(12, 3, true, bits, 7),
              bytes({1, 0, 6, 12, 7, 3, 0x01, 0x02, 7}));
    // No questions: no flags whatever else is set; no bits: L = 4.
    EXPECT_EQ(EnhancedQuestionSession::questionSessionStartMessage(0, 3, true, bits, 7),
              bytes({1, 0, 6, 0, 0, 3, 0x01, 0x02, 7}));
    EXPECT_EQ(EnhancedQuestionSession::questionSessionStartMessage(2, 0, false, QBitArray(), 0),
              bytes({1, 0, 4, 2, 0, 0, 0}));
    // 256 bits are the most that is accepted: 32 bytes, after the 3 bytes of head and 4 fixed
    // ones. One bit more gives an empty message, which a caller has to take as a refusal.
    EXPECT_EQ(EnhancedQuestionSession::questionSessionStartMessage(2, 0, false, QBitArray(256, true), 0).size(),
              3 + 4 + 32);
    EXPECT_TRUE(EnhancedQuestionSession::questionSessionStartMessage(2, 0, false, QBitArray(257), 0).isEmpty());
}

// L counts what follows it: 8 fixed bytes from the number to A, then text and answer, so 8 + 3 + 1
// = 12 for the first message. The question number is sent as its low byte only, 0x105 going out as
// 5.
TEST(QuestionMessages, QuestionInformation)
{
    // [2][L][number][type][options][flags][T][A][text][answer]
    EXPECT_EQ(EnhancedQuestionSession::questionInformationMessage(2, 0x105, "Ok?", true, false, false, false, "?", 1),
              bytes({2, 0, 12, 5, 2, 1, 1, 0, 3, 0, 1}) + "Ok?" + "?");
    // Flags: f1 bit 0, f3 bit 1, f2 bit 2, f4 bit 3; LaTeX markers become brackets.
    const QByteArray m = EnhancedQuestionSession::questionInformationMessage(6, 1, "a<LaTeX>x</LaTeX>", false, true,
                                                                             true, true, "y", 9);
    // T is counted after the markers have become brackets: a[x] is 4 characters, not the 17 of the
    // input, and L is 8 + 4 + 1 = 13. The options 0x0E are bits 1, 2 and 3, with f1 false.
    EXPECT_EQ(m, bytes({2, 0, 13, 1, 6, 9, 0x0E, 0, 4, 0, 1}) + "a[x]" + "y");
    // Likert: one answer byte, 0 when there is no expected point.
    EXPECT_EQ(EnhancedQuestionSession::questionInformationMessage(4, 1, "R", false, false, false, false, "3", 5),
              bytes({2, 0, 10, 1, 4, 5, 0, 0, 1, 0, 1}) + "R" + bytes({3}));
    // The point goes out as a number, the text 3 as byte 3 and not as the character. Without a
    // point A is still 1 and a zero byte fills the place, so both messages have the same size.
    const QByteArray none =
        EnhancedQuestionSession::questionInformationMessage(4, 1, "R", false, false, false, false, "", 5);
    EXPECT_EQ(none, bytes({2, 0, 10, 1, 4, 5, 0, 0, 1, 0, 0}) + "R" + bytes({0}));
    EXPECT_EQ(none.size(), 3 + 10) << "the length field counts the bytes that follow";
}

// ---- documents ---------------------------------------------------------------

TEST(GenericMessageConverter, Answers)
{
    // Byte 1 marks an XML document and is not part of the XML, so it is cut off with mid(1) before
    // xmllint sees it. The hex escape ends at the angle bracket, which is no hex digit.
    const QByteArray head("\x01<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    struct Case {
        QByteArray message;
        bool valid;
        QByteArray document;
    } cases[] = {
        {bytes({1, 0, 0x85}) + " bd ", true, head + "<response><answer qtype=\"QMC\" qnumber=\"133\">bd</answer></response>"},
        {bytes({2, 0, 0xC8}) + "A", true, head + "<response><answer qtype=\"QYN\" qnumber=\"200\">A</answer></response>"},
        {bytes({3, 0, 1}) + "B", true, head + "<response><answer qtype=\"QTF\" qnumber=\"1\">B</answer></response>"},
        {bytes({4, 0, 1}) + "5", true, head + "<response><answer qtype=\"QLS\" qnumber=\"1\">5</answer></response>"},
        {bytes({5, 0, 1}) + "12 ", true, head + "<response><answer qtype=\"QNU\" qnumber=\"1\">12</answer></response>"},
        {bytes({6, 0, 1}) + "a<b & 'c'", true,
         head + "<response><answer qtype=\"QTX\" qnumber=\"1\">a&lt;b &amp; &apos;c&apos;</answer></response>"},
        {bytes({7, 1, 0}) + "CAB", true, head + "<response><answer qtype=\"QSO\" qnumber=\"256\">CAB</answer></response>"},
        {bytes({1, 0, 1}) + "ABCDEFG", false, ""},
        {bytes({1, 0, 1}) + "   ", false, ""},
        {bytes({6, 0, 1}), false, ""},
        {bytes({0, 1}), false, ""},
        {bytes({0, 1, 2}), true, bytes({0, 1, 2})},
        {bytes({8, 0, 9}) + "raw", true, bytes({3, 0, 9}) + "raw"},
        {bytes({9, 0, 9, 0}), true, bytes({3, 0, 9, 0})},
        {bytes({10, 0, 1, 1}), false, ""},
        {bytes({0xFF, 0, 1, 1}), false, ""},
    };
    // A message is the type, the question number with its high byte first, and the answer, so 7,
    // 1, 0 is question 256. Answers are trimmed; one of blanks only, an empty text and seven
    // letters for type 1 are refused. Type 0 passes through whole, 8 and 9 pass with the type byte
    // replaced by 3, and 10 and 255 are refused.
    for (const Case& c : cases) {
        const GenericMessageConverter converter(c.message, GenericMessageConverter::GenericDevicePacketType_Response);
        EXPECT_EQ(converter.isValid(), c.valid) << c.message.toHex().constData();
        EXPECT_EQ(converter.document(), c.document) << c.message.toHex().constData();
        EXPECT_EQ(converter.getRequestType(), 0);
        // The raw documents of types 0, 8 and 9 do not begin with byte 1 and are no XML, so
        // xmllint is run on the others only.
        if (c.valid && c.document.startsWith('\x01')) {
            EXPECT_EQ(xmllint(c.document.mid(1)), QString());
        }
    }
    // Control and 8-bit characters still make a well-formed document.
    const GenericMessageConverter odd(bytes({6, 0, 1}) + "x" + bytes({1, 0xE9, 0x1F}) + "y",
                                      GenericMessageConverter::GenericDevicePacketType_Response);
    // The answer bytes are taken as Latin-1: 0xE9 becomes the two UTF-8 bytes of é. The control
    // characters 1 and 0x1F, which XML 1.0 does not allow, vanish without a replacement, so x, é
    // and y end up side by side.
    ASSERT_TRUE(odd.isValid());
    EXPECT_EQ(xmllint(odd.document().mid(1)), QString());
    EXPECT_TRUE(odd.document().contains(QString("x\u00E9y").toUtf8()));
}

// The accepted requests are 9 bytes long, and the same type 4 message with 8 bytes is refused.
// Types 4 and 6 carry a file id of three bytes, high byte first, so 0, 1, 2 is 258; type 3 carries
// a two-byte id that goes into the document instead.
TEST(GenericMessageConverter, Requests)
{
    const QByteArray head("\x01<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    struct Case {
        QByteArray message;
        bool valid;
        int type;
        QByteArray document;
        quint32 fileId;
    } cases[] = {
        {bytes({1}) + zeros(8), true, 1, "", 0},
        {bytes({2}) + zeros(8), true, 2, head + "<request type=\"SD\" />", 0},
        {bytes({3, 0x01, 0x02}) + zeros(6), true, 3, head + "<request type=\"Q\"><id>258</id></request>", 0},
        {bytes({4, 0x00, 0x01, 0x02}) + zeros(5), true, 4, "", 258},
        {bytes({5}) + zeros(8), true, 5, head + "<info type=\"DSD\" />", 0},
        {bytes({6, 0x12, 0x34, 0x56}) + zeros(5), true, 6, "", 0x123456},
        {bytes({4, 0, 1, 2}) + zeros(4), false, 0, "", 0},
        {bytes({7}) + zeros(8), false, 7, "", 0},
    };
    for (const Case& c : cases) {
        const GenericMessageConverter converter(c.message, GenericMessageConverter::GenericDevicePacketType_Request);
        EXPECT_EQ(converter.isValid(), c.valid) << c.message.toHex().constData();
        EXPECT_EQ(converter.document(), c.document);
        EXPECT_EQ(converter.fileId(), c.fileId);
        EXPECT_EQ(converter.getResponseType(), 0);
        // The type is compared for accepted requests only; the numbers in the type column of the
        // two refused rows are not checked.
        if (c.valid) {
            EXPECT_EQ(converter.getRequestType(), c.type);
        }
        // Types 1, 4 and 6 are valid requests that have no document, so an empty document does not
        // mean that the request was refused.
        if (!c.document.isEmpty()) {
            EXPECT_EQ(xmllint(c.document.mid(1)), QString());
        }
    }
}

// ---- message manager ------------------------------------------------------------

TEST(EnhancedMessageManager, ChunksOfBothVersions)
{
    EnhancedMessageManager m;
    const QByteArray message(100, 'm');
    quint32 id = 0;
    m.setFileIdSize(EnhancedMessageManager::FileIdSize_1);
    ASSERT_TRUE(m.addAsyncMessageToSend(0x0101, message, id));
    const EnhancedMessageManager::FileInfo* f = m.file(id);
    ASSERT_NE(f, nullptr);
    // Version 1 chunks hold 49 bytes and the data gets no prefix: 100 bytes are 49 + 49 + 2. As no
    // chunk has been asked for yet, currentChunk still has its start value.
    EXPECT_EQ(f->chunks.size(), 3);
    EXPECT_EQ(f->chunks[0].size(), 49);
    EXPECT_EQ(f->chunks[2].size(), 2);
    EXPECT_EQ(f->currentChunk, 0xFFFF);

    id = 0;
    ASSERT_TRUE(m.addGenericMessageToSend(0x0202, message, id));
    f = m.file(id);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->chunks.size(), 3);
    // The generic message gets a three-byte prefix, its length less one with the high byte first:
    // 100 - 1 = 0x63. The 103 bytes then make chunks of 50, 50 and 3.
    EXPECT_EQ(f->chunks[0].left(3), bytes({0, 0, 0x63}));
    EXPECT_EQ(f->chunks[1].size(), 50);
    EXPECT_EQ(f->chunks[2].size(), 3);

    // Refused: empty, address 0, a version 1 message of more than 255 chunks,
    // a file of more than 65,535 chunks.
    quint32 none = 0;
    EXPECT_FALSE(m.addAsyncMessageToSend(0x0101, QByteArray(), none));
    EXPECT_FALSE(m.addAsyncMessageToSend(0, message, none));
    // 49 * 255 + 1 bytes need a 256th chunk, one more than allowed; the next call sends exactly
    // 255 full chunks and is accepted.
    EXPECT_FALSE(m.addAsyncMessageToSend(0x0101, QByteArray(49 * 255 + 1, 'x'), none));
    EXPECT_TRUE(m.addAsyncMessageToSend(0x0303, QByteArray(49 * 255, 'x'), none));
    none = 0;
    EXPECT_FALSE(m.addGenericMessageToSend(0x0101, QByteArray(50 * 65535, 'x'), none)) << "prefix makes it 65,536";
    // This call adds no prefix, so 50 * 65535 bytes would still fit and it takes one byte more to
    // pass the limit.
    EXPECT_FALSE(m.addFileForDevice(0x0101, none, QByteArray(50 * 65535 + 1, 'x'), 50));
}

TEST(EnhancedMessageManager, IdsWrapAndSkipWhatIsTaken)
{
    EnhancedMessageManager m;   // the manifest holds id 1
    m.setFileIdSize(EnhancedMessageManager::FileIdSize_1);
    QList<quint32> ids;
    // The data must differ from message to message. Equal data would be held once under one id,
    // and the ids would not run out. One-byte ids go up to 255 and the manifest has 1, which
    // leaves 2 to 255, or 254 messages.
    for (int i = 0; i < 254; ++i) {
        quint32 id = 0;
        ASSERT_TRUE(m.addAsyncMessageToSend(quint16(i + 1), QByteArray::number(i), id)) << i;
        ids << id;
    }
    EXPECT_EQ(ids.first(), 2u);
    EXPECT_EQ(ids.last(), 255u);
    quint32 id = 0;
    EXPECT_FALSE(m.addAsyncMessageToSend(0x7FFF, "full", id)) << "every id in use";
    // The hub confirms file 3: it stays, done, and its id is handed out again.
    m.handleFileReceivedConfirmation(0, 3);
    // Device i + 1 got id i + 2, so file 3 was on its way to device 2, which has no file left
    // after the confirmation.
    ASSERT_NE(m.file(3), nullptr);
    EXPECT_TRUE(m.file(3)->done);
    EXPECT_EQ(m.deviceFile(2), 0u);
    id = 0;
    ASSERT_TRUE(m.addAsyncMessageToSend(0x7FFF, "new", id));
    // The search goes on from 255 past the end and the ids still in use to 3, whose file is done.
    // The new message replaces the old data under that id.
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(m.file(3)->chunks.value(0), QByteArray("new"));
}

TEST(EnhancedMessageManager, EqualDataIsHeldOnce)
{
    EnhancedMessageManager m;
    const QByteArray message = QByteArray("the same question for every pad ").repeated(4);
    quint32 a = 0, b = 0;
    ASSERT_TRUE(m.addGenericMessageToSend(0x0101, message, a));
    ASSERT_TRUE(m.addGenericMessageToSend(0x0202, message, b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.fileCount(), 1);
    // The shared file keeps one progress entry per device, so each pad can lack different chunks
    // of the same data.
    EXPECT_EQ(m.file(a)->progress.size(), 2);

    // The digest is the SHA-1 of the data as sent, as sha1sum computes it.
    QTemporaryDir dir;
    QFile file(dir.filePath("data"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The chunks are joined again because the digest covers the prefix as well; hashing the plain
    // message would give another value.
    QByteArray sent;
    for (const QByteArray& chunk : m.file(a)->chunks)
        sent += chunk;
    file.write(sent);
    file.close();
    QProcess sha1;
    sha1.start("sha1sum", {file.fileName()});
    ASSERT_TRUE(sha1.waitForFinished());
    // sha1sum prints 40 hex digits, then the file name; only the digits are compared.
    EXPECT_EQ(sha1.readAllStandardOutput().left(40), m.file(a)->hash.toHex());

    // One device leaving keeps the file; the last one deletes it.
    m.handleDeviceShutdown(0x0101);
    EXPECT_EQ(m.fileCount(), 1);
    m.handleFileReceivedConfirmation(0x0202, a + 1);   // not its file: nothing
    EXPECT_EQ(m.fileCount(), 1);
    // A confirmation from the last device deletes the file. One with address 0, as in the test of
    // the ids, only marks it done and leaves it in the list.
    m.handleFileReceivedConfirmation(0x0202, a);
    EXPECT_EQ(m.fileCount(), 0);
}

TEST(EnhancedMessageManager, ProgressAndTheNextChunk)
{
    EnhancedMessageManager m;
    quint32 id = 0;
    ASSERT_TRUE(m.addFileForDevice(0x0101, id, QByteArray(64 * 10, 'd'), 10));
    // The file id goes in and out: a nonzero value asks for that file, 0 for whichever is next. A
    // copy is used so that id stays as it was for the checks.
    quint32 ask = id;
    quint16 index = 0, count = 0;
    QByteArray chunk;
    ASSERT_TRUE(m.handleNextPacketRequest(ask, index, count, chunk));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(count, 64);
    // Position 60: bits 0-3 are chunks 60-63, bits 4-7 chunks 0-3; byte 1 chunks 4-11.
    m.handleProgressMessage(0x0101, 60, bytes({0xFF, 0xFF}));
    // value() returns a copy, which the reference only keeps alive. p therefore does not follow
    // later messages, and the cleared bit further down is read from the file again.
    const QBitArray& p = m.file(id)->progress.value(0x0101);
    for (int n : {60, 61, 62, 63, 0, 1, 2, 3, 4, 11})
        EXPECT_TRUE(p.testBit(n)) << n;
    EXPECT_FALSE(p.testBit(12));
    ASSERT_TRUE(m.handleNextPacketRequest(ask, index, count, chunk));
    // Chunk 0 was served last, but 1 to 11 are already marked as received, so the request skips to
    // 12.
    EXPECT_EQ(index, 12) << "the next chunk the device lacks";
    m.handleProgressMessage(0x0101, 60, bytes({0x00}));
    // The zero byte at position 60 covers chunks 60 to 63 and 0 to 3. A progress message states
    // what the device has now; it does not just add to what was known.
    EXPECT_FALSE(m.file(id)->progress.value(0x0101).testBit(0)) << "a 0 bit clears";
    EXPECT_FALSE(m.handleNextPacketRequest(ask = id + 7, index, count, chunk));

    // A file of 50 chunks: positions past its end are ignored.
    quint32 small = 0;
    // One byte per chunk gives 50 chunks. The eight bits at position 48 stand for 48 to 55; those
    // from 50 on are dropped and do not wrap round to chunk 0.
    ASSERT_TRUE(m.addFileForDevice(0x0202, small, QByteArray(50, 's'), 1));
    m.handleProgressMessage(0x0202, 48, bytes({0xFF}));
    const QBitArray& q = m.file(small)->progress.value(0x0202);
    EXPECT_TRUE(q.testBit(48));
    EXPECT_TRUE(q.testBit(49));
    EXPECT_FALSE(q.testBit(0));
    m.handleProgressMessage(0x0999, 0, bytes({0xFF}));   // no file: nothing
}

TEST(EnhancedMessageManager, RotationOverTheFiles)
{
    EnhancedMessageManager m;
    quint32 a = 0, b = 0;
    ASSERT_TRUE(m.addGenericMessageToSend(0x0101, "first", a));
    ASSERT_TRUE(m.addGenericMessageToSend(0x0202, "second", b));
    // Each pass starts with id 0, which asks for whichever file is next, and gets the id of the
    // file served. The two files take turns although neither is finished.
    QList<quint32> served;
    for (int i = 0; i < 4; ++i) {
        quint32 id = 0;
        quint16 index, count;
        QByteArray chunk;
        ASSERT_TRUE(m.handleNextPacketRequest(id, index, count, chunk));
        served << id;
    }
    EXPECT_EQ(served, QList<quint32>({a, b, a, b}));
    m.handleFileReceivedConfirmation(0, a);
    quint32 id = 0;
    quint16 index, count;
    QByteArray chunk;
    // a is confirmed with address 0 and so is done, which leaves b as the only file to serve. Once
    // b is done too the request returns false.
    ASSERT_TRUE(m.handleNextPacketRequest(id, index, count, chunk));
    EXPECT_EQ(id, b) << "a done file is skipped";
    m.handleFileReceivedConfirmation(0, b);
    id = 0;
    EXPECT_FALSE(m.handleNextPacketRequest(id, index, count, chunk));
}

TEST(EnhancedMessageManager, Manifest)
{
    EnhancedMessageManager m;
    EXPECT_EQ(m.manifest(), EnhancedMessageManager::emptyManifest());
    EXPECT_EQ(xmllint(m.manifest().mid(1)), QString());
    const quint32 before = m.manifestFileId();
    ApplicationFileInfo image;
    image.id = QUuid("{0b5e6a9c-1111-4222-8333-944455556666}");
    image.fileType = 3;
    image.data = QByteArray(10, 'i');
    // The copy differs in id, type and data. Type 9 has no name in the manifest and is written as
    // an empty type attribute, but the file is still listed.
    ApplicationFileInfo other = image;
    other.id = QUuid("{0b5e6a9c-1111-4222-8333-944455556667}");
    other.fileType = 9;
    other.data = "x";
    m.setApplicationFileList({image, other});
    const QByteArray manifest = m.manifest();
    EXPECT_EQ(manifest.at(0), 1);
    EXPECT_EQ(xmllint(manifest.mid(1)), QString());
    // A new list gives the manifest a new file id, and the listed files take the ids right after
    // it, in list order.
    EXPECT_NE(m.manifestFileId(), before);
    const quint32 fid = m.manifestFileId() + 1;
    // The size is one more than the data because the file type is sent as a byte in front of it:
    // 10 + 1 = 11 and 1 + 1 = 2.
    EXPECT_TRUE(manifest.contains(QString("<session type=\"M\"><files><file type=\"IM\" "
                                          "id=\"0b5e6a9c-1111-4222-8333-944455556666\" fid=\"%1\"><size>11</size>"
                                          "</file><file type=\"\" id=\"0b5e6a9c-1111-4222-8333-944455556667\" "
                                          "fid=\"%2\"><size>2</size></file></files></session>")
                                      .arg(fid)
                                      .arg(fid + 1)
                                      .toUtf8()))
        << manifest.constData();

    // A device asks for the manifest and for one file.
    quint32 id = 0;
    QByteArray sent;
    ASSERT_TRUE(m.handleManifestRequest(0x0101, id, sent));
    EXPECT_EQ(id, m.manifestFileId());
    EXPECT_EQ(sent, manifest);
    EXPECT_TRUE(m.handleFileRequest(0x0202, fid));
    ASSERT_NE(m.file(fid), nullptr);
    // The prefix is again the length less one, 11 - 1 = 10, followed by the type byte 3 and the
    // ten data bytes.
    EXPECT_EQ(m.file(fid)->chunks.value(0), bytes({0, 0, 10, 3}) + QByteArray(10, 'i'));
    EXPECT_FALSE(m.handleFileRequest(0x0202, fid + 5));
    m.setApplicationFileList({});
    // An empty list may be written as an empty pair of tags or as one closed tag, which mean the
    // same in XML.
    EXPECT_TRUE(m.manifest().contains("<files></files>") || m.manifest().contains("<files/>"));
}

// ---- response manager -------------------------------------------------------------

TEST(EnhancedResponseManager, ReassemblyInAnyOrderAndRepeats)
{
    EnhancedResponseManager r;
    QByteArray out;
    EXPECT_FALSE(r.addInitialPacket(0x0101, EnhancedResponseManager::FileLengthType_Packets, 3, "AAAAAAAA", out, 0));
    EXPECT_FALSE(r.addSubsequentPacket(0x0101, "CCCCCCCC", out, 2));
    // The repeat does not count as a third packet, but its data replaces the earlier copy: the
    // finished answer ends in small letters. Packet 1 then fills the gap, and the finished answer
    // is no longer held.
    EXPECT_FALSE(r.addSubsequentPacket(0x0101, "cccccccc", out, 2)) << "a repeat is not counted again";
    EXPECT_TRUE(r.addSubsequentPacket(0x0101, "BBBBBBBB", out, 1));
    EXPECT_EQ(out, QByteArray("AAAAAAAABBBBBBBBcccccccc"));
    EXPECT_FALSE(r.hasResponse(0x0101));

    // Bytes: 17 of them need 3 packets, taken in arrival order.
    out.clear();
    r.newResponse(0x0202, 5, EnhancedResponseManager::FileLengthType_Bytes, 17, 0);
    EXPECT_FALSE(r.addSubsequentPacket(0x0202, "01234567", out));
    EXPECT_FALSE(r.addSubsequentPacket(0x0202, "89abcdef", out));
    // The length in bytes also cuts the end: three packets bring 24 bytes, of which the first 17
    // are given out, so the dashes that pad the last packet are dropped.
    EXPECT_TRUE(r.addSubsequentPacket(0x0202, "g-------", out));
    EXPECT_EQ(out, QByteArray("0123456789abcdefg"));

    // Without a length the answer never completes; a gap is blank.
    out.clear();
    EXPECT_FALSE(r.addSubsequentPacket(0x0303, "zzzzzzzz", out, 2));
    EXPECT_TRUE(r.hasResponse(0x0303));
    r.reset();
    EXPECT_FALSE(r.hasResponse(0x0303));
    EXPECT_FALSE(r.addInitialPacket(0x0404, EnhancedResponseManager::FileLengthType_Bytes, 20, "12345678", out, 0));
    EXPECT_FALSE(r.addSubsequentPacket(0x0404, "ABCD", out, 2));
    // Eight blanks look just like the filler of a gap, yet this packet completes the answer, so
    // arrival must not be judged from the content. 8 + 8 + 4 bytes make the 20 announced.
    EXPECT_TRUE(r.addSubsequentPacket(0x0404, "        ", out, 1));
    EXPECT_EQ(out, QByteArray("12345678        ABCD"));
}

// ---- packet parsers ------------------------------------------------------------------

TEST(AsyncResponse, Packets)
{
    struct Case {
        QByteArray packet;
        bool valid;
        quint8 code;
        quint16 address;
        QByteArray data;
        // A packet sets at most one of these four, chosen by its code: 0x85 and 0x86 the index,
        // 0x87 the count, 0x88 the number and 0x93 the position. The rest read 0.
        int index, count, number, position;
    } cases[] = {
        {bytes({12, 0x84, 0x01, 0x85}) + "12345678", true, 0x84, 0x0185, "12345678", 0, 0, 0, 0},
        {bytes({3, 0x85, 7}), true, 0x85, 0, "", 7, 0, 0, 0},
        {bytes({3, 0x85}), false, 0x85, 0, "", 0, 0, 0, 0},
        {bytes({3, 0x86, 9, 0xEE}), true, 0x86, 0, "", 9, 0, 0, 0},
        {bytes({13, 0x87, 0xAB, 0xCD, 3}) + "abcdefgh", true, 0x87, 0xABCD, "abcdefgh", 0, 3, 0, 0},
        {bytes({13, 0x88, 0, 2, 1}) + "abcdefgh", true, 0x88, 2, "abcdefgh", 0, 0, 1, 0},
        {bytes({13, 0x93, 0, 2, 0x12, 0x34}) + "1234567", true, 0x93, 2, "1234567", 0, 0, 0, 0x1234},
        {bytes({13, 0x89, 0, 2, 1}) + "abcdefgh", false, 0x89, 0, "", 0, 0, 0, 0},
        {bytes({12, 0x87, 0, 2, 1}) + "abcdefg", false, 0x87, 0, "", 0, 0, 0, 0},
        {bytes({13}), false, 0, 0, "", 0, 0, 0, 0},
        {QByteArray(), false, 0, 0, "", 0, 0, 0, 0},
    };
    // The first byte is the packet length with itself included, and it must be the one that goes
    // with the code: 0x87 with 12 is refused. A byte behind the counted length of 0x86 does no
    // harm. A refused packet still gives its code if it has one, but the address, data and numbers
    // stay empty or 0.
    for (const Case& c : cases) {
        const AsyncResponse r(c.packet);
        SCOPED_TRACE(c.packet.toHex().constData());
        EXPECT_EQ(r.isValid(), c.valid);
        EXPECT_EQ(AsyncResponse::isValidPacket(c.packet), c.valid);
        EXPECT_EQ(r.responseCode(), c.code);
        EXPECT_EQ(r.getAddress(), c.address);
        EXPECT_EQ(r.getData(), c.data);
        EXPECT_EQ(r.getIndexPointer(), c.index);
        EXPECT_EQ(r.getNumberOfPackets(), c.count);
        EXPECT_EQ(r.getPacketNumber(), c.number);
        EXPECT_EQ(r.getFilePosition(), c.position);
    }
}

TEST(GenericAsyncResponse, Packets)
{
    // After the address come the file id and the length, each of three bytes with the high byte
    // first: 0, 0, 5 and 0, 0, 17.
    const QByteArray start = bytes({13, 0x96, 0x01, 0x02, 0, 0, 5, 0, 0, 17, 0, 0, 0});
    const GenericAsyncResponse r(start);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.getAddress(), 0x0102);
    EXPECT_EQ(r.getFileId(), 5u);
    EXPECT_EQ(r.getFileLength(), 17u);
    const GenericAsyncResponse answer(bytes({13, 0x92, 0, 9, 4}) + "12345678");
    ASSERT_TRUE(answer.isValid());
    EXPECT_EQ(answer.getPacketNumber(), 4);
    EXPECT_EQ(answer.getData(), QByteArray("12345678"));
    // Code 0x94 has no packet number, so the data starts right after the address and has 9 bytes,
    // where 0x92 has 8.
    const GenericAsyncResponse request(bytes({13, 0x94, 0, 9}) + "123456789");
    EXPECT_EQ(request.getData(), QByteArray("123456789"));
    const GenericAsyncResponse progress(bytes({13, 0x93, 0, 9, 0x12, 0x34}) + "1234567");
    EXPECT_EQ(progress.getFilePosition(), 0x1234);
    EXPECT_TRUE(GenericAsyncResponse(bytes({2, 0x95})).isValid());
    // Refused are a length byte that does not go with the code, the codes 0x91 and 0x97, a 14-byte
    // packet whose first byte says 13, and a packet that ends before its code.
    for (const QByteArray& bad : {bytes({3, 0x95, 0}), bytes({12, 0x94}) + zeros(10), bytes({13, 0x91}) + zeros(11),
                                  bytes({13, 0x97}) + zeros(11), bytes({13, 0x92}) + zeros(12), bytes({2})})
        EXPECT_FALSE(GenericAsyncResponse(bad).isValid()) << bad.toHex().constData();
}
