// The board's status report read into observations and detail rows, and the
// HTML fragments of the status pages built from them.
#include "Tirnel.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QTextStream>

// The length is 17 and includes the blank after "Version", so getSoftwareDetails cuts the prefix
// and its blank together.
int SWVER_LEN = QStringLiteral("Software Version ").length();

namespace {

const QString kObservationPrefix = QStringLiteral("obsrv");

// The free functions here have no QObject tr, so this one looks texts up in the same "Tirnel"
// context. Inside the member functions the class's own tr is found first.
QString tr(const char* text, const char* comment)
{
    return QCoreApplication::translate("Tirnel", text, comment);
}

QString escaped(const QString& text)
{
    QString out = text.toHtmlEscaped();   // &, <, > and the double quote
    // This must follow toHtmlEscaped, which would otherwise escape the ampersand of the new
    // entity. As an entity the apostrophe also survives insertionScript, which deletes plain ones.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString paragraph(const QString& text)
{
    return QStringLiteral("<p>") + text + QStringLiteral("</p>");
}

// One named measurement of a section: element, observation title, label.
struct Measurement {
    const char* element;
    const char* title;
    const char* label;
    const char* comment;
    // The child element whose text becomes the value: "desc" for the projected image format,
    // "value" in the other rows.
    const char* valueTag;
    bool withUnits;
};

// Adds a row for each table entry the report can fill. A missing section, element, observation or
// value is skipped quietly, so a short report gives fewer rows and no error. Only the first
// section of that name is read and, through getLatestObs, only the first element of each name in
// it.
void readSection(QDomElement& root, const QString& section, const Measurement* table, size_t count,
                 QMap<QString, QString>& rows)
{
    const QDomNodeList sections = root.elementsByTagName(section);
    if (sections.isEmpty())
        return;
    const QDomElement sectionElement = sections.at(0).toElement();
    for (size_t i = 0; i < count; ++i) {
        const Measurement& m = table[i];
        QDomNodeList measurement = sectionElement.elementsByTagName(QString::fromLatin1(m.element));
        if (measurement.isEmpty())
            continue;
        QDomNode observation = Tirnel::getLatestObs(measurement, QString::fromLatin1(m.title));
        if (observation.isNull())
            continue;
        const QDomNodeList values = observation.toElement().elementsByTagName(QString::fromLatin1(m.valueTag));
        if (values.isEmpty())
            continue;
        QString value = values.at(0).toElement().text();
        // getUnits brings its own leading blank, so "120" with units "mm" becomes "120 mm", and a
        // value without units stays as it is.
        if (m.withUnits)
            value += Tirnel::getUnits(observation);
        rows.insert(tr(m.label, m.comment), value);
    }
}

QString definitionList(const QMap<QString, QString>& rows)
{
    // A QMap is walked in key order, so rows appear sorted by label, not in the order of the table
    // or the report. Key and value are escaped here, so callers pass plain text.
    QString out;
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
        out += QStringLiteral("<dt>") + escaped(it.key()) + QStringLiteral("</dt><dd>") + escaped(it.value())
               + QStringLiteral("</dd>");
    return out;
}

QString section(const QString& heading, const QMap<QString, QString>& rows)
{
    if (rows.isEmpty())
        return QString();
    return QStringLiteral("<h1>") + heading + QStringLiteral("</h1><div class='statusinfo'><dl>")
           + definitionList(rows) + QStringLiteral("</dl></div>");
}

// A line read with a byte limit (0 for none), decoded as UTF-8 up to a NUL.
QString readLine(QFile& file, qint64 limit)
{
    // The line feed stays at the end of the line. A line longer than the limit comes back in
    // pieces, one per call.
    QByteArray bytes = limit > 0 ? file.readLine(limit) : file.readLine();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

}  // namespace

// Walks the report depth first, gathers the tag names on the way down as categories and appends
// each fault to out. For ssr, hardware, camera, obsrv_12 the root at depth 0 is left out, the
// categories are hardware and camera, and the sequence is "12". The list is passed by value, so
// the tags of one branch do not reach its siblings.
void Tirnel::parseSSR(QDomElement element, int depth, QStringList categories, QList<ObservDetail>& out)
{
    const QString tag = element.tagName();
    if (tag.startsWith(kObservationPrefix)) {
        ObservDetail observation;
        observation.sequence = tag.mid(6);
        observation.categories = categories;
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const QString name = child.tagName();
            if (name == QLatin1String("title"))
                observation.title = child.text();
            else if (name == QLatin1String("impact"))
                observation.impact = child.text();
            else if (name == QLatin1String("value"))
                observation.value = child.text();
            else if (name == QLatin1String("desc"))
                observation.desc = child.text();
            else if (name == QLatin1String("units"))
                observation.units = child.text();
            else if (name.startsWith(QLatin1String("diag")))
                observation.diag.append(child.text());
        }
        // Only faults leave this method; entries with another impact or none are dropped. The
        // return below keeps the walk out of the observation's own children.
        if (observation.impact == QLatin1String("fault"))
            out.append(observation);
        return;
    }
    if (depth > 0)
        categories.append(tag);
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        parseSSR(child, depth + 1, categories, out);
}

// Works on the caller's list in three passes: drop the ignored titles, keep the highest-numbered
// entry of each title, then order by impact.
void Tirnel::filterObservations(QList<ObservDetail>& list)
{
    // Titles are compared whole and with case. getEnvironmentDetails can still show the first of
    // them as a measurement, since it reads the report and not this list.
    static const QStringList ignored = {
        QStringLiteral("Saturation in auto-calibration"),
        QStringLiteral("Mask generation"),
        QStringLiteral("Normalisation filter"),
        QStringLiteral("Image mask on the sensor"),
        QStringLiteral("Camera orientation"),
        QStringLiteral("Position on the board of light curtain closest to the board"),
        QStringLiteral("Maximum sample collected per point"),
        QStringLiteral("Image near-empty"),
        QStringLiteral("Saturated samples"),
    };
    // Runs backwards, so a removal does not shift the entries still to be visited.
    for (int i = list.size() - 1; i >= 0; --i)
        if (ignored.contains(list.at(i).title))
            list.removeAt(i);

    QStringList titles;   // rank = position in first-seen order
    QMap<int, latestVals*> latest;
    // With titles A, B, A numbered 3, 5, 7, A gets rank 0 and B rank 1. The third entry then
    // replaces the first as the latest A, so indexes 2 and 1 are kept and index 0 is removed. On
    // equal numbers the earlier entry stays.
    for (int i = 0; i < list.size(); ++i) {
        const int number = list.at(i).sequence.toInt();   // 0 when not a number
        int rank = titles.indexOf(list.at(i).title);
        if (rank < 0) {
            rank = titles.size();
            titles.append(list.at(i).title);
            latest.insert(rank, new latestVals{number, i});
        } else if (number > latest.value(rank)->number) {
            latest.value(rank)->number = number;
            latest.value(rank)->index = i;
        }
    }
    QList<int> kept;
    for (latestVals* vals : qAsConst(latest)) {
        kept.append(vals->index);
        delete vals;
    }
    for (int i = list.size() - 1; i >= 0; --i)
        if (!kept.contains(i))
            list.removeAt(i);

    // One pass per impact keeps the list's order within each group. An entry with any other impact
    // is not carried over.
    QList<ObservDetail> ordered;
    for (const char* impact : {"fault", "info", "advisory"})
        for (const ObservDetail& observation : qAsConst(list))
            if (observation.impact == QLatin1String(impact))
                ordered.append(observation);
    list = ordered;
}

// Looks only at the direct children of the first node and returns the matching observation with
// the highest number, or a null node when there is none. An empty title accepts every observation,
// and one without a title element passes for any title.
QDomNode Tirnel::getLatestObs(QDomNodeList& nodes, const QString& title)
{
    if (nodes.isEmpty())
        return QDomNode();
    QDomNode best;
    uint bestNumber = 0;
    for (QDomElement child = nodes.at(0).firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (!tag.startsWith(kObservationPrefix))
            continue;
        if (!title.isEmpty()) {
            const QDomNodeList titles = child.elementsByTagName(QStringLiteral("title"));
            if (!titles.isEmpty() && titles.at(0).toElement().text() != title)
                continue;
        }
        // The number is what follows the last underscore, so obsrv_12 gives 12. Text that is not a
        // number gives 0, and since bestNumber starts at 0, such an observation is not picked, nor
        // is one numbered 0.
        const uint number = tag.mid(tag.lastIndexOf(QLatin1Char('_')) + 1).toUInt();
        if (number > bestNumber) {
            bestNumber = number;
            best = child;
        }
    }
    return best;
}

QString Tirnel::getUnits(QDomNode& observation)
{
    const QDomNodeList units = observation.toElement().elementsByTagName(QStringLiteral("units"));
    if (units.isEmpty())
        return QString();
    return QStringLiteral(" ") + units.at(0).toElement().text();
}

// A component needs both a name and a version to get a row, and the two may come in either order.
// The name "Pen" with the version "Software version 3.1 by tester" becomes "Pen Software Version"
// with "V3.1".
void Tirnel::getSoftwareDetails(QDomElement& root, QMap<QString, QString>& rows)
{
    const QDomNodeList sections = root.elementsByTagName(QStringLiteral("software"));
    if (sections.isEmpty())
        return;
    for (QDomNode component = sections.at(0).firstChild(); !component.isNull(); component = component.nextSibling()) {
        QString name, version;
        for (QDomElement child = component.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("name")) {
                name = child.text();
                if (name == QLatin1String("Corvel"))
                    name = QStringLiteral("NuvraWall");
                name += QStringLiteral(" Software Version");
            } else if (child.tagName() == QLatin1String("version")) {
                version = child.text();
                // The trailing " by " part is cut first, then the prefix, and the V is added last,
                // because with the V in front startsWith would no longer match.
                const int by = version.indexOf(QLatin1String(" by "));
                if (by >= 0)
                    version.truncate(by);
                if (version.startsWith(QLatin1String("Software version")))
                    version.remove(0, SWVER_LEN);
                version.prepend(QLatin1Char('V'));
            }
        }
        if (!name.isEmpty() && !version.isEmpty())
            rows.insert(name, version);
    }
}

