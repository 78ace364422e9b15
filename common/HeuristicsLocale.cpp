/*
 * Picks the language from the environment before the locale: LANGUAGE=pt-BR:en gives pt_BR, while
 * a non-empty TEST_LANG wins over both and is used exactly as written.
 */
#include "HeuristicsLocale.h"

#include <QDebug>

QString heuristicsLocale(const QLocale& locale)
{
    qDebug() << "System Locale Language:" << locale.name();
    QString language;
    const QString test = qEnvironmentVariable("TEST_LANG");
    if (!test.isEmpty()) {
        language = test;
    } else {
        const QString preference = qEnvironmentVariable("LANGUAGE").section(':', 0, 0).trimmed();
        language = preference.isEmpty() ? locale.name() : QString(preference).replace('-', '_');
    }
    qDebug() << "Locale Language:" << language;
    return language;
}
