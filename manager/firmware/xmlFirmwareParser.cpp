/*
 * Runs a SAX reader over the named file at construction, then answers lookups from the list that
 * run filled. The getters go through getDownloadData(), which scans for the index-th entry of a
 * section in file order, so hasDownload() gives the range of valid indexes. A missing entry comes
 * back as a null pointer, an empty string or empty lists, so callers can ask without checking the
 * index first.
 */
#include "xmlFirmwareParser.h"

#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include "xmlFirmwareHandler.h"

xmlFirmwareParser::xmlFirmwareParser(const QString& name)
    : fileName(name)
{
    parse();
}

// The SAX reader is deprecated in Qt 5.15 but is the reader this format is
// defined by (its entity handling and error recovery included).
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void xmlFirmwareParser::parse()
{
    // The file is not opened here: the input source opens it for reading. If that fails, no entry
    // is added.
    QFile file(fileName);
    QXmlInputSource source(&file);
    // The handler reports back through this pointer while the reader runs. The list is not cleared
    // first, so a second parse() appends to it.
    xmlFirmwareHandler handler(this);
    QXmlSimpleReader reader;
    reader.setContentHandler(&handler);
    // Entries finished before an error stay.
    reader.parse(source);
    qDebug() << "Found" << downloads.size();
    for (const Download& d : downloads) {
        qDebug() << d.attributes.value(QStringLiteral("device")).toString() << "@"
                 << d.attributes.value(QStringLiteral("file")).toStringList();
        qDebug() << d.attributes.value(QStringLiteral("recommended")).toBool();
    }
}
QT_WARNING_POP

void xmlFirmwareParser::addEntry(const Download& entry)
{
    downloads.append(entry);
}

int xmlFirmwareParser::hasDownload(const QString& section) const
{
    int n = 0;
    for (const Download& d : downloads)
        if (d.attributes.value(QStringLiteral("device")).toString() == section)
            ++n;
    return n;
}

Download* xmlFirmwareParser::getDownloadData(const QString& section, int index)
{
    int n = 0;
    // The counter moves only on a section match. For index 1 it reaches 2 at the second match; a
    // negative index matches nothing. The pointer leads into the list and holds only until the
    // list changes.
    for (Download& d : downloads)
        if (d.attributes.value(QStringLiteral("device")).toString() == section && ++n == index + 1)
            return &d;
    return nullptr;
}

QString xmlFirmwareParser::getVersion(const QString& section, int index, bool& recommended)
{
    recommended = false;
    const Download* d = getDownloadData(section, index);
    if (!d)
        return QString();
    const auto flag = d->attributes.constFind(QStringLiteral("recommended"));
    if (flag != d->attributes.constEnd())
        recommended = flag.value().toBool();
    return d->attributes.value(QStringLiteral("version")).toString();
}

QString xmlFirmwareParser::getVersion(const QString& section, int index)
{
    bool recommended = false;
    return getVersion(section, index, recommended);
}

QString xmlFirmwareParser::getRequiredVersion(const QString& section, int index)
{
    const Download* d = getDownloadData(section, index);
    return d ? d->attributes.value(QStringLiteral("requires")).toString() : QString();
}

QString xmlFirmwareParser::getDescription(const QString& section, int index)
{
    const Download* d = getDownloadData(section, index);
    if (!d)
        return QString();
    // A name such as "de_DE" is tried whole, then as "de", then the default text is used.
    const QString locale = QLocale().name();
    const QString fallback = d->descriptions.value(QStringLiteral("default"));
    if (d->descriptions.contains(locale))
        return d->descriptions.value(locale);
    if (d->descriptions.contains(locale.left(2)))
        return d->descriptions.value(locale.left(2));
    qDebug() << locale << ": no description in firmware xml";
    return fallback;
}

void xmlFirmwareParser::getDownloadData(const QString& section, int index, QStringList& files, QStringList& digests)
{
    // Cleared first, so an unknown entry leaves both lists empty. Otherwise position i in each
    // belongs to the same step.
    files.clear();
    digests.clear();
    const Download* d = getDownloadData(section, index);
    if (!d)
        return;
    for (const DownloadStep& step : d->steps) {
        files.append(step.file);
        digests.append(step.md5);
    }
}
