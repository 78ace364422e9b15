#include "TirnelPage.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineSettings>

TirnelPage::TirnelPage(const QString& contentFolder, QObject* parent)
    : QWebEnginePage(parent), contentFolder_(contentFolder)
{
    // A window a script opens would load outside acceptNavigationRequest; no page opens one.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

bool TirnelPage::isAllowed(const QUrl& url, const QString& contentFolder)
{
    if (url.scheme() == QLatin1String("qrc"))
        return true;
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    // Both sides resolved, so neither ".." nor a link leads out of the folder.
    const QString folder = QFileInfo(contentFolder).canonicalFilePath();
    const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    if (file.isEmpty()) {
        // A missing page: judged by its cleaned path, shown as the view's error.
        const QString cleaned = QDir::cleanPath(url.toLocalFile());
        return cleaned.startsWith(QDir::cleanPath(contentFolder) + QLatin1Char('/'));
    }
    return file.startsWith(folder + QLatin1Char('/'));
}

bool TirnelPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool)
{
    if (isAllowed(url, contentFolder_))
        return true;
    qWarning() << "Tirnel: navigation refused:" << url.toString();
    return false;
}

void TirnelPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                          const QString& source)
{
    if (level == ErrorMessageLevel)
        qWarning().noquote() << "Tirnel page:" << source << line << message;
}
