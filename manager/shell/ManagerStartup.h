// What the manager does before its window exists: the command-line words, the
// translations, the device service's owner and the tray wait.
#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QLocale;
class QTranslator;

namespace ManagerStartup {

constexpr const char* kApplicationId = "Nuvramanager";
constexpr const char* kLanguageDir = "/usr/local/share/halvane/languages";
constexpr const char* kSuiteLanguageDir = "/usr/share/halvane/languages";
constexpr const char* kClassroomServerDir = "/opt/halvane/NuvraRallio/Server";
constexpr const char* kBoardDirectory = "/tmp/nuvraboard";
constexpr int kTrayChecks = 30;

// The word an argument names: its first part between "--", "-" and "/",
// lower-cased; empty when it has none.
QString argumentWord(const QString& argument);

// Sends the message each word asks for and performs the other words; what
// the program returns afterwards is always 0.
void handleArguments(const QStringList& arguments);

// Loads "nuvramgr_<language>" and "qt.<language>" from the languages folder
// (then the suite's), installs both and sets right-to-left for Arabic and
// Hebrew. The locale becomes the default locale first. Returns the language
// used in the file names.
QString installTranslations(QApplication& app, QTranslator& manager, QTranslator& qt,
                            const QLocale& systemLocale);

// Whether the device service runs under another user of this computer (the
// first process named so in /proc; system accounts below 1000 never count).
bool serviceRunningAsSomeoneElse(const QString& procRoot = QStringLiteral("/proc"));

// Puts the classroom server's folder in front of PATH when PATH is set.
void extendPath();

// Checks for a system tray up to kTrayChecks times, a second apart.
bool waitForSystemTray();

// Creates the service's folder, sticky and open to all as the service makes
// it, when it is missing; an existing path (folder, file or link) is left as
// it is.
void ensureBoardDirectory(const QString& path = QString::fromLatin1(kBoardDirectory));

} // namespace ManagerStartup
