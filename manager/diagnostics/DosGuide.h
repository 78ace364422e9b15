// The full-screen installation guide: dosguide/index.html of the content
// folder, published to the page as "dosguide" (Exit, outside links, the
// installation calibration). While it is up the optical board's pens and
// touch go to the client programs, not to the system pointer.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QString>

class QWebChannel;
class QWebEngineView;
class Tirnel;

class DosGuide : public QDialog {
    Q_OBJECT
public:
    // window is the diagnostics window; it runs the guide modally.
    DosGuide(QDir& content, QWidget* window, Qt::WindowFlags flags);
    ~DosGuide() override;

    // On the first USB board of type 103: save (with save), else set
    // destination; with restore, what was saved goes back to the board it was
    // saved from, wherever it is now in the device list.
    void setPointerDestinations(bool save, bool restore, unsigned char destination);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The outside links the guide hands to the desktop.
    static bool isExternalUrlAllowed(const QUrl& url);

    // Test access.
    QWebEngineView* view() const { return view_; }
    bool hasSavedDestinations() const { return saved_; }

signals:
    void startCalibration();

public slots:
    void Exit();
    void LaunchExternal(QString url);
    void LaunchCalibration();

private slots:
    void loadIndex();

private:
    QWebEngineView* view_ = nullptr;
    QDir content_;
    unsigned char savedPens_[4] = {0, 0, 0, 0};
    unsigned char savedTouch_ = 0;
    Tirnel* window_ = nullptr;
    QWebChannel* channel_ = nullptr;
    // Whether destinations were saved, and from which board.
    bool saved_ = false;
    QByteArray savedBoard_;
    bool calibrating_ = false;
};
