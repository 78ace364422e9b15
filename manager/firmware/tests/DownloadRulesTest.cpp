// The pure rules of the firmware download: section names, the hub
// prerequisite, the addresses fetched and the names files are saved under.
#include <gtest/gtest.h>

#include <cstring>

#include "FirmwareDownloadRules.h"

namespace {

// Only the version and its letter are set; the remaining inputs keep the defaults of the struct,
// so each table row spells out just what it depends on.
FirmwareSectionInputs record(unsigned int version, char letter = 'V')
{
    FirmwareSectionInputs in;
    in.versionNumber = version;
    in.versionLetter = letter;
    return in;
}

TEST(FirmwareSection, NamesByFlagsRecordAndHardware)
{
    // The product number decides between the variants: b000 and b001 lead to the plain section
    // names, b002 to those with MARVET. The twoTouchBoard flag, not the text, separates the last
    // two strings from the first two, since b002 occurs in both groups.
    const QString touch1 = QStringLiteral("len=<040> hid=<true> vid=<28e1> pid=<b000> xt=<10> hr=<B> bs=<77> mod=<M>");
    const QString touch2 = QStringLiteral("len=<040> hid=<true> vid=<28e1> pid=<b002> xt=<10> hr=<C> bs=<65> mod=<m>");
    const QString twoTouch1 = QStringLiteral("len=<040> hid=<true> vid=<28e1> pid=<b001> xt=<2>");
    const QString twoTouch2 = QStringLiteral("len=<040> hid=<true> vid=<28e1> pid=<b002> xt=<2>");
    struct Case {
        const char* name;
        FirmwareSectionInputs in;
        const char* section;
    };
    // The record is taken by value and changed through a reference, so each row gets its own
    // altered copy and nothing leaks into the next row.
    auto with = [](FirmwareSectionInputs in, auto change) {
        change(in);
        return in;
    };
    // The flags outrank the version: the first row has a recovery name, the Corvel flag and
    // version 391, and the recovery name wins. Without flags the version divided by 100 gives the
    // family, so 1402 with S becomes S14. In family 3 an odd version ends in .1 and an even one in
    // .0. Family 8 goes by the last two digits, and 856, 859 and 895 keep the bare "V8." because
    // no suffix fits. An empty name means that no section applies.
    const Case cases[] = {
        {"recovery first", with(record(391), [](auto& i) { i.recoverySection = QStringLiteral("SENNIC_X"); i.isCorvel = true; }), "SENNIC_X"},
        {"two touches, first type", with(record(0), [&](auto& i) { i.twoTouchBoard = true; i.deviceText = twoTouch1; }), "NUVRABOARD2T"},
        {"two touches, second type", with(record(0), [&](auto& i) { i.twoTouchBoard = true; i.deviceText = twoTouch2; }), "NUVRABOARD2T_MARVET"},
        {"touch panel", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch1; i.deviceDescription = QStringLiteral("NuvraPanel 65"); }), "NUVRAPANEL"},
        {"touch board", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch1; i.deviceDescription = QStringLiteral("NuvraBoard 77"); }), "NUVRABOARD"},
        {"touch, neither word", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch1; i.deviceDescription = QStringLiteral("nuvraboard"); }), ""},
        {"second panel, upper model", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch2; i.deviceDescription = QStringLiteral("NuvraPanel"); i.hardwareRevision = QStringLiteral("C"); i.model = QLatin1Char('K'); i.boardSize = 65; }), "NUVRAPANEL_MARVET_C_K_65"},
        {"second panel, lower model", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch2; i.deviceDescription = QStringLiteral("NuvraPanel"); i.hardwareRevision = QStringLiteral("C"); i.model = QLatin1Char('k'); i.boardSize = 65; }), "NUVRAPANEL_MARVET_C_65"},
        {"second board", with(record(0), [&](auto& i) { i.isQBTouch = true; i.deviceText = touch2; i.deviceDescription = QStringLiteral("NuvraBoard"); i.hardwareRevision = QStringLiteral("C"); i.boardSize = 87; }), "NUVRABOARD_MARVET_C_87"},
        {"sennic panel", with(record(0), [](auto& i) { i.isSennic = true; i.deviceText = QStringLiteral("vid=<d48> pid=<e>"); }), "SENNIC_PANEL"},
        {"sennic board 75", with(record(0), [](auto& i) { i.isSennic = true; i.deviceText = QStringLiteral("vid=<d48> pid=<f> bs=<75>"); }), "SENNIC_BOARD_75"},
        {"sennic second board", with(record(0), [](auto& i) { i.isSennic = true; i.deviceText = QStringLiteral("vid=<d48> pid=<10>"); }), "SENNIC_BOARD_MARVET"},
        {"sennic unlisted 65", with(record(0), [](auto& i) { i.isSennic = true; i.deviceText = QStringLiteral("vid=<d48> pid=<99> bs=<65>"); }), "_65"},
        {"corvel", with(record(0), [](auto& i) { i.isCorvel = true; }), "CORVEL"},
        {"family 3 odd", record(391), "V3.1"},
        {"family 3 even", record(304, 'T'), "T3.0"},
        {"family 4", record(402), ""},
        {"family 5", record(512), "V5"},
        {"family 14", record(1402, 'S'), "S14"},
        {"family 8 kernel", record(800), "V8.wx7kernel"},
        {"family 8 wx7", record(812), "V8.wx7"},
        {"family 8 k4r", record(835), "V8.k4r"},
        {"family 8 50", record(850), "V8.k6t"},
        {"family 8 52", record(852), "V8.k9v"},
        {"family 8 56", record(856), "V8."},
        {"family 8 59", record(859), "V8."},
        {"family 8 k4w", record(880), "V8.k4w"},
        {"family 8 9x", record(895), "V8."},
        {"family 2", record(250), ""},
    };
    // The section is compared as std::string against a C string, so the text counts and not the
    // pointer; the row's name is printed on failure.
    for (const Case& c : cases)
        EXPECT_EQ(firmwareSectionName(c.in).toStdString(), c.section) << c.name;
    EXPECT_EQ(radioSectionName(6), QStringLiteral("RF6"));
}

