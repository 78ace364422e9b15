// A web page that stays on one content folder: navigations to anything but
// the folder's files and qrc: resources are refused, and scripts open no
// windows, so no other page ever reaches the objects published on its web
// channel.
#pragma once

#include <QString>
#include <QWebEnginePage>

class TirnelPage : public QWebEnginePage {
    Q_OBJECT
public:
    TirnelPage(const QString& contentFolder, QObject* parent);

    // Whether url is a file in the content folder or a qrc: resource.
    static bool isAllowed(const QUrl& url, const QString& contentFolder);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    const QString contentFolder_;
};
