/*
 * Pins down the LZMA frames the client writes and accepts: a 13-byte header of five property bytes
 * and an eight-byte length, low byte first, followed by the compressed stream. Most tests take a
 * frame from lzmaFrameOf, pass it on whole, cut or with altered header bytes, and decode it
 * through the overloads of Lzma. An accepted frame must give its text back; a refused one must
 * answer false and leave the output as it was. The xz program serves as a second reader and
 * writer.
 */
#include "Lzma.h"
#include "QuilletTestSupport.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using QuilletTest::run;

using QuilletTest::lzmaFrameOf;
using QuilletTest::lzmaSampleTexts;

TEST(Lzma, FrameHeaderAndRoundTripInEveryForm)
{
    for (const QString& text : lzmaSampleTexts()) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QByteArray frame = lzmaFrameOf(text);
        const QByteArray utf8 = text.toUtf8();
        // 13 header bytes and at least one of stream, so the fixed offsets read below lie inside
        // the frame.
        ASSERT_GE(frame.size(), 14);
        EXPECT_EQ(frame.left(5), QByteArray::fromHex("5d00400000"));
        EXPECT_EQ(frame.mid(9, 4), QByteArray(4, '\0'));
        quint32 length = 0;
        // Low byte first: a text of 300 bytes is stored as 2c 01 00 00 and read back as 44 + (1 <<
        // 8) = 300.
        for (int i = 0; i < 4; ++i)
            length |= quint32(quint8(frame.at(5 + i))) << (8 * i);
        EXPECT_EQ(length, quint32(utf8.size()));

        QString back;
        ASSERT_TRUE(Lzma::decompress64(QString::fromLatin1(frame.toBase64()), &back));
        EXPECT_EQ(back, text.isNull() ? QStringLiteral("") : text);

        QString byteList;
        ASSERT_TRUE(Lzma::compress(text, &byteList));
        // The five property bytes again, now in decimal: 0x5d is 93 and 0x40 is 64.
        EXPECT_TRUE(byteList.startsWith(QStringLiteral("[93,0,64,0,0,")));
        QString fromList;
        ASSERT_TRUE(Lzma::decompress(byteList, &fromList));
        EXPECT_EQ(fromList, back);
        // Spaces after the commas do not change the numbers.
        QString spaced = byteList;
        spaced.replace(QLatin1Char(','), QStringLiteral(", "));
        QString fromSpaced;
        ASSERT_TRUE(Lzma::decompress(spaced, &fromSpaced));
        EXPECT_EQ(fromSpaced, back);

        QList<QVariant> values;
        // char may be signed, so each byte passes through quint8: 0x93 becomes 147 and not -109.
        for (char c : frame)
            values.append(int(quint8(c)));
        QString fromValues;
        ASSERT_TRUE(Lzma::decompress(values, &fromValues));
        EXPECT_EQ(fromValues, back);
    }
}

TEST(Lzma, EmptyTextIsHeaderPlusEndMarker)
{
    unsigned char* frame = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(Lzma::compress(reinterpret_cast<const unsigned char*>(""), 0, &frame, &length));
    EXPECT_GT(length, 13ul);
    EXPECT_LE(length, 13ul + 12);
    unsigned char* bytes = nullptr;
    // Starts at 99, so the 0 below shows that decompress has written the length.
    unsigned long decoded = 99;
    ASSERT_TRUE(Lzma::decompress(frame, length, &bytes, &decoded));
    EXPECT_EQ(decoded, 0ul);
    // Read although the length is 0: the buffer must hold at least one byte, and that byte is
    // zero.
    EXPECT_EQ(bytes[0], 0);
    // Both buffers were allocated by Lzma and go back through its own SzFree, not through delete
    // or free.
    Lzma::SzFree(nullptr, bytes);
    Lzma::SzFree(nullptr, frame);
}

