// The control panel's Connections tab: pairing of wireless boards, the
// connections dialog, the check that every listed network hub is attached,
// the first automatic connection and a re-scan after network changes.
#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QWidget>

class QPushButton;
class QTimer;
class mgrwidget;

// details without its address field: the third ":"-separated piece emptied.
QString stripIPFromDetails(const QString& details);

class hardwarewidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kNetworkCheckMs = 30000;

    explicit hardwarewidget(mgrwidget* mainWindow);

    mgrwidget* mainWindow = nullptr;
    // True while the connections dialog or the reconnect question runs.
    bool isDialogOpen() const { return dialogOpen_; }

public slots:
    void onHardwareChange();
    void on_registerWX7_clicked();
    void on_expressionDesktop_clicked();
    void onlineStateChanged();
    void checkNetworkInterfaces();

private:
    // The question about one listed hub that is not attached (its server entry).
    void askToReconnect(const QString& entry);

    bool dialogOpen_ = false;
    QList<QNetworkInterface> lastInterfaces_;
    QTimer* timer_ = nullptr;
    QPushButton* registerButton_ = nullptr;
};
