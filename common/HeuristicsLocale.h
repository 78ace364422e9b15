// The language used in the names of translation files.
#pragma once

#include <QLocale>
#include <QString>

// TEST_LANG when set, else the first entry of LANGUAGE ("-" becomes "_"),
// else the locale's name.
QString heuristicsLocale(const QLocale& locale);
