// The control panel's version-2 response server tab: picks and tests the
// server URL and sets the hub name, both kept in the "Rallio2" settings.
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class Rallio2Settings;
class mgrwidget;

class Rallio2Widget : public QWidget {
    Q_OBJECT

public:
    explicit Rallio2Widget(mgrwidget* mainWindow);
    ~Rallio2Widget() override;

    void FillServerComboBox();
    void SetUpHubs();
    void testServer();
    bool checkHubName();
    QString currentServerUrl() const { return serverUrl_; }

    bool eventFilter(QObject* object, QEvent* event) override;

    mgrwidget* mainWindow = nullptr;

public slots:
    void serverNameChangeFlag(const QString& text);
    void serverNameChangedSlot(const QString& text);
    void onTestFinished();
    void imgClientUrl_Pressed();
    void imgConfigUrl_Pressed();
    void hubNameChangedSlot();

private:
    void hideLinks();

    QString serverUrl_;
    Rallio2Settings* settings_;
    QNetworkAccessManager* network_;
    // The test of the URL shown: an earlier one that ends after it is stale.
    QNetworkReply* testReply_ = nullptr;
    bool filling_ = false;
    bool textEdited_ = false;
    int cursorsSet_ = 0;

    QComboBox* serverBox_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    QPushButton* clientUrlButton_;
    QLabel* clientUrl_;
    QPushButton* configUrlButton_;
    QLabel* configUrl_;
    QLineEdit* hubName_;
    QLabel* hubIcon_;
    QLabel* hubText_;
};
