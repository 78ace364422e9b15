// The control panel's Options tab: the network proxy of firmware downloads
// and the address of the firmware description. Each change is saved at once.
#pragma once

#include <QString>
#include <QWidget>

class mgrwidget;

class settingswidget : public QWidget {
    Q_OBJECT

public:
    explicit settingswidget(mgrwidget* mainWindow);

    // The address without user name or password: credentials go through the
    // login dialog only.
    static QString withoutUserInfo(const QString& address);

    mgrwidget* mainWindow = nullptr;

signals:
    // After the choice has been stored and saved.
    void stayOnTopChanged(bool onTop);

public slots:
    void on_url_textChanged(const QString& text);
    void on_upgradeurl_textEdited(const QString& text);
    void on_useproxy_clicked(bool checked);
    void on_stayOnTop_clicked(bool checked);
};
