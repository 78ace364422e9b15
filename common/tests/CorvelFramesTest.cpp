// The optical board's frames and its stream decoder, as pure functions over bytes.
#include "CorvelFrames.h"
#include "CorvelTarStream.h"
#include "TarArchive.h"
#include "TestPeers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without casts; each is cut to
// its low 8 bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray a;
    for (int v : values)
        a.append(char(v));
    return a;
}

TEST(CorvelFrames, CommandFrameCarriesLengthKindSequenceAndText)
{
    // The header is little-endian: 13 is the 7 characters plus 6 further header bytes, and 7 at
    // offset 6 is the text length alone. Only the low byte of the sequence number is sent, so
    // 0x1203 appears as 0x03.
    const QByteArray f = corvel::commandFrame("ls /tmp", 0x1203);
    ASSERT_EQ(f.size(), 502);
    EXPECT_EQ(f.left(15), bytes({13, 0, 0, 0x03, 0x20, 0, 7, 0, 'l', 's', ' ', '/', 't', 'm', 'p'}));
    EXPECT_EQ(f.mid(15), QByteArray(502 - 15, '\0'));
}

TEST(CorvelFrames, TheLongestTextEndsWithTheReportAndALongerOneIsRefused)
{
    // 501 bytes follow the report ID: an 8-byte header and at most 493 of text.
    const QByteArray fits(493, 'a');
    const QByteArray f = corvel::commandFrame(fits, 1);
    ASSERT_EQ(f.size(), 502);
    EXPECT_EQ(f.mid(8, 493), fits);
    // 499 is 493 + 6 and needs both length bytes: 0xF3 + 1 * 256. A frame that wrote only the low
    // byte would still pass the short-text test.
    EXPECT_EQ(uint8_t(f[0]) | uint8_t(f[1]) << 8, 499);
    EXPECT_EQ(uint8_t(f[6]) | uint8_t(f[7]) << 8, 493);
    // Refusal is an empty array, not a cut text, so callers must check isEmpty() before writing.
    EXPECT_TRUE(corvel::commandFrame(QByteArray(494, 'a'), 1).isEmpty());
    EXPECT_TRUE(corvel::commandFrame(QByteArray(4000, 'a'), 1).isEmpty());
}

TEST(CorvelFrames, StopLaserAndCalibrationFrames)
{
    // The third byte is 1 where a command has 0. The sequence number is again cut to its low byte,
    // 0x107 giving 7.
    EXPECT_EQ(corvel::stopFrame(0x107).left(5), bytes({2, 0, 1, 7, 0}));
    EXPECT_EQ(corvel::stopFrame(3).size(), 502);
    EXPECT_EQ(corvel::laserFeature(true), bytes({5, ':', 'V', 'L', 1, 13, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(corvel::laserFeature(false), bytes({5, ':', 'V', 'L', 0, 13, 0, 0, 0, 0, 0, 0, 0, 0}));

    const QByteArray start = corvel::calibrationFrame(CALIBRATION_START, 0x09, 50);
    ASSERT_EQ(start.size(), 64);
    // The length 0x13 counts the 19 bytes after the two-byte length field, which makes the 21
    // bytes compared here.
    EXPECT_EQ(start.left(21), bytes({0x13, 0, 1, 9, 50, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF,
                                     0x7F, 0, 0}));
    // Of the arguments only 0xFF shows up in these first bytes; the length 2 covers just the kind
    // 7 and that value.
    EXPECT_EQ(corvel::calibrationFrame(CALIBRATION_STEP_SHOWN, 6, 100, 0xFF).left(5), bytes({2, 0, 7, 0xFF, 0}));
    EXPECT_EQ(corvel::calibrationFrame(CALIBRATION_STOP).left(4), bytes({1, 0, 2, 0}));
    EXPECT_EQ(corvel::calibrationFrame(CALIBRATION_KEEP_ALIVE).left(4), bytes({1, 0, 3, 0}));
    EXPECT_EQ(corvel::cameraVisibleStartFrame(), bytes({0x13, 0, 1, 0x3F}) + QByteArray(60, '\0'));
}

TEST(CorvelFrames, LittleEndianHasAMinimumAndGrowsWithTheValue)
{
    // The minimum is a floor, not a limit: 499 fits its two bytes, while 0x123456 grows to three
    // although two were asked for. The caller's buffer must therefore have room for the whole
    // value. A negative value comes out as zeros of the minimum length.
    struct Case {
        long value;
        int minimum;
        QByteArray expected;
    } cases[] = {
        {0, 2, bytes({0, 0})},
        {499, 2, bytes({0xF3, 0x01})},
        {0x123456, 2, bytes({0x56, 0x34, 0x12})},
        {5, 1, bytes({5})},
        {-4, 2, bytes({0, 0})},
    };
    for (const Case& c : cases) {
        char buffer[16] = {};
        const int n = corvel::toLittleEndianCharArray(c.value, buffer, c.minimum);
        EXPECT_EQ(QByteArray(buffer, n), c.expected) << c.value;
    }
}

// ---- The stream decoder --------------------------------------------------------------

std::vector<CorvelTarStream::File> feedChunks(CorvelTarStream& stream, const QByteArray& data, int chunk)
{
    std::vector<CorvelTarStream::File> files;
    // mid() returns a shorter last piece when chunk does not divide the data. One feed can return
    // several files, so the results are gathered in order.
    for (int at = 0; at < data.size(); at += chunk)
        for (const auto& f : stream.feed(data.mid(at, chunk)))
            files.push_back(f);
    return files;
}

TEST(CorvelTarStream, ARealArchiveInChunksGivesEachFileWithItsTypeAndExactBytes)
{
    QByteArray image;
    // 4512 bytes, not a multiple of 512, so the archive pads the image to 4608 and the decoder has
    // to cut the padding off again.
    for (int k = 0; k < 752 * 2 * 3; ++k)
        image.append(char(k * 7));
    const QByteArray trace = "$timescale 1us $end\n#0\n1!\n#10\n0!\n";
    const QByteArray archive = tarArchive({{"cam/frame0.raw", image}, {"trace0.vcd", trace}, {"frame1.raw", {}}});
    ASSERT_FALSE(archive.isEmpty());
    ASSERT_EQ(archive.size() % 512, 0);
    // With 256 a header arrives in two halves, with 512 in one piece. Both divide the tar block,
    // so no chunk holds the end of one block and the start of the next.
    for (int chunk : {256, 512}) {
        SCOPED_TRACE(chunk);
        CorvelTarStream stream;
        auto files = feedChunks(stream, archive, chunk);
        // The empty file takes the next chunk as its data: give it one.
        for (const auto& f : stream.feed(QByteArray(chunk, 'x')))
            files.push_back(f);
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files[0].type, CorvelTarStream::FileType::RawImage);
        EXPECT_EQ(files[0].data, image);
        EXPECT_EQ(files[1].type, CorvelTarStream::FileType::Vcd);
        EXPECT_EQ(files[1].data, trace);
        EXPECT_EQ(files[2].type, CorvelTarStream::FileType::RawImage);
        // The extra chunk only triggers the emission. Its bytes are dropped because the header
        // gave a size of 0.
        EXPECT_TRUE(files[2].data.isEmpty());
        EXPECT_TRUE(stream.waitingForHeader());
    }
}

TEST(CorvelTarStream, AHeaderSplitOverReportsAndAThousandByteFile)
{
    const QByteArray data(1000, 'd');
    const QByteArray archive = tarArchive({{"a.vcd", data}});
    ASSERT_EQ(archive.size(), 512 + 1024);
    CorvelTarStream stream;
    // 100 + 300 + 112 bytes make up the 512-byte header; until the last of them arrives the
    // decoder keeps collecting and still reports that it waits for one.
    EXPECT_TRUE(stream.feed(archive.left(100)).isEmpty());
    EXPECT_TRUE(stream.feed(archive.mid(100, 300)).isEmpty());
    EXPECT_TRUE(stream.waitingForHeader());
    EXPECT_TRUE(stream.feed(archive.mid(400, 112)).isEmpty());
    EXPECT_FALSE(stream.waitingForHeader());
    // All 1000 data bytes are in after this call, but the file is held back until the 24 padding
    // bytes up to 1024 have been consumed too. Otherwise they would be taken for the start of the
    // next header.
    EXPECT_TRUE(stream.feed(archive.mid(512, 1000)).isEmpty()) << "not before the padded length";
    const auto files = stream.feed(archive.mid(1512, 24));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].data, data);
}