void Tirnel::getEnvironmentDetails(QDomElement& root, QMap<QString, QString>& rows)
{
    static const Measurement table[] = {
        {"saturation", "Saturation in auto-calibration", QT_TRANSLATE_NOOP("Tirnel", "Saturation in Auto-Calibration"),
         "Too low contrast", "value", false},
    };
    readSection(root, QStringLiteral("environment"), table, std::size(table), rows);
}

void Tirnel::getHardwareDetails(QDomElement& root, QMap<QString, QString>& rows)
{
    // Several rows may name the same element: pensensor stands here three times, and the title
    // decides which of its observations a row shows. Titles must match the report letter for
    // letter, including case.
    static const Measurement table[] = {
        {"alignment", "Line generator height statistics",
         QT_TRANSLATE_NOOP("Tirnel", "Alignment: Median, average of the top 50% and maximum of the line generator height distribution"),
         "measurements of Line Generator Height Distribution", "value", false},
        {"position", "LG Position and full board size in metre",
         QT_TRANSLATE_NOOP("Tirnel", "LG Position and full board size in metre"),
         "Line Generator position and dimensions of board", "value", false},
        {"saturation", "Camera saturation level",
         QT_TRANSLATE_NOOP("Tirnel", "Camera Saturation Level"),
         "Measurement of how bright the image is", "value", false},
        {"format", "Projected image format identified",
         QT_TRANSLATE_NOOP("Tirnel", "Projected image format identified"),
         "The shape of the image has been recognised", "desc", false},
        {"pensensor", "Pen sensor position",
         QT_TRANSLATE_NOOP("Tirnel", "Pen Sensor Position"), "Writing instrument place on board",
         "value", true},
        {"pensensor", "Pen sensor gains",
         QT_TRANSLATE_NOOP("Tirnel", "Pen Sensor Gains"),
         "Writing instrument detector voltage difference", "value", false},
        {"pensensor", "Average cost of calibration points",
         QT_TRANSLATE_NOOP("Tirnel", "Average Cost of Calibration Points"), "", "value", false},
    };
    readSection(root, QStringLiteral("hardware"), table, std::size(table), rows);
}