TEST(FirmwareSection, HubPrerequisite)
{
    // The required triple is read against version and revision, 4.5.12 meaning version 405,
    // revision 12. Thus 405 with 11 needs the upgrade and 405 with 12 does not. Version 404 is
    // below 405, so its revision 99 does not help. Version 305 is of another family and is left
    // alone although its number is lower. Text without a triple, or with a number too large to
    // convert, asks for nothing.
    struct Case {
        unsigned int version;
        int revision;
        const char* required;
        bool needed;
    } cases[] = {
        {405, 11, "4.5.12", true},  {405, 12, "4.5.12", false}, {406, 11, "4.5.12", false},
        {305, 11, "4.5.12", false}, {404, 99, "4.5.0", true},    {405, 11, "", false},
        {405, 11, "none here", false},
        // The last triple counts.
        {405, 11, "3.1.1 then 4.5.12", true}, {405, 11, "4.5.12 then 4.5.3", false},
        {405, 11, "4.5.99999999999999999999999", false},
    };
    for (const Case& c : cases) {
        _NUVRA_DEVICE_INFO r;
        // The record is cleared first, so the two fields set below are the only ones that can
        // influence the answer.
        std::memset(&r, 0, sizeof r);
        r.versionNumber = c.version;
        r.revisionNumber = c.revision;
        EXPECT_EQ(deviceNeedsUpgrade(r, QString::fromLatin1(c.required)), c.needed)
            << c.version << " " << c.revision << " " << c.required;
    }
}

TEST(FirmwareDownloadAddress, HttpsOnlyExceptOnLoopbackAndSafeNames)
{
    // A plain http address is raised to https, and an explicit port 80 is dropped with it, since
    // keeping it would aim TLS at the plain port. Port 8443 on an https address stays. The three
    // loopback forms keep http and their ports. Other schemes, a bare file name and an empty text
    // give an empty URL, which is how a refusal is told.
    struct Case {
        const char* address;
        const char* fetched;   // empty: refused
    } cases[] = {
        {"http://update.halvane.com/update/Driver/firmware/description.xml",
         "https://update.halvane.com/update/Driver/firmware/description.xml"},
        {"http://update.halvane.com:80/d.xml", "https://update.halvane.com/d.xml"},
        {"https://update.halvane.com:8443/d.xml", "https://update.halvane.com:8443/d.xml"},
        {"http://127.0.0.1:8080/d.xml", "http://127.0.0.1:8080/d.xml"},
        {"http://localhost/d.xml", "http://localhost/d.xml"},
        {"http://[::1]:81/d.xml", "http://[::1]:81/d.xml"},
        {"file:///etc/passwd", ""},
        {"ftp://update.halvane.com/d.xml", ""},
        {"fw.bin", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(secureDownloadUrl(QString::fromLatin1(c.address)).toString().toStdString(), c.fetched) << c.address;

    // A redirect is judged by both ends. From https any move to http is refused, even one to
    // loopback, while another host over https is fine. From loopback http a different port on
    // loopback is fine, but leaving loopback over http or switching to a file address is not.
    const QUrl https(QStringLiteral("https://a.example/x"));
    const QUrl loop(QStringLiteral("http://127.0.0.1:1/x"));
    EXPECT_TRUE(redirectAllowed(https, QUrl(QStringLiteral("https://b.example/y"))));
    EXPECT_FALSE(redirectAllowed(https, QUrl(QStringLiteral("http://b.example/y"))));
    EXPECT_FALSE(redirectAllowed(https, QUrl(QStringLiteral("http://127.0.0.1/y"))));
    EXPECT_TRUE(redirectAllowed(loop, QUrl(QStringLiteral("http://127.0.0.1:2/y"))));
    EXPECT_FALSE(redirectAllowed(loop, QUrl(QStringLiteral("http://b.example/y"))));
    EXPECT_FALSE(redirectAllowed(loop, QUrl(QStringLiteral("file:///etc/passwd"))));

    // The name is the last part of the decoded path: %2e%2e%2fpasswd decodes to ../passwd and is
    // saved as passwd, so the file cannot land outside its folder. A dot, two dots or nothing at
    // all falls back to firmware.bin, and the query after the question mark plays no part.
    struct Name {
        const char* address;
        const char* name;
    } names[] = {
        {"https://h/fw/board307.bin", "board307.bin"},
        {"https://h/fw/..", "firmware.bin"},
        {"https://h/fw/.", "firmware.bin"},
        {"https://h/", "firmware.bin"},
        {"https://h/a/%2e%2e%2fpasswd", "passwd"},
        {"https://h/a/b.bin?x=/../../c", "b.bin"},
    };
    for (const Name& n : names)
        EXPECT_EQ(safeDownloadName(QString::fromLatin1(n.address)).toStdString(), n.name) << n.address;
}

} // namespace