TEST(CorvelTarStream, HeadersOutOfSyncOverLargeOrUnreadableAreDropped)
{
    const QByteArray good = tarArchive({{"next.raw", "abc"}});
    QByteArray upper = tarArchive({{"FRAME.RAW", "abc"}});
    QByteArray big = good, unreadable = good;
    // A tar header keeps the file size at offset 124 as octal digits.
    big.replace(124, 11, "77777777777");            // 8 GiB
    unreadable.replace(124, 11, QByteArray(11, '\0'));
    QByteArray justAbove = good;
    // One byte over the limit, written in octal and zero-filled to the 11 digits of the field,
    // pins the exact boundary.
    justAbove.replace(124, 11, QByteArray::number(qlonglong(CorvelTarStream::kMaxFileSize + 1), 8).rightJustified(11, '0'));
    for (const QByteArray& bad : {upper, big, unreadable, justAbove}) {
        CorvelTarStream stream;
        // The upper-case name must meet a fresh stream: once a type is known, a header with an
        // unrecognised name inherits it and would be accepted.
        if (bad == upper) {
            EXPECT_TRUE(stream.feed(bad.left(512)).isEmpty());
        } else {
            // A type is known already: only the size can make the header fail.
            feedChunks(stream, tarArchive({{"first.vcd", "x"}}), 512);
            EXPECT_TRUE(stream.feed(bad.left(512)).isEmpty());
        }
        // Only the 512 header bytes are consumed by a drop, so the block that follows is read as a
        // header again.
        EXPECT_TRUE(stream.waitingForHeader()) << bad.mid(124, 11).toHex().constData();
        // The next good header is taken and its file emitted.
        const auto files = feedChunks(stream, good, 512);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].data, QByteArray("abc"));
    }
}

TEST(CorvelTarStream, AnUnknownNameKeepsTheLastTypeAndResetKeepsTheType)
{
    CorvelTarStream stream;
    feedChunks(stream, tarArchive({{"t.vcd", "1"}}), 512);
    // An empty name has no ending to tell the type by, so the Vcd of the file before it stays in
    // force.
    auto files = feedChunks(stream, tarArchive({{"", "22"}}), 512);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].type, CorvelTarStream::FileType::Vcd);
    // The header alone sets the type and leaves the decoder waiting for 600 bytes of data; reset()
    // abandons that file but not the type.
    stream.feed(tarArchive({{"x.raw", QByteArray(600, 'r')}}).left(512));
    stream.reset();
    EXPECT_TRUE(stream.waitingForHeader());
    EXPECT_EQ(stream.fileType(), CorvelTarStream::FileType::RawImage);
}

} // namespace
