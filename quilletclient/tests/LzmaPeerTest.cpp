#include "Lzma.h"
#include "QuilletTestSupport.h"

#include <gtest/gtest.h>

using QuilletTest::run;

namespace {

QByteArray frameOf(const QString& text)
{
    QString base64;
    EXPECT_TRUE(Lzma::compress64(text, &base64));
    return QByteArray::fromBase64(base64.toLatin1());
}

const QString kTexts[] = {
    QString(),
    QStringLiteral("o"),
    QString::fromUtf8("Grüße, naïve café — 日本語 ✓ 😀"),
    QString(5000, QLatin1Char('x')) + QStringLiteral("tail"),
};

} // namespace

TEST(LzmaPeer, LzmaJsReadsOurFramesAndWeReadItsFrames)
{
    for (const QString& text : kTexts) {
        SCOPED_TRACE(text.left(40).toStdString());
        int code = -1;
        const QByteArray decoded = run(QStringLiteral("node"),
                                       {QuilletTest::peersDir() + QStringLiteral("/lzma_peer.js"), "decode"},
                                       frameOf(text).toBase64(), &code);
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