TEST(Lzma, LengthIsReadAsAllEightBytes)
{
    // Plain ASCII, so text.size() equals the number of UTF-8 bytes in the header, 11.
    const QString text = QStringLiteral("upper bytes");
    const QByteArray good = lzmaFrameOf(text);
    const QByteArray low = good.mid(5, 4);
    struct Case {
        QByteArray length;   // bytes 5 to 12
        bool ok;
    };
    const Case cases[] = {
        {low + QByteArray(4, '\0'), true},
        // 2^32 and more is never taken modulo 2^32.
        {low + QByteArray::fromHex("01000000"), false},
        {low + QByteArray::fromHex("00000080"), false},
        {low + QByteArray::fromHex("01020304"), false},
        {QByteArray(4, '\0') + QByteArray::fromHex("01000000"), false},
        {low + QByteArray::fromHex("ffffffff"), false},
        // The "unknown" marker.
        {QByteArray(8, '\xff'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.toHex().toStdString());
        QByteArray frame = good;
        frame.replace(5, 8, c.length);
        QString out = QStringLiteral("untouched");
        EXPECT_EQ(Lzma::decompress64(QString::fromLatin1(frame.toBase64()), &out), c.ok);
        EXPECT_EQ(out, c.ok ? text : QStringLiteral("untouched"));
        unsigned long announced = 0;
        // announcedLength sees only the frame as it is, yet must reach the same verdict as the
        // full decoding.
        EXPECT_EQ(Lzma::announcedLength(reinterpret_cast<const unsigned char*>(frame.constData()),
                                        static_cast<unsigned long>(frame.size()), &announced),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(announced, static_cast<unsigned long>(text.size()));
        }
    }
}

TEST(Lzma, BadFramesFailAndLeaveTheOutputAlone)
{
    const QByteArray good = lzmaFrameOf(QStringLiteral("some collaboration data, some collaboration data"));
    QByteArray longer = good;
    // The text has 48 bytes, so this byte goes from 48 to 49 and below to 47, with no carry into
    // byte 6.
    longer[5] = char(quint8(longer.at(5)) + 1);   // length beyond the end marker
    QByteArray shorter = good;
    shorter[5] = char(quint8(shorter.at(5)) - 1);   // output limit before the end marker
    QByteArray huge = good;
    huge.replace(5, 4, QByteArray::fromHex("ffffff7f"));   // 2 GiB announced by a tiny frame
    QByteArray bomb = good;
    // Low byte first, 00 00 00 01 is 0x01000000, which is 16777216.
    bomb.replace(5, 4, QByteArray::fromHex("00000001"));   // 16 MiB from 40 stream bytes
    QByteArray badProps = good;
    badProps[0] = char(0xff);
    const QByteArray cases[] = {
        QByteArray(),
        good.left(13),
        good.left(good.size() - 3),
        longer,
        shorter,
        huge,
        bomb,
        badProps,
        QByteArray(40, '\xff'),
    };
    for (const QByteArray& frame : cases) {
        SCOPED_TRACE(frame.toHex().left(60).toStdString());
        QString text = QStringLiteral("untouched");
        EXPECT_FALSE(Lzma::decompress64(QString::fromLatin1(frame.toBase64()), &text));
        EXPECT_EQ(text, QStringLiteral("untouched"));
        // A marker that is never dereferenced. A failing call that stored anything, even nullptr,
        // would show in the comparison below.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(0x1);
        EXPECT_FALSE(Lzma::decompress(reinterpret_cast<const unsigned char*>(frame.constData()),
                                      static_cast<unsigned long>(frame.size()), &bytes));
        EXPECT_EQ(bytes, reinterpret_cast<unsigned char*>(0x1));
    }
    QString text = QStringLiteral("untouched");
    // A header that announces one byte with no stream after it, then a list too short to be a
    // header.
    EXPECT_FALSE(Lzma::decompress(QStringLiteral("[93,0,64,0,0,1,0,0,0,0,0,0,0]"), &text));
    EXPECT_FALSE(Lzma::decompress(QList<QVariant>{93, 0, 64}, &text));
    EXPECT_EQ(text, QStringLiteral("untouched"));
}

TEST(Lzma, XzReadsOurFramesAndWeReadXzStreams)
{
    for (const QString& text : lzmaSampleTexts()) {
        SCOPED_TRACE(text.left(40).toStdString());
        int code = -1;
        const QByteArray decoded =
            run(QStringLiteral("xz"), {"--decompress", "--format=lzma", "--stdout"}, lzmaFrameOf(text), &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(decoded, text.toUtf8());

        // xz writes an unknown length; the frame carries the real one.
        QByteArray frame =
            run(QStringLiteral("xz"), {"--compress", "--format=lzma", "--stdout", "-6"}, text.toUtf8(), &code);
        ASSERT_EQ(code, 0);
        ASSERT_GE(frame.size(), 13);
        const quint32 length = quint32(text.toUtf8().size());
        // Fills bytes 5 to 12. The upper four must be zero, because a length of eight ff bytes is
        // refused by the decoder.
        for (int i = 0; i < 8; ++i)
            frame[5 + i] = i < 4 ? char((length >> (8 * i)) & 0xff) : '\0';
        QString back;
        ASSERT_TRUE(Lzma::decompress64(QString::fromLatin1(frame.toBase64()), &back));
        EXPECT_EQ(back, text.isNull() ? QStringLiteral("") : text);
    }
}
