// The calibration program's board side: putting the chosen board into the
// device service's calibration mode and back, and the packet callback that
// turns the board's messages into calibration clicks and selector moves. The
// class is also the pen calibration window; its statics serve every calibrator.
#pragma once

#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>

class QCalibration : public QWidget {
    Q_OBJECT
public:
    explicit QCalibration(QWidget* parent = nullptr);

    // False when the program has no library binding.
    static bool OpenBoard(bool selectionMode);
    // Leaves calibration mode, runs the reminder step and releases the binding
    // (kept while s_keepBinding is set).
    static void CloseBoard();
    // On the client library's callback thread.
    static void data_callback(int instance, const unsigned char* data, unsigned int length, void* user);

    // Whether the reminder of the calibration with more points is due.
    static bool reminderDue(bool calibrated, int mainPoints, bool mainAllowsMore, const QDate& today,
                            int counter);
    static constexpr const char* kReminderKey = "calibration.points.reminder";
    static constexpr int kReminderDefault = 10;

    // The main pen calibration window (null until one exists); read by the callback thread.
    static std::atomic<QCalibration*> m_wMain;
    // The screen selector while it runs: its slots advance(), select() and
    // exitSelector() take the board's messages. Interface thread only.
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
    bool allowsMorePoints() const { return m_allowMorePoints; }

signals:
    // 1: a calibration click, 2: the user quits.
    void calibrationClicked(int what);

protected:
    int m_points = 5;
    bool m_allowMorePoints = false;
};
