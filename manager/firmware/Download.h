// The entries of a parsed firmware description: one version offered for a
// device section and the files it consists of. Plain value types.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

struct DownloadStep {
    QString file;
    QString md5;
    QMap<QString, QString> descriptions;
};

struct Download {
    QList<DownloadStep> steps;
    QMap<QString, QVariant> attributes;
    QMap<QString, QString> descriptions;
    // The step count the download element announced; steps are made as
    // their elements arrive, up to it.
    int stepCount = 0;
};
