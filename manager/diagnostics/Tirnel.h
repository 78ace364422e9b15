// The optical board's "System Tools" window: installed HTML pages in two web
// views (menu and page) acting on the board through the web-channel object
// "tirnel", a connection check every 5 s, status pages built from the board's
// status report, status files, trace, camera and VCD streams, calibrations
// and the visible laser. The status report functions are static and need no
// window.
#pragma once

#include "ObservDetail.h"
#include "Status.h"

#include <QByteArray>
#include <QDir>
#include <QDomElement>
#include <QDomNode>
#include <QDomNodeList>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QWidget>

class CorvelServices;
class NuvraWrapper;
class QCloseEvent;
class QDialog;
class QTimer;
class QWebChannel;
class QWebEngineView;
class aboutwidget;
class CameraView;
class Diagnostics;
class DosGuide;

extern int SWVER_LEN;

class Tirnel : public QWidget {
    Q_OBJECT
public:
    Tirnel(QWidget* parent, const QString& page, const QString& version, unsigned vendorId, unsigned productId);
    ~Tirnel() override;
    // Run before the first web view of the process: Qt WebEngine ends the
    // whole program when it starts as root with Chromium's sandbox on, so
    // as root the sandbox is switched off (the views show only installed
    // pages and stay on them, TirnelPage). Does nothing for other users.
    static void prepareWebEngine();
    // The hardware tab's factory of the window.
    static QWidget* create(QWidget* parent, const QString& page, const QString& version, unsigned vendorId,
                           unsigned productId);

    bool initialiseDevice();
    QString getContentPath();
    void startConnectionTimer(QString page);
    NuvraWrapper* getMgrWrapper();
    void showPleaseWait();

    // Status pages: the fragments inserted into "statussummary" and
    // "detailedstatus", and the fault list rendered through templates/status.tmpl.
    QString getStatusSummary();
    QString getDetailedStatus();
    QString parseStatusTemplate(QList<ObservDetail>& observations);

    // Board files saved into a folder; each returns whether the file was written.
    bool saveSSRFile(const QString& folder);
    bool saveErrorLog(const QString& folder);
    bool saveUserConfig(const QString& folder);
    bool saveFactoryConfig(const QString& folder);
    bool saveTextFile(const QString& folder, const QString& fileName, const QString& command);
    void writeToTraceLog(QString paragraph);

    // --- Status report model, without a window ---
    static void parseSSR(QDomElement element, int depth, QStringList categories, QList<ObservDetail>& out);
    static void filterObservations(QList<ObservDetail>& list);
    static QDomNode getLatestObs(QDomNodeList& nodes, const QString& title);
    static QString getUnits(QDomNode& observation);
    static void getSoftwareDetails(QDomElement& root, QMap<QString, QString>& rows);
    static void getEnvironmentDetails(QDomElement& root, QMap<QString, QString>& rows);
    static void getHardwareDetails(QDomElement& root, QMap<QString, QString>& rows);
    static void getProcDetails(QDomElement& root, QMap<QString, QString>& rows);

    // --- Status pages, without a window ---
    enum class FragmentKind { Summary, Detailed };
    // What the caller must do after a fragment was built.
    enum class FragmentFollowUp { None, Retry, EmergencyStop };
    static QString statusFragment(FragmentKind kind, int result, const QString& reply, const QString& templatePath,
                                  FragmentFollowUp* followUp);
    static QString renderStatusTemplate(const QString& templatePath, QList<ObservDetail>& observations);
    static QString refreshLink(const QString& page);
    // The script that sets an element's inner HTML; the HTML enters it as a
    // JSON string after the apostrophes and line feeds were removed.
    static QString insertionScript(const QString& elementId, QString html);
    static QString laserButton(bool on);

    // --- Board operations, without a window ---
    // A camera frame as a grey picture; null when the frame is too short.
    static QImage cameraFrameToImage(const QByteArray& img);
    // "<folder>/tirnel" in the user's private runtime folder, made 0700;
    // empty when it is a link, another user's or cannot be made.
    static QString captureFolder();
    // Writes bytes to a new or emptied file without following a link.
    static bool writeFileNoFollow(const QString& path, const QByteArray& bytes);
    static bool isValidPageName(const QString& page);
    static void parseVersion(const QString& version, int& major, int& minor);

    // Test access.
    CorvelServices* services() const { return services_; }
    QWebEngineView* pageView() const { return pageView_; }
    QWebEngineView* menuView() const { return menuView_; }
    bool isConnected() const { return connected_; }
    bool isStreamRunning() const { return streamRunning_; }
    bool isSpecialPage() const { return specialPage_; }
    bool isLaserOn() const { return laserOn_; }
    QString startPage() const { return startPage_; }
    QString captureBaseName() const { return captureBase_; }
    const QPixmap& cameraPicture() const { return cameraPicture_; }
    static bool checkSuspended();
    static unsigned vcdChunkCounter();

signals:
    void statusChanged(Status::StatusEnum newStatus);
    void newCameraPicture(QPixmap* newPicture);
    void tirnelWindowClosing();
    void navTo(QString dest);
    void connectedNotify(bool connected);
    void beamOraPresent(bool present);
    void launchDOSGuide();

protected slots:
    void pageLoaded(bool OK);
    void menuLoaded(bool OK);
    void pageChanging();

public slots:
    void starttrace();
    void stoptrace();
    void emergencyStopTrace();
    void startcamera(bool visible);
    void stopcamera();
    void startVCDCapture();
    void stopVCDCapture();
    void saveStatusFiles();
    void installationCalibration();
    void setupCalibration();
    void userCalibration();
    void refreshCamera(QByteArray img);
    void nav(QString url);
    void toggleVisLaser();
    // The menu's connection state and guide entry, sent again to a page that
    // may have missed the check after its load.
    void checkMenu();

private slots:
    void checkConnected(bool loadAnyway);
    void checkConnected();
    void vcdDataRxd(QByteArray data);
    void completeEmergencyStopTrace();
    void retrySSRPage();
    void lightsheetCalibration();
    void penAccuracyCalibration();
    void fingerAccuracyCalibration();
    void userinstallCalibration();
    void triggerCameraStart();
    void triggerCameraStop();
    void pleaseWaitTimeout();
    void createDOSGuideDlg();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString pageUrl(const QString& page);
    void launchCalibration(int code);
    void loadMenu();
    QString statusFor(FragmentKind kind);

    QDir contentFolder_{QStringLiteral(".")};
    aboutwidget* hardwareTab_ = nullptr;
    QWebEngineView* pageView_ = nullptr;
    QWebEngineView* menuView_ = nullptr;
    CameraView* cameraView_ = nullptr;
    QTimer* connectionTimer_ = nullptr;
    QPixmap cameraPicture_;
    Diagnostics* captureDialog_ = nullptr;
    QString startPage_;
    QString menuUrl_;
    QString captureBase_;
    CorvelServices* services_ = nullptr;
    bool connected_ = false;
    bool streamRunning_ = false;
    // The stream was started by a page (a trace), not by a dialog that stops its own.
    bool pageStream_ = false;
    bool specialPage_ = false;
    bool visibleCamera_ = false;
    QDialog* pleaseWait_ = nullptr;
    quint32 vendorId_ = 0;
    quint32 productId_ = 0;
    bool laserOn_ = false;
    DosGuide* guide_ = nullptr;
    QWebChannel* pageChannel_ = nullptr;
    QWebChannel* menuChannel_ = nullptr;
};
