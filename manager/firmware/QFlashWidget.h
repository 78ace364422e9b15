// The firmware update dialog for one device: a board, a hub, or a radio
// device behind a hub. It shows the device and the chosen file, checks the
// file against the device, keeps the update history and, with the transfer
// engines, runs the update. One modal dialog per request; its widgets are
// found by object name and its button slots connected by name.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QString>

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"

class Backend;
class QAuthenticator;
class QNetworkProxy;
class QNetworkReply;
class QTemporaryDir;
class QUrl;
class CorvelFirmwareUpdate;
class DfuFirmwareUpdate;
class QB3_5xxFirmwareUpdate;
class QBTouchFirmwareUpdate;
class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QTimer;
class mgrwidget;
class sennicfirmwareupdate;

// The history file: the shared one when it exists, else the user's own.
QString getHistoryPath();

// Attempts of the wait for the firmware-update mode, shared by every dialog of
// the process; used on the GUI thread only.
extern int retryCount;

class QFlashWidget : public QDialog {
    Q_OBJECT

public:
    explicit QFlashWidget(mgrwidget* mainWindow = nullptr);
    ~QFlashWidget() override;

    void setDevice(const _NUVRA_DEVICE_INFO& info, QString description);
    void configureSennicRecovery(QString section);
    void customiseGui();
    void displayDeviceInfo();
    void findNewDeviceInfo();
    bool engineeringMode();
    // The same, telling the user why the file needs the password.
    bool engineeringMode(const QString& reason);

    // History (QFlashWidget_history.cpp).
    void addToHistory(const QString& text);
    static void addToHistory(const QString& text, const QString& second);
    void displayHistory();
    // The device's version as history entries name it.
    QString historyDeviceVersion() const;

    // File choice and validation (QFlashWidget_validation.cpp).
    void browse();
    bool displayFileDetails(const QString& path);
    bool validateFile(const QString& path, _NUVRA_DEVICE_INFO& fileRecord, QString& message);
    bool validateVersion(const _NUVRA_DEVICE_INFO& fileRecord, QString& message);
    bool validate_RF_File(const QString& path, int deviceCode, QString& message);
    bool validateQBTouchFile(const QString& path, unsigned int vendorId, unsigned int productId, QString& message);
    bool validateCorvelFile(const QString& path, unsigned int vendorId, unsigned int productId, QString& message);
    bool validateQB3_5xxFile(const QString& path, unsigned int vendorId, unsigned int productId, unsigned int major,
                             unsigned int minor, unsigned int build, QString& message, QWidget* parent);
    bool validateSennicFile(const QString& path, QString& message);

    // Update run (QFlashWidget_run.cpp). Whether an engine thread's run is
    // going on: the main window then defers its re-enumerations.
    bool engineRunning() const;
    // The radio run; while one broadcasts, its Stop (the queue is kept).
    void rfUpdate();

    // Internet source (QFlashWidget_download.cpp).
    void downloadDescription();
    void setHttpProxy(QNetworkAccessManager* manager);
    void wiredWebUpgrade(const QString& descriptionFile);
    void RFWebUpgrade(const QString& descriptionFile);
    QString processXML(const QString& section, const QString& descriptionFile, int* found);
    // The section the wired road looks the device up under.
    QString wiredSectionName() const;
    // The dialog's private folder of downloads (0700), removed with the dialog.
    QString downloadFolder();

    // The 5 s rights timer; a child of the dialog.
    QTimer* rightsTimer() const { return rightsTimer_; }

