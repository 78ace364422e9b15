// The calibration program's board side: putting the chosen board into the
// device service's calibration mode and back, and the packet callback that
// turns the board's messages into calibration clicks and selector moves. The
// class is also the pen calibration window; its statics serve every calibrator.
#pragma once

#include "NuvraBoardProtocol.h"

#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <vector>

class QPainter;

class QCalibration : public QWidget {
    Q_OBJECT
public:
    // One full-screen window per screen; the main one shows the targets.
    QCalibration(int screen, bool main, const QString& screenName, int points);
    ~QCalibration() override;

    // False when the program has no library binding.
    static bool OpenBoard(bool selectionMode);
    // Leaves calibration mode, runs the reminder step and releases the binding
    // (kept while s_keepBinding is set).
    static void CloseBoard();
    // On the client library's callback thread.
    static void data_callback(int instance, const unsigned char* data, unsigned int length, void* user);

    // Maps the slates of the hub in s_devInfo onto one screen; false without a binding.
    static bool calibrateHub();

    // Whether the reminder of the calibration with more points is due.
    static bool reminderDue(bool calibrated, int mainPoints, bool mainAllowsMore, const QDate& today,
                            int counter);
    static constexpr const char* kReminderKey = "calibration.points.reminder";
    static constexpr int kReminderDefault = 10;

    // The main pen calibration window (null until one exists); read by the callback thread.
    static std::atomic<QCalibration*> m_wMain;
    // The screen selector while it runs; it takes the board's messages.
    // Interface thread only.
    static QPointer<QDialog> s_screenSelector;
    // The helper that runs while a pen or finger is down on a HID board; its
    // slots start() and stop() are called. Interface thread only.
    static QPointer<QObject> s_hidTouchHelper;
    static bool m_bCalibrated;
    static bool s_bTouchCalibration;
    // Set while the hubs of a hubs-only run are calibrated one after another.
    static bool s_keepBinding;

    // The number of points of this window's calibration and whether it offers more.
    int pointCount() const { return m_points; }
    bool allowsMorePoints() const { return m_bExtended; }

    // The union of all screens, moved to (0, 0); null without screens.
    static QRect getDesktopGeometry();
    static QString globalStyleSheet();
    // Smallest left and top over all screens and 0.
    static QPoint desktopOrigin();

    // Stores a click's raw point; public for the tests of the modes.
    void capturePoint(int click, int x, int y);
    void calcHitTestRectangles();
    bool setTransform(_calibration_quad_region& cell);
    // Grid point order: the next index after current, serpentine by rows.
    static int nextGridPoint(int current, int columns);

    static _CALIB_DATA calib_data;
    static int corner;
    static QElapsedTimer lastClick;
    static constexpr int kDebounceMs = 750;
    // How long the outcome of a finished calibration stays on the screen;
    // a tap closes it sooner.
    static constexpr int kOutcomeMs = 2500;

    // What the main window tells over its targets: the outcome of a finished
    // calibration, or why the targets start over (empty: nothing).
    const QString& outcome() const { return m_outcome; }
    const QString& notice() const { return m_notice; }

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    const std::vector<_calibration_quad_region>& regions() const { return m_regions; }

public slots:
    void on_calibrationClicked(int kind);
    void on_calibrationFinished();
    void externalMessage(const QString& message);

signals:
    // 1: a calibration click, 2: the user quits.
    void calibrationClicked(int what);
    void calibrationFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintEventStandard();
    void paintEventExtended();
    // False when the fit gives no usable matrix (the user has been told).
    bool touchFit();
    // Shows the outcome in place of the targets and ends the program's event
    // loop kOutcomeMs later (or at the next tap).
    void showOutcome(const QString& text);
    // The outcome, or the notice of a failed round, over the middle of the window.
    void drawMessages(QPainter& p) const;
    // Where the five targets sit in this window.
    QPoint target(int index) const;

    double m_cornerPoints[8][2] = {};
    bool m_bMain = false;
    QRect m_screenRect;
    QString m_screenName;
    int m_points = 5;
    QPixmap m_logo;
    int m_current = 0;
    int m_columns = 0, m_rows = 0;
    std::vector<_calibration_point> m_gridPoints;
    std::vector<_calibration_quad_region> m_regions;
    bool m_bExtended = true;
    uint64_t m_captured = 0;
    bool m_finishEmitted = false;
    QString m_outcome;
    QString m_notice;
};
