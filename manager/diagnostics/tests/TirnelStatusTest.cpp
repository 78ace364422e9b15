// The status report model and the status page fragments, without a window:
// reports made with xmlstarlet, templates written to a temporary folder.
#include "Tirnel.h"
#include "TestPeers.h"

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

// gtest looks up PrintTo by argument type, and QString lives in the global namespace, so this
// overload has to stay out of the anonymous namespace below. With it, a failed comparison shows
// readable text rather than gtest's generic dump.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}
// The bar keeps entry boundaries visible: a list of "a" and "b" prints as a|b. An empty list and a
// list holding one empty string print alike.
void PrintTo(const QStringList& s, std::ostream* os)
{
    *os << s.join("|").toStdString();
}

namespace {

// A report built by xmlstarlet from "-s/-i/-a"-style edit arguments on <ssr/>.
QString xmlstarlet(const QStringList& edits, const QString& root = QStringLiteral("ssr"))
{
    // Runs synchronously without an event loop: the input is queued, and waitForFinished moves the
    // data both ways. Closing the write channel gives xmlstarlet the end of its standard input;
    // without that it would keep reading and the wait would run into its timeout. If the tool
    // cannot be started, the result is an empty string, which fails later when parsed.
    QProcess p;
    p.start(QStringLiteral("xmlstarlet"), QStringList{QStringLiteral("ed")} + edits);
    p.write(("<" + root + "/>").toUtf8());
    p.closeWriteChannel();
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Edits adding observation <tag> under path with the given children.
QStringList observation(const QString& path, const QString& tag, const QList<QPair<QString, QString>>& fields)
{
    // The first edit creates the element, and the following ones append children through the path
    // path/tag. That path matches every element of the same name under the parent, so a tag must
    // be unique there, or the fields would land in its namesakes too.
    QStringList e{"-s", path, "-t", "elem", "-n", tag};
    for (const auto& f : fields)
        e += QStringList{"-s", path + "/" + tag, "-t", "elem", "-n", f.first, "-v", f.second};
    return e;
}

// Edits are applied in order, so the section of a parent must come before anything placed under
// it. Calling this twice with the same arguments makes two sibling elements, not one.
QStringList section(const QString& path, const QString& name)
{
    return {"-s", path, "-t", "elem", "-n", name};
}

// The caller supplies doc so that the returned element still belongs to a living document after
// the call. The check is EXPECT because gtest's ASSERT macros need a function returning void;
// after a parse failure the test therefore runs on.
QDomElement rootOf(QDomDocument& doc, const QString& xml)
{
    EXPECT_TRUE(doc.setContent(xml, true)) << xml.toStdString();
    return doc.documentElement();
}

// All three arguments are strings, so a swapped pair compiles: the order is title, impact,
// sequence. The remaining fields keep their defaults.
ObservDetail obs(const QString& title, const QString& impact, const QString& sequence)
{
    ObservDetail o;
    o.title = title;
    o.impact = impact;
    o.sequence = sequence;
    return o;
}

// Writes the template text to a file in its own temporary folder. The file is complete once the
// constructor returns, because the local QFile flushes and closes when it goes out of scope.
class TemplateFile {
public:
    explicit TemplateFile(const QByteArray& text) : path_(QString::fromStdString(dir_.path()) + "/status.tmpl")
    {
        QFile f(path_);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    const QString& path() const { return path_; }

private:
    // Must stay declared before path_: members are initialised in declaration order, and the
    // initialiser of path_ already calls dir_.path().
    TempDir dir_;
    QString path_;
};

}  // namespace

TEST(TirnelReport, FaultObservationsWithTheirCategoriesAndFields)
{
    // One fault sits two sections deep and another directly under the root, next to an info and an
    // advisory observation. Only the two faults may come out, in document order.
    QStringList e = section("/ssr", "hardware") + section("/ssr/hardware", "alignment");
    e += observation("/ssr/hardware/alignment", "obsrv_1",
                     {{"title", "Tilt"}, {"impact", "fault"}, {"value", "3"}, {"units", "deg"}, {"desc", "d"},
                      {"diag1", "first"}, {"other", "x"}, {"diag2", "second"}});
    e += observation("/ssr", "obsrv_2", {{"title", "Top"}, {"impact", "fault"}});
    e += observation("/ssr", "obsrv_3", {{"title", "Info"}, {"impact", "info"}});
    e += observation("/ssr", "obsrv_4", {{"title", "Adv"}, {"impact", "advisory"}});
    QDomDocument doc;
    QList<ObservDetail> out;
    Tirnel::parseSSR(rootOf(doc, xmlstarlet(e)), 0, {}, out);
    ASSERT_EQ(out.size(), 2);
    // The categories are the names of the sections between the root and the observation, outermost
    // first. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(out[0].categories, (QStringList{"hardware", "alignment"}));
    EXPECT_EQ(out[0].title, "Tilt");
    EXPECT_EQ(out[0].units, "deg");
    // Both diag children are collected in order, although an unrelated field stands between them.
    EXPECT_EQ(out[0].diag, (QStringList{"first", "second"}));
    // The sequence is the number at the end of the tag, so obsrv_1 gives "1".
    EXPECT_EQ(out[0].sequence, "1");
    EXPECT_TRUE(out[1].categories.isEmpty());
    EXPECT_EQ(out[1].title, "Top");
}

TEST(TirnelReport, FilterKeepsTheLatestPerTitleAndOrdersByImpact)
{
    // The first case shows the order fault, info, advisory, with the warning dropped. In "later
    // wins", t:7 replaces t:3 but keeps its own place, so x:1 comes first. In "not a number is 0",
    // "x" ties with "0" and the earlier entry stays, giving t:x. The ignored titles are removed
    // even though they are faults.
    struct Case {
        const char* name;
        QList<ObservDetail> in;
        QStringList expected;   // title:sequence in result order
    } cases[] = {
        {"impacts", {obs("a", "advisory", "1"), obs("f", "fault", "2"), obs("i", "info", "3"), obs("w", "warning", "4")},
         {"f:2", "i:3", "a:1"}},
        {"later wins", {obs("t", "fault", "3"), obs("x", "fault", "1"), obs("t", "fault", "7")}, {"x:1", "t:7"}},
        {"equal keeps first", {obs("t", "fault", "5"), obs("t", "fault", "5")}, {"t:5"}},
        {"not a number is 0", {obs("t", "fault", "x"), obs("t", "fault", "0")}, {"t:x"}},
        {"ignored titles", {obs("Camera orientation", "fault", "1"), obs("Saturated samples", "fault", "2")}, {}},
    };
    // The reference is not const because filterObservations edits the list in place; c.in holds
    // the result afterwards.
    for (Case& c : cases) {
        Tirnel::filterObservations(c.in);
        QStringList got;
        for (const ObservDetail& o : c.in)
            got << o.title + ":" + o.sequence;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(TirnelReport, LatestObservationAndDetailRows)
{
    // Number 0 does not count as a latest observation: the title matches, yet the result is null.
    QStringList e = section("/ssr", "m");
    e += observation("/ssr/m", "obsrv_0", {{"title", "A"}});
    QDomDocument doc0;
    QDomNodeList only0 = rootOf(doc0, xmlstarlet(e)).elementsByTagName("m");
    EXPECT_TRUE(Tirnel::getLatestObs(only0, "A").isNull());

    // The title is matched before numbers are compared: obsrv_9 is higher but belongs to "B", so
    // asking for "A" gives obsrv_2. Each case parses into its own document because a QDomNodeList
    // is a live view of its tree.
    e = section("/ssr", "m") + observation("/ssr/m", "obsrv_2", {{"title", "A"}})
        + observation("/ssr/m", "obsrv_9", {{"title", "B"}});
    QDomDocument doc1;
    QDomNodeList ab = rootOf(doc1, xmlstarlet(e)).elementsByTagName("m");
    EXPECT_EQ(Tirnel::getLatestObs(ab, "A").toElement().tagName(), "obsrv_2");
    // An observation without a title child is accepted whatever title is asked for.
    e = section("/ssr", "m") + observation("/ssr/m", "obsrv_3", {{"value", "v"}});
    QDomDocument doc2;
    QDomNodeList untitled = rootOf(doc2, xmlstarlet(e)).elementsByTagName("m");
    EXPECT_EQ(Tirnel::getLatestObs(untitled, "anything").toElement().tagName(), "obsrv_3");

    // Hardware: latest of 4 and 12, units appended, a missing measurement hides nothing.
    e = section("/ssr", "hardware") + section("/ssr/hardware", "pensensor");
    e += observation("/ssr/hardware/pensensor", "obsrv_4", {{"title", "Pen sensor gains"}, {"value", "old"}});
    // The numbers 4 and 12 tell numeric from text comparison: as text "12" sorts before "4", and
    // the old value would win.
    e += observation("/ssr/hardware/pensensor", "obsrv_12", {{"title", "Pen sensor gains"}, {"value", "new"}});
    e += observation("/ssr/hardware/pensensor", "obsrv_5",
                     {{"title", "Pen sensor position"}, {"value", "3.2"}, {"units", "cm"}});
    e += observation("/ssr/hardware/pensensor", "obsrv_6", {{"title", "Average cost of calibration points"}, {"value", "0.4"}});
    e += section("/ssr", "software") + section("/ssr/software", "c1") + section("/ssr/software", "c2")
         + section("/ssr/software", "c3");
    // Three components cover the version cases. For "Corvel" the row gets a fixed product label
    // and 2.4.1 is cut out of the sentence, giving V2.4.1. An empty version element still makes a
    // row, reading just "V", while a component with no version element makes none.
    e += QStringList{"-s", "/ssr/software/c1", "-t", "elem", "-n", "name", "-v", "Corvel",
                     "-s", "/ssr/software/c1", "-t", "elem", "-n", "version", "-v", "Software version 2.4.1 by nightly",
                     "-s", "/ssr/software/c2", "-t", "elem", "-n", "name", "-v", "Pen driver",
                     "-s", "/ssr/software/c2", "-t", "elem", "-n", "version", "-v", "",
                     "-s", "/ssr/software/c3", "-t", "elem", "-n", "name", "-v", "No version"};
    QDomDocument doc3;
    QDomElement root = rootOf(doc3, xmlstarlet(e));
    QMap<QString, QString> hardware, software;
    Tirnel::getHardwareDetails(root, hardware);
    // The keys are display labels, capitalised differently from the titles in the report. Units
    // follow the value after a space, and a value without units stands alone.
    EXPECT_EQ(hardware, (QMap<QString, QString>{{"Pen Sensor Gains", "new"},
                                                {"Pen Sensor Position", "3.2 cm"},
                                                {"Average Cost of Calibration Points", "0.4"}}));
    Tirnel::getSoftwareDetails(root, software);
    EXPECT_EQ(software, (QMap<QString, QString>{{"NuvraWall Software Version", "V2.4.1"},
                                                {"Pen driver Software Version", "V"}}));
}

TEST(TirnelReport, ProcedureRowsInLabelOrder)
{
    QStringList e = section("/ssr", "procedure");
    const QList<QPair<QString, QString>> m = {{"LGModel", "LG Position"}, {"Saturation", "Saturation level"},
                                              {"Saturation", "Saturation samples"}, {"boardposition", "X range"},
                                              {"boardposition", "Y Range"}, {"penhealthcheck", "Sensed peak values (LH,RH)"},
                                              {"penhealthcheck", "Pen ID recorded"}, {"penhealthcheck", "Sample collection rate"}};
    QSet<QString> made;
    int n = 1;
    for (const auto& p : m) {
        // Each section is created once only. A second "Saturation" element would make the
        // observation's path match both, and its fields would be added twice.
        if (!made.contains(p.first))
            e += section("/ssr/procedure", p.first);
        made.insert(p.first);
        // The counter runs across all sections, so every observation has its own tag and number.
        e += observation("/ssr/procedure/" + p.first, "obsrv_" + QString::number(n++), {{"title", p.second}, {"value", "v"}});
    }
    QDomDocument doc;
    QDomElement root = rootOf(doc, xmlstarlet(e));
    QMap<QString, QString> rows;
    Tirnel::getProcDetails(root, rows);
    // QMap returns its keys sorted, so this order comes from the labels and not from the report.
    // Titles under boardposition and penhealthcheck gain a section prefix; those under LGModel and
    // Saturation do not.
    EXPECT_EQ(rows.keys(), (QStringList{"Board Position: X Range", "Board Position: Y Range", "LG Position",
                                        "Pen Health Check: Pen ID Recorded", "Pen Health Check: Sample Collection Rate",
                                        "Pen Health Check: Sensed Peak Values (LH,RH)", "Saturation Level",
                                        "Saturation Samples"}));
}

TEST(TirnelPages, ErrorFragmentsAndFollowUps)
{
    using K = Tirnel::FragmentKind;
    using F = Tirnel::FragmentFollowUp;
    // Result 7 is the one whose reply gets parsed; the others give a fixed message, and only 8 and
    // 2 ask for a retry. The two kinds spell the wrong-root message differently, "SSR" and "ssr",
    // and the comparison is exact.
    struct Case {
        const char* name;
        K kind;
        int result;
        QString reply;
        QString expected;
        F followUp;
    } cases[] = {
        {"not sent", K::Summary, 3, "", "<p>No compatible devices detected, check your connection</p>", F::None},
        {"no reply", K::Detailed, 6, "", "<p>No compatible devices detected, check your connection</p>", F::None},
        {"busy", K::Summary, 8, "", "<p>There was an error communicating with the device, retrying</p>", F::Retry},
        {"aborted", K::Detailed, 2, "", "<p>There was an error communicating with the device, retrying</p>", F::Retry},
        {"other root summary", K::Summary, 7, "<status/>", "<p>Error reading SSR file</p>", F::None},
        {"other root detailed", K::Detailed, 7, "<status/>", "<p>Error reading ssr file</p>", F::None},
    };
    for (const Case& c : cases) {
        F followUp = F::None;
        EXPECT_EQ(Tirnel::statusFragment(c.kind, c.result, c.reply, "/nonexistent", &followUp), c.expected) << c.name;
        EXPECT_EQ(followUp, c.followUp) << c.name;
    }
    F followUp = F::None;
    const QString broken = Tirnel::statusFragment(K::Summary, 7, "<ssr>\n<a></b></ssr>", "/nonexistent", &followUp);
    EXPECT_TRUE(broken.startsWith("<p>Parse error at line 2, column")) << broken.toStdString();
    EXPECT_EQ(followUp, F::EmergencyStop);
}

TEST(TirnelPages, SummaryAndDetailedStatus)
{
    QStringList e = section("/ssr", "hardware");
    // xmlstarlet reads the entity in a -v value, so the report's title is the plain text A & <b>.
    // The page has to escape it again, which the detailed fragment below shows.
    e += observation("/ssr/hardware", "obsrv_1", {{"title", "A &amp; <b>"}, {"impact", "fault"}});
    e += observation("/ssr/hardware", "obsrv_2", {{"title", "B"}, {"impact", "fault"}});
    e += observation("/ssr/hardware", "obsrv_3", {{"title", "C"}, {"impact", "info"}});
    e += QStringList{"-s", "/ssr", "-t", "elem", "-n", "serialNumber", "-v", "SN<1>"};
    const QString report = xmlstarlet(e);
    // The summary counts the two faults and leaves the info observation out. It needs no template,
    // so the missing path does no harm, and a caller that wants no follow-up may pass null.
    const QString summary = Tirnel::statusFragment(Tirnel::FragmentKind::Summary, 7, report, "/nonexistent", nullptr);
    EXPECT_EQ(summary, Tirnel::refreshLink("systemtools")
                           + "<div class='statusinfo'><dl><dt>Number of faults reported:</dt><dd>2</dd></dl></div>"
                             "<div class='statusinfo'><dl></dl></div>");
    // Lines before ":observ" are settings; those after it are repeated for each observation. Two
    // faults thus give "There are 2 reports" and two paragraphs, followed by the System section.
    TemplateFile tmpl(":tot_issues true\n:observ\n<p>:::title:</p>\n");
    const QString detailed = Tirnel::statusFragment(Tirnel::FragmentKind::Detailed, 7, report, tmpl.path(), nullptr);
    EXPECT_EQ(detailed, Tirnel::refreshLink("systemdetails")
                            + "<div class='tot_issues'><p class='totissuestext'>There are 2 reports</p></div>"
                              "<p>A &amp; &lt;b&gt;</p>\n<p>B</p>\n"
                              "<h1>System</h1><div class='statusinfo'><dl><dt>Serial Number</dt><dd>SN&lt;1&gt;</dd></dl></div>");
    // No faults: the System section first, no refresh link.
    const QString clean = Tirnel::statusFragment(Tirnel::FragmentKind::Detailed, 7, "<ssr/>", tmpl.path(), nullptr);
    EXPECT_EQ(clean, "<h1>System</h1><div class='statusinfo'><dl><dt>Serial Number</dt><dd></dd></dl></div>");
}

TEST(TirnelPages, TemplateRendering)
{
    auto withCategories = [](const QString& title, const QStringList& categories) {
        ObservDetail o = obs(title, "fault", "1");
        o.categories = categories;
        return o;
    };
    // Merging compares each observation with the one before: the first prints both headings, the
    // second only "position", the third nothing, and the fourth only "procedure".
    const QList<ObservDetail> four = {withCategories("1", {"hardware", "alignment"}), withCategories("2", {"hardware", "position"}),
                                      withCategories("3", {"hardware", "position"}), withCategories("4", {"procedure"})};
    ObservDetail solved = obs("s", "fault", "1");
    solved.diag = QStringList{"one", "t'wo"};
    const QString link = Tirnel::refreshLink("systemdetails");
    // Setting names and values ignore case, but markers do not, so ":::Title:" stays as literal
    // text. Inline headings go in front of the line that holds the marker, and the rest of that
    // line is kept: "x" and "y" join to "xy". Without an ":observ" line the body is not printed,
    // only the total. An observation with no diag entries adds nothing to the solution list.
    struct Case {
        const char* name;
        QByteArray tmpl;
        QList<ObservDetail> list;
        QString expected;
    } cases[] = {
        {"merged headings", ":observ\n:::headings:\n", four,
         link + "<h2>hardware</h2><h3>alignment</h3><h3>position</h3><h2>procedure</h2>"},
        {"unmerged, header in any case", ":CAT_HEADINGMERGE FALSE\n:observ\n:::headings:\n", {four[0], four[1]},
         link + "<h2>hardware</h2><h3>alignment</h3><h2>hardware</h2><h3>position</h3>"},
        {"inline headings", ":cat_headingstyle inline\n:observ\nx:::headings:y\n", {four[0]}, link + "hardware alignment xy\n"},
        {"markers exact case", ":observ\n:::Title: :::title:\n", {obs("T", "fault", "1")}, link + ":::Title: T\n"},
        {"one report", ":tot_issues true\n:observ\n", {obs("T", "fault", "1")},
         link + "<div class='tot_issues'><p class='totissuestext'>There is 1 report</p></div>"},
        {"no observ line", ":tot_issues true\nbody\n", {obs("T", "fault", "1")},
         link + "<div class='tot_issues'><p class='totissuestext'>There is 1 report</p></div>"},
        {"solutions", ":observ\n:::solutionlist:\n", {solved, obs("none", "fault", "1")},
         link + "<li class='statusdiag'>one</li><li class='statusdiag'>t&#39;wo</li>"},
    };
    for (Case& c : cases) {
        TemplateFile tmpl(c.tmpl);
        EXPECT_EQ(Tirnel::renderStatusTemplate(tmpl.path(), c.list), c.expected) << c.name;
    }
    QList<ObservDetail> one = {obs("T", "fault", "1")};
    // The text after the line break gives the reason for the failure and is left out of the
    // comparison.
    EXPECT_TRUE(Tirnel::renderStatusTemplate("/nonexistent/status.tmpl", one)
                    .startsWith("<p>Cannot read template file /nonexistent/status.tmpl:\n"));
}

TEST(TirnelPages, InsertionScriptCarriesTheHtmlAsAString)
{
    EXPECT_EQ(Tirnel::insertionScript("statussummary", "<a onclick='x(\"p\")'>\r\nA\\B</a>"),
              "function myfunction(){var status = document.getElementById('statussummary');status.innerHTML = "
              "\"\\u003ca onclick=x(\\\"p\\\")>\\u000dA\\\\B\\u003c/a>\";} myfunction()");
    EXPECT_TRUE(Tirnel::isValidPageName("system-tools_2"));
    // The empty name is refused as well as names with a dot, slash, space or colon, so a path or a
    // URL cannot pass as a page name.
    for (const char* bad : {"", "../x", "a/b", "a.b", "x y", "http://e"})
        EXPECT_FALSE(Tirnel::isValidPageName(bad)) << bad;
    int major = 0, minor = 0;
    struct V {
        const char* text;
        int major, minor;
    } versions[] = {{"V1.0", 1, 0}, {"5.2.1.7", 5, 2}, {"7", 1, 7}, {"V", 1, 0}, {"x.y", 0, 0}};
    for (const V& v : versions) {
        Tirnel::parseVersion(v.text, major, minor);
        EXPECT_EQ(major, v.major) << v.text;
        EXPECT_EQ(minor, v.minor) << v.text;
    }
}