void Tirnel::getProcDetails(QDomElement& root, QMap<QString, QString>& rows)
{
    static const Measurement table[] = {
        {"LGModel", "LG Position", QT_TRANSLATE_NOOP("Tirnel", "LG Position"),
         "Line generator position", "value", false},
        {"Saturation", "Saturation level", QT_TRANSLATE_NOOP("Tirnel", "Saturation Level"),
         "How over-bright the image is", "value", false},
        {"Saturation", "Saturation samples",
         QT_TRANSLATE_NOOP("Tirnel", "Saturation Samples"),
         "Number of Saturation measurements", "value", false},
        {"boardposition", "X range", QT_TRANSLATE_NOOP("Tirnel", "Board Position: X Range"),
         "Board position horizontally", "value", false},
        {"boardposition", "Y Range", QT_TRANSLATE_NOOP("Tirnel", "Board Position: Y Range"),
         "Board position vertically", "value", false},
        {"penhealthcheck", "Sensed peak values (LH,RH)",
         QT_TRANSLATE_NOOP("Tirnel", "Pen Health Check: Sensed Peak Values (LH,RH)"),
         "Check Pen is OK, measurement of maximum values", "value", false},
        {"penhealthcheck", "Pen ID recorded",
         QT_TRANSLATE_NOOP("Tirnel", "Pen Health Check: Pen ID Recorded"),
         "Check Pen is OK, identity of pen stored", "value", false},
        {"penhealthcheck", "Sample collection rate",
         QT_TRANSLATE_NOOP("Tirnel", "Pen Health Check: Sample Collection Rate"),
         "Check Pen is OK, how quickly measurements are taken", "value", false},
    };
    readSection(root, QStringLiteral("procedure"), table, std::size(table), rows);
}

