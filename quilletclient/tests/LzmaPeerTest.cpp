/*
 * Checks that our LZMA code and a JavaScript peer run under node can read each other's frames.
 * Each sample text goes both ways, first from our encoder to the peer, then from the peer to
 * Lzma::decompress64. Base64 carries the bytes through the pipes.
 */
#include "Lzma.h"
#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

using QuilletTest::run;

using QuilletTest::lzmaFrameOf;
using QuilletTest::lzmaSampleTexts;

TEST(LzmaPeer, LzmaJsReadsOurFramesAndWeReadItsFrames)
{
    for (const QString& text : lzmaSampleTexts()) {
        SCOPED_TRACE(text.left(40).toStdString());
        // Starts at -1, so the first check for 0 passes only if run() has stored an exit code.
        int code = -1;
        const QByteArray decoded = run(QStringLiteral("node"),
                                       {QuilletTest::peersDir() + QStringLiteral("/lzma_peer.js"), "decode"},
                                       lzmaFrameOf(text).toBase64(), &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(QByteArray::fromBase64(decoded.trimmed()), text.toUtf8());

        const QByteArray encoded = run(QStringLiteral("node"),
                                       {QuilletTest::peersDir() + QStringLiteral("/lzma_peer.js"), "encode"},
                                       text.toUtf8().toBase64(), &code);
        ASSERT_EQ(code, 0);
        QString back;
        ASSERT_TRUE(Lzma::decompress64(QString::fromLatin1(encoded.trimmed()), &back));
        EXPECT_EQ(back, text.isNull() ? QStringLiteral("") : text);
    }
}