    mgrwidget* mainWindow = nullptr;
    bool updateRunning = false;
    Backend* backend = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QFileInfo chosenFile;
    QList<QFileInfo> fileQueue;
    QList<QFileInfo> savedFileQueue;
    QTextEdit* historyView = nullptr;
    QNetworkAccessManager* networkManager = nullptr;
    int descriptionTarget = -1;
    QList<QString> downloadQueue;
    _NUVRA_DEVICE_INFO deviceInfo;
    QString deviceDescription;
    QString recoverySection;
    bool twoTouchBoard = false;
    bool isQBTouch = false;
    bool isQB3_5xx = false;
    bool isSennic = false;
    bool isCorvel = false;
    int sennicFailures = 0;
    QBTouchFirmwareUpdate* qbTouchUpdater = nullptr;
    CorvelFirmwareUpdate* corvelUpdater = nullptr;
    QB3_5xxFirmwareUpdate* qb3_5xxUpdater = nullptr;
    sennicfirmwareupdate* sennicUpdater = nullptr;
    NuvraBoardInfo boardInfo;

signals:
    void flashFinished();
    void processPelorinDescriptionData(QByteArray data, QString name);
    void processPelorinFirmware(QByteArray data, QString name);
    void validFile(bool valid);
    void upgrading(bool upgrade);
    void startAfterDownload();
    void startAfterBrowse();
    void abortRequest();

public slots:
    void reject() override;
    void checkRights();
    void on_load_clicked();
    void on_fromNet_clicked();
    void on_fromFile_clicked();
    void on_Start_clicked();
    void onUpgrading(bool upgrade);
    void onHardwareChange();
    void onUpdateProgress(int percentage, int state);
    void onPowerCycleDevice(int kind);
    void onUpdateFinished();
    void onCorvelUpdateComplete(bool success);
    void onSennicUpdateComplete(bool success);
    void onQBTouchUpdateComplete(bool success);
    void onQB3_5xxUpdateComplete(bool success);
    void onDownloadDescriptionFinished();
    void onProcessPelorinDescriptionData(QByteArray data, QString error);
    void onDownloadFirmwareFinished();
    void onProcessPelorinFirmware(QByteArray data, QString error);
    void onHttpReadProgress(qint64 done, qint64 total);
    void onProxyAuthenticate(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private:
    // A GET of url with verification on and only safe redirects, its end
    // going to finished.
    void sendRequest(const QUrl& url, void (QFlashWidget::*finished)());
    // Fetches the next step of downloadQueue; false when its address is refused.
    bool requestNextStep();
    // A bold status line that disappears after 5 s.
    void showTransientStatus(const QString& html);
    QString replyError(QNetworkReply* reply) const;
    // A download's error: the status line, and for a server that was never
    // reached a box that says to check the network and the proxy.
    void reportDownloadError(const QString& error);
    void handOver(const QString& fileName);

    void saveForExternalProgram();
    void wiredUpdate();
    void startSennicFirmwareUpdate();
    // The optical board's run: the engine transfers inside this call
    // (QFlashWidget_corvel.cpp).
    void corvelUpdate();
    // One attempt of the wait for the firmware-update mode: on an answer the
    // transfer runs, else another attempt 500 ms later, up to the shared limit.
    void dfuAttempt();
    void touchBoardStart();
    // The engine of the family that goes through the firmware-update mode, if any.
    DfuFirmwareUpdate* dfuEngine() const;
    void enterRunningState();
    // The end of a run of an HID family engine whose flag the caller has
    // cleared: message, history, controls; the dialog closes when asked.
    void completeHidRun(bool success, bool closeDialog);
    bool chosenFileUnchanged() const;
    void recordAttempt();
    void setRunControlsEnabled(bool enabled);
    // Takes the engine of a run on its own thread (the wired one, and those
    // derived from it), connects its progress and end, and starts it.
    void startEngine(Backend* engine);

    QString deviceText() const;
    // A question box of the dialog, No by default; true on Yes.
    bool askYesNo(const QString& question);
    void warn(const QString& text);

    QTimer* rightsTimer_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* deviceData_ = nullptr;
    QLabel* deviceVersion_ = nullptr;
    QLabel* fileData_ = nullptr;
    QLabel* fileVersion_ = nullptr;
    QRadioButton* fromNet_ = nullptr;
    QRadioButton* fromFile_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* start_ = nullptr;
    QTemporaryDir* downloads_ = nullptr;
    // A password was typed and refused during the current version check.
    bool passwordWrong_ = false;
    // The host of the last reply when it failed without reaching its server.
    QString unreachableHost_;
    QTimer* statusTimer_ = nullptr;
};