// The page name goes into the call as it stands, and insertionScript later removes the apostrophes
// round the attributes. The name must therefore hold no blank, quote or apostrophe; the calls here
// pass fixed names.
QString Tirnel::refreshLink(const QString& page)
{
    return QStringLiteral("<div class='refreshbutton'><p class='refreshtext'><a onclick='tirnel.nav(\"") + page
           + QStringLiteral("\")'>") + tr("Refresh", "Reload") + QStringLiteral("</a></p></div>");
}

// Turns a board result and its reply into page HTML and tells the caller through followUp what to
// do next. followUp may be null; otherwise it is reset to None first and changes only for a retry
// or a reply that does not parse.
QString Tirnel::statusFragment(FragmentKind kind, int result, const QString& reply, const QString& templatePath,
                               FragmentFollowUp* followUp)
{
    if (followUp)
        *followUp = FragmentFollowUp::None;
    if (result == 3 || result == 6)
        return paragraph(tr("No compatible devices detected, check your connection", "Could not find any relevant NuvraBoards"));
    // Only result 7 goes on to read the reply. 3 and 6 were answered above without a follow-up,
    // and every other value asks for a retry.
    if (result != 7) {
        if (followUp)
            *followUp = FragmentFollowUp::Retry;
        return paragraph(tr("There was an error communicating with the device, retrying", "Invalid response from the device"));
    }
    QDomDocument document;
    QString message;
    int line = 0, column = 0;
    if (!document.setContent(reply, true, &message, &line, &column)) {
        if (followUp)
            *followUp = FragmentFollowUp::EmergencyStop;
        // The parser's message is filled in last, so a "%1" inside it is not taken for a place to
        // fill.
        return paragraph(tr("Parse error at line %1, column %2:\n%3",
                            "could not understand the file read, the error occured at line %1, column %2 - the error was %3")
                             .arg(line)
                             .arg(column)
                             .arg(escaped(message)));
    }
    QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("ssr"))
        return paragraph(kind == FragmentKind::Summary
                             ? tr("Error reading SSR file", "Could not open the System Status Report file")
                             : tr("Error reading ssr file", "Could not open the System Status Report file"));
    QList<ObservDetail> observations;
    parseSSR(root, 0, QStringList(), observations);
    filterObservations(observations);

    QMap<QString, QString> software;
    getSoftwareDetails(root, software);
    if (kind == FragmentKind::Summary) {
        // Counted after filtering, so repeats of a title count once and ignored titles not at all.
        int faults = 0;
        for (const ObservDetail& observation : qAsConst(observations))
            faults += observation.impact == QLatin1String("fault");
        return refreshLink(QStringLiteral("systemtools")) + QStringLiteral("<div class='statusinfo'><dl><dt>")
               + tr("Number of faults reported:", "Total errors detected") + QStringLiteral("</dt><dd>")
               + QString::number(faults) + QStringLiteral("</dd></dl></div><div class='statusinfo'><dl>")
               + definitionList(software) + QStringLiteral("</dl></div>");
    }

    QString html;
    if (!observations.isEmpty())
        html = renderStatusTemplate(templatePath, observations);
    const QDomNodeList serials = root.elementsByTagName(QStringLiteral("serialNumber"));
    const QString serial = serials.isEmpty() ? QString() : serials.at(0).toElement().text();
    html += QStringLiteral("<h1>System</h1><div class='statusinfo'><dl><dt>") + tr("Serial Number", "Individual ID of board")
            + QStringLiteral("</dt><dd>") + escaped(serial) + QStringLiteral("</dd>") + definitionList(software)
            + QStringLiteral("</dl></div>");
    QMap<QString, QString> environment, hardware, procedure;
    getEnvironmentDetails(root, environment);
    getHardwareDetails(root, hardware);
    getProcDetails(root, procedure);
    html += section(QStringLiteral("Environment"), environment) + section(QStringLiteral("Hardware"), hardware)
            + section(QStringLiteral("Procedure"), procedure);
    return html;
}

