/*
 * Builds a program's full path from the executable's own folder unless setDirectory() has named
 * another; an empty directory restores the default.
 */
#include "SuitePrograms.h"

#include <QCoreApplication>

QString SuitePrograms::directory_;

QString SuitePrograms::path(const char* program)
{
    const QString dir = directory_.isEmpty() ? QCoreApplication::applicationDirPath() : directory_;
    return dir + QLatin1Char('/') + QLatin1String(program);
}

void SuitePrograms::setDirectory(const QString& directory)
{
    directory_ = directory;
}
