// The guided full-screen data capture of the diagnostics window: the board's
// status files, up to 30 s of drawing with the board's VCD trace, the merged
// trace and one zip archive of it all. The drawing (annotation) and the
// archive are in Diagnostics_annotation.cpp and Diagnostics_archive.cpp.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class NuvraWrapper;
class QImage;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class Tirnel;

class Diagnostics : public QDialog {
    Q_OBJECT
public:
    enum Events { EventStart = 0, EventStop = 1, EventTimeUp = 2, EventExit = 3 };
    enum States { Idle = 0, Ready = 1, Recording = 2 };
    static constexpr int kSlots = 132;   // pens 1 to 4, then touch contacts 0 to 127

    Diagnostics(QWidget* parent, Qt::WindowFlags flags);
    ~Diagnostics() override;

    void stateMachine(Events event, unsigned int mode);
    void displayButtons(bool single);
    void setButtonEnabled(QPushButton* button, bool on);
    void updateProgressBar(int value);
    void addTextToLog(const QString& text);
    QString getTirnelTempPath();
    void cleanTempDir(const QString& dir, bool removeDir);
    void exitDiagnotics();

    // Annotation.
    void startAnnotation(unsigned char mode);
    void stopAnnotation();
    void SetPointerDestinations(bool save, bool restore, unsigned char destination);
    static void data_callback(int instance, const unsigned char* packet, unsigned int size, void* context);

    // Archive; each returns whether its file was written.
    bool writeInfoTxtFile(const QString& dir);
    // The system the capture runs on, as info.txt names it: the distribution and the kernel.
    static QString systemDescription();
    bool combineVCDFiles(const QString& dir);
    bool tempToZip(const QString& zipName, const QString& dir);

    // Test access.
    static States state();
    static NuvraWrapper* wrapper();
    static QPoint slot(int index);
    static QRect screenSize();
    QPushButton* button(const char* name) const;
    QLabel* instruction() const { return instructionLabel; }
    QLabel* percent() const { return percentLabel; }
    QProgressBar* progress() const { return progressBar; }
    QWidget* progressWidget() const { return progressRow; }
    QTextEdit* log() const { return logView; }
    bool annotating() const { return canvas != nullptr; }
    bool destinationsSaved() const { return saved_; }

signals:
    void startClicked();
    void stopClicked();

public slots:
    void reject() override;

private slots:
    void startClickRxd();
    void startClickRxdSystem();
    void startClickRxdPrivate();
    void stopClickRxd();
    void exitClickRxd();
    void vcdTimerExpired();
    void stopButtonDelayedEnableTimout();
    void updateTimer();
    void setSizes();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fetch();
    void startRecording(unsigned int mode);
    void finish();
    QString askArchiveName();
    void showOutcome(bool saved);

    QPushButton* startButton;
    QPushButton* startSystemButton;
    QPushButton* startPrivateButton;
    QPushButton* stopButton;
    QPushButton* exitButton;
    QTextEdit* logView;
    QLabel* instructionLabel;
    QWidget* progressRow;
    QLabel* progressCaption;
    QProgressBar* progressBar;
    QVBoxLayout* mainLayout;
    QHBoxLayout* buttonRow = nullptr;
    bool touchSeen = false;
    bool stopHit = false;
    QImage* canvas = nullptr;
    unsigned char savedPenDestinations[4] = {0, 0, 0, 0};
    unsigned char savedTouchDestination = 0;
    QTimer* repaintTimer = nullptr;
    QPoint lastPos[kSlots];
    QLabel* percentLabel;
    QTimer* captureTimer = nullptr;
    unsigned char secondsLeft = 0;
    Tirnel* tirnelWindow;

    // The board the destinations were saved from (instance and device name).
    bool saved_ = false;
    int savedInstance_ = -1;
    QString savedName_;
    bool redirected_ = false;   // destinations set since the last restore
    bool busy_ = false;         // inside Fetch or Finish: Escape waits
    bool exited_ = false;
    QStringList failures_;      // files of this capture that could not be written
    QStringList missing_;       // what the board did not give this capture
};