// A template has setting lines, then a line starting with :observ, then the block that is repeated
// for each observation. The :observ line itself is not output, and a template without one gives an
// empty block.
QString Tirnel::renderStatusTemplate(const QString& templatePath, QList<ObservDetail>& observations)
{
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return paragraph(tr("Cannot read template file %1:\n%2.", "Unable to open the template file")
                             .arg(escaped(file.fileName()), escaped(file.errorString())));

    bool inlineHeadings = false, mergeHeadings = true, showTotal = false;
    QString line = readLine(file, 256).toLower();   // at most 255 bytes
    while (!line.startsWith(QLatin1String(":observ"))) {
        if (file.atEnd())
            break;
        // Only the word that departs from the default is looked for, so any other setting leaves
        // the default in place. Lines are lower-cased beforehand, so the case used in the template
        // does not matter.
        if (line.startsWith(QLatin1String(":cat_headingstyle"))) {
            if (line.contains(QLatin1String("inline")))
                inlineHeadings = true;
        } else if (line.startsWith(QLatin1String(":cat_headingmerge"))) {
            if (line.contains(QLatin1String("false")))
                mergeHeadings = false;
        } else if (line.startsWith(QLatin1String(":tot_issues"))) {
            if (line.contains(QLatin1String("true")))
                showTotal = true;
        }
        line = readLine(file, 0).toLower();
    }
    // The block is held in pieces as read. A longer line is cut, and a marker lying across the cut
    // would not be recognised.
    QStringList block;
    while (!file.atEnd())
        block.append(readLine(file, 1024));   // at most 1023 bytes a piece

    QString html = refreshLink(QStringLiteral("systemdetails"));
    if (showTotal) {
        if (observations.size() == 1)
            html += QStringLiteral("<div class='tot_issues'><p class='totissuestext'>There is 1 report</p></div>");
        else
            html += QStringLiteral("<div class='tot_issues'><p class='totissuestext'>")
                    + tr("There are %1 reports", "Gives the number of errors found").arg(observations.size())
                    + QStringLiteral("</p></div>");
    }

    QStringList remembered;
    for (const ObservDetail& observation : qAsConst(observations)) {
        for (QString text : qAsConst(block)) {
            // The marker's whole line is replaced by one list item per solution. Other text on
            // that line is not output, and without solutions the line gives nothing.
            if (text.contains(QLatin1String(":::solutionlist:"))) {
                for (const QString& solution : observation.diag)
                    html += QStringLiteral("<li class='statusdiag'>") + escaped(solution) + QStringLiteral("</li>");
                continue;
            }
            if (!inlineHeadings && text.contains(QLatin1String(":::headings:"))) {
                // This becomes the number of leading categories shared with the previous
                // observation, whose headings are not repeated. After hardware, camera, an
                // observation under hardware, pensensor gets only an h3 for pensensor, since the
                // first category is h2. Without merging it stays 0 and all headings are written.
                int from = 0;
                if (mergeHeadings) {
                    while (from < observation.categories.size() && from < remembered.size()
                           && observation.categories.at(from) == remembered.at(from))
                        ++from;
                    remembered = observation.categories;
                }
                for (int i = from; i < observation.categories.size(); ++i)
                    html += QStringLiteral("<h%1>").arg(i + 2) + escaped(observation.categories.at(i))
                            + QStringLiteral("</h%1>").arg(i + 2);
                continue;
            }
            // In the inline style the categories go out before the line's own text, wherever the
            // marker stood in it, and are repeated for every observation.
            if (text.contains(QLatin1String(":::headings:"))) {
                text.remove(QStringLiteral(":::headings:"));
                for (const QString& category : observation.categories)
                    html += escaped(category) + QLatin1Char(' ');
            }
            text.replace(QStringLiteral(":::impact:"), escaped(observation.impact));
            text.replace(QStringLiteral(":::title:"), escaped(observation.title));
            text.replace(QStringLiteral(":::desc:"), escaped(observation.desc));
            text.replace(QStringLiteral(":::value:"), escaped(observation.value));
            text.replace(QStringLiteral(":::units:"), escaped(observation.units));
            html += text;
        }
    }
    return html;
}

// With the apostrophes gone, attributes written in them stand unquoted, so their values must not
// contain blanks. Double quotes are kept through the escaping below. elementId is inserted as it
// stands, so it must not contain an apostrophe.
QString Tirnel::insertionScript(const QString& elementId, QString html)
{
    html.remove(QLatin1Char('\''));
    html.remove(QLatin1Char('\n'));
    // A JSON string: no character of the HTML can end the script.
    QString quoted;
    quoted.reserve(html.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : qAsConst(html)) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\') + QString(c);
        else if (u < 0x20 || u == 0x2028 || u == 0x2029 || c == QLatin1Char('<'))
            quoted += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return QStringLiteral("function myfunction(){var status = document.getElementById('") + elementId
           + QStringLiteral("');status.innerHTML = ") + quoted + QStringLiteral(";} myfunction()");
}

// The class names the present state, while the label names what a click will do.
QString Tirnel::laserButton(bool on)
{
    return on ? QStringLiteral("<button class=\"laseron\" onclick=\"tirnel.toggleVisLaser()\">Turn Laser Off</button>")
              : QStringLiteral("<button class=\"laseroff\" onclick=\"tirnel.toggleVisLaser()\">Turn Laser On</button>");
}
