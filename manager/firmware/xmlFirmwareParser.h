// Reads a firmware description file and answers which versions exist for a
// device section, which is recommended, what it requires, how it is described
// and which files make it up. Parses in its constructor.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Download.h"

class xmlFirmwareParser {
public:
    explicit xmlFirmwareParser(const QString& fileName);

    void parse();
    void addEntry(const Download& entry);
    int count() const { return downloads.size(); }
    int hasDownload(const QString& section) const;
    Download* getDownloadData(const QString& section, int index);
    QString getVersion(const QString& section, int index, bool& recommended);
    QString getVersion(const QString& section, int index);
    QString getRequiredVersion(const QString& section, int index);
    QString getDescription(const QString& section, int index);
    void getDownloadData(const QString& section, int index, QStringList& files, QStringList& digests);

    QList<Download> downloads;
    QString fileName;
};
