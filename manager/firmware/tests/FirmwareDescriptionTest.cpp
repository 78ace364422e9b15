// The firmware description parser over small documents, and the corpus
// cross-checked with xmlstarlet.
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "xmlFirmwareParser.h"

namespace {

// Runs the firmware description parser over small XML documents written to a temporary directory,
// and checks the downloads, flags, steps and localized texts it keeps. Fixture tests pass their
// XML to parse(), which writes a file and returns a parser built from its path. They then query
// that parser by device name and an index that counts one device's downloads from 0. The last test
// works without the fixture and compares the parser's records with what xmlstarlet prints for a
// corpus document.
class FirmwareDescription : public ::testing::Test {
protected:
    xmlFirmwareParser parse(const QByteArray& xml)
    {
        // The counter gives each document of a test its own file: description1.xml, then
        // description2.xml.
        const QString path = dir.filePath(QStringLiteral("description%1.xml").arg(++n));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        // Closing flushes the buffered bytes, so the parser finds the whole document at the path.
        f.close();
        return xmlFirmwareParser(path);
    }
    QTemporaryDir dir;
    int n = 0;
};

// Device names match exactly, case and blanks included: A has three downloads, a has one and " A"
// none. The download without a device still counts in the total of five.
TEST_F(FirmwareDescription, AttributesChildElementsAndFlags)
{
    xmlFirmwareParser p = parse(
        "<fw>"
        "<download device='A' version='1.2.3' recommended='FALSE'><version>1.2.4</version></download>"
        "<download device='A' version='2.0.0' recommended='yes' requires='5.12.0'/>"
        "<download device='A' version='3.0.0' recommended=''/>"
        "<download device='a' version='9.9.9'/>"
        "<download version='0.0.1'/>"
        "</fw>");
    EXPECT_EQ(p.count(), 5);
    EXPECT_EQ(p.hasDownload(QStringLiteral("A")), 3);
    EXPECT_EQ(p.hasDownload(QStringLiteral("a")), 1);
    bool recommended = true;
    // The child element version replaces the attribute of the same name, so 1.2.3 becomes 1.2.4.
    EXPECT_EQ(p.getVersion(QStringLiteral("A"), 0, recommended), QStringLiteral("1.2.4"));
    EXPECT_FALSE(recommended);
    EXPECT_EQ(p.getVersion(QStringLiteral("A"), 1, recommended), QStringLiteral("2.0.0"));
    EXPECT_TRUE(recommended);
    EXPECT_EQ(p.getVersion(QStringLiteral("A"), 2, recommended), QStringLiteral("3.0.0"));
    EXPECT_FALSE(recommended);
    EXPECT_EQ(p.getVersion(QStringLiteral("a"), 0, recommended), QStringLiteral("9.9.9"));
    EXPECT_FALSE(recommended);   // absent
    EXPECT_EQ(p.getRequiredVersion(QStringLiteral("A"), 1), QStringLiteral("5.12.0"));
    EXPECT_EQ(p.getRequiredVersion(QStringLiteral("A"), 0), QString());
    // Index 3 is one past A's last download: the lookup gives null and the version getter an empty
    // string.
    EXPECT_EQ(p.getDownloadData(QStringLiteral("A"), 3), nullptr);
    EXPECT_EQ(p.getVersion(QStringLiteral("A"), 3), QString());
    EXPECT_EQ(p.getDownloadData(QStringLiteral(" A"), 0), nullptr);
}

// The lists get the smaller of the steps attribute and the step elements present. An absent
// attribute counts as 1, so the device one yields a.bin alone; zz counts as 0 and yields nothing;
// 3 against two elements yields two.
TEST_F(FirmwareDescription, StepsAndTheirCount)
{
    xmlFirmwareParser p = parse(
        "<fw>"
        "<download device='one'><step><file>a.bin</file><md5>\n  0123\n</md5></step>"
        "<step><file>b.bin</file><md5>4567</md5><description language='en' text='x'/></step></download>"
        "<download device='two' steps='3'><step><file>c.bin</file><md5>89</md5></step>"
        "<step file='d.bin' md5='ab'/></download>"
        "<download device='none' steps='zz'><step><file>e.bin</file></step></download>"
        "<download device='huge' steps='2000000000'><step><file>f.bin</file></step></download>"
        "<download device='inside'><step><other>t</other><file>g.bin</file></step></download>"
        "</fw>");
    QStringList files, digests;
    p.getDownloadData(QStringLiteral("one"), 0, files, digests);
    EXPECT_EQ(files, QStringList{QStringLiteral("a.bin")});   // no steps attribute: one step
    EXPECT_EQ(digests, QStringList{QStringLiteral("\n  0123\n")});
    p.getDownloadData(QStringLiteral("two"), 0, files, digests);
    // A step without child elements still takes a place in both lists, so files and digests stay
    // aligned by index.
    EXPECT_EQ(files, (QStringList{QStringLiteral("c.bin"), QString()}));   // attributes are not read
    EXPECT_EQ(digests, (QStringList{QStringLiteral("89"), QString()}));
    p.getDownloadData(QStringLiteral("none"), 0, files, digests);
    EXPECT_TRUE(files.isEmpty());
    p.getDownloadData(QStringLiteral("huge"), 0, files, digests);
    EXPECT_EQ(files, QStringList{QStringLiteral("f.bin")});
    EXPECT_EQ(p.getDownloadData(QStringLiteral("huge"), 0)->steps.size(), 1);
    // The claimed count is stored as read, next to a list of one step, so it must not be used to
    // bound a loop over steps.
    EXPECT_EQ(p.getDownloadData(QStringLiteral("huge"), 0)->stepCount, 2000000000);
    p.getDownloadData(QStringLiteral("inside"), 0, files, digests);
    EXPECT_EQ(files, QStringList{QStringLiteral("g.bin")});
    // files still holds g.bin from the query before, so this also shows that an unknown device
    // resets the lists.
    p.getDownloadData(QStringLiteral("missing"), 0, files, digests);
    EXPECT_TRUE(files.isEmpty() && digests.isEmpty());
}

TEST_F(FirmwareDescription, DescriptionsByLocale)
{
    // setDefault() changes the locale of the whole process, so the old default is put back for the
    // tests that follow.
    const QLocale saved;
    xmlFirmwareParser p = parse(
        "<fw>"
        "<download device='S'><description language='default' text='Default'/>"
        "<description language='fr'> Fran\xc3\xa7" "ais </description></download>"
        "<download device='S'><description language='default' text='D2'/><description language='en' text='E'/></download>"
        "<download device='S'><description language='en' text='E'/></download>"
        "<download device='T'><description language='default' text='attr'>content</description></download>"
        "</fw>");
    QLocale::setDefault(QLocale(QStringLiteral("fr_CA")));
    EXPECT_EQ(p.getDescription(QStringLiteral("S"), 0), QString::fromUtf8(" Fran\xc3\xa7" "ais "));
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Without a German text the default entry is used. The third download has no default either
    // and gives an empty string, not its English text.
    EXPECT_EQ(p.getDescription(QStringLiteral("S"), 1), QStringLiteral("D2"));
    EXPECT_EQ(p.getDescription(QStringLiteral("S"), 2), QString());
    EXPECT_EQ(p.getDescription(QStringLiteral("T"), 0), QStringLiteral("attr"));
    EXPECT_EQ(p.getDownloadData(QStringLiteral("T"), 0)->attributes.value(QStringLiteral("description")).toString(),
              QStringLiteral("content"));
    QLocale::setDefault(saved);
}

// A download is kept once its end is reached: the text breaks off inside B, so only A remains.
TEST_F(FirmwareDescription, BrokenDocumentsKeepWhatWasFinished)
{
    xmlFirmwareParser cut = parse("<fw><download device='A' version='1'/><download device='B'><step>");
    EXPECT_EQ(cut.count(), 1);
    xmlFirmwareParser missing(dir.filePath(QStringLiteral("absent.xml")));
    EXPECT_EQ(missing.count(), 0);
    // The length is given because the first byte is zero and would end a plain C string at once.
    xmlFirmwareParser garbage = parse(QByteArray("\x00\xff<<>>", 6));
    EXPECT_EQ(garbage.count(), 0);
}

TEST(FirmwareDescriptionCorpus, CountsAndVersionsAgreeWithXmlstarlet)
{
    const QString file = QStringLiteral(NUVRA_SOURCE_DIR "/manager/firmware/fuzz/corpus/description/two_sections.xml");
    QProcess xml;
    xml.start(QStringLiteral("xmlstarlet"),
              {QStringLiteral("sel"), QStringLiteral("-t"), QStringLiteral("-m"), QStringLiteral("//download"),
               QStringLiteral("-v"), QStringLiteral("concat(@device,' ',@version,' ',count(step))"),
               QStringLiteral("-n"), file});
    if (!xml.waitForFinished(10000) || xml.exitCode() != 0)
        GTEST_SKIP() << "xmlstarlet not available";
    // Each match ends with a newline, so the empty piece behind the last one is dropped before
    // comparing.
    const QStringList expected =
        QString::fromUtf8(xml.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    xmlFirmwareParser parser(file);
    QStringList seen;
    // Uses the steps actually parsed, not stepCount, because the XPath expression counts elements
    // too.
    for (const Download& d : parser.downloads)
        seen << QStringLiteral("%1 %2 %3")
                    .arg(d.attributes.value(QStringLiteral("device")).toString(),
                         d.attributes.value(QStringLiteral("version")).toString())
                    .arg(d.steps.size());
    EXPECT_EQ(seen, expected);
}

} // namespace
