// The firmware description parser over hostile documents.
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <cstddef>
#include <cstdint>

#include "xmlFirmwareParser.h"

// Writes the input bytes to a temporary file, gives its name to the parser, and asks for version,
// description and download data of each listed download's device section.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        return true;
    }();
    (void)quiet;
    QTemporaryFile file;
    if (!file.open())
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    // Closing flushes the buffered bytes, so a reader that knows only the name finds them all.
    file.close();
    xmlFirmwareParser parser(file.fileName());
    QStringList files, digests;
    for (int i = 0; i < parser.count(); ++i) {
        const QString section = parser.downloads.at(i).attributes.value(QStringLiteral("device")).toString();
        parser.getVersion(section, 0);
        parser.getDescription(section, 0);
        parser.getDownloadData(section, 0, files, digests);
    }
    return 0;
}
