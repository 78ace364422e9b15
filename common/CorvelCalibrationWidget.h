// The abstract base of the optical board's calibration screens: the screen it
// covers, the board's calibration interface, and the drawing and command
// helpers the screens share. Each screen adds its own meta-object with the
// signal calibrationComplete(bool).
#pragma once

#include "CorvelFrames.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

class HidWrapper;
class QKeyEvent;
class QPainter;

// A text to translate in its screen's context, with its translator comment.
struct CorvelText {
    const char* source;
    const char* comment;
};

class CorvelCalibrationWidget : public QWidget {
public:
    static constexpr int kPictureSleepMs = 250;

    CorvelCalibrationWidget(QWidget* parent, int screen, bool boardScreen, const QString& screenName,
                            HidWrapper* hid);
    ~CorvelCalibrationWidget() override;

    virtual void keyPressEventHandler(QKeyEvent* event) = 0;
    virtual void initialise(unsigned int inputReportId, unsigned int inputReportSize, unsigned int outputReportId) = 0;
    virtual void calibrate() = 0;
    virtual void onDataReceived(QByteArray packet, unsigned long bytesRead) = 0;

    // Done with the board's interface: no more reports, read thread stopped,
    // so that the next screen can read from the same handle.
    void releaseDevice();

protected:
    // The entry of an error-code table (codes 0 to count - 1), else other.
    static QString tableText(const char* context, const CorvelText* table, int count, int code,
                             const CorvelText& other);
    static QString translated(const char* context, const CorvelText& text);

    // Ends the calibration reminder of the manager's settings (board screen only).
    void resetCalibrationReminder() const;
    // Input reports of inputReportId reach onDataReceived, queued; those of the
    // node's other collections are passed over. Starts the read thread.
    void startReading(unsigned int inputReportId, unsigned int inputReportSize);
    void stopReading();
    // One command as output report outputReportId (63 bytes); true only when all were written.
    bool writeFrame(const QByteArray& frame);
    // Repaint now, let pending events run, then pause the interface thread.
    void redraw(int pauseMs);

    void fill(QPainter& painter, const QColor& colour) const;
    static void drawCentred(QPainter& painter, const QString& image, const QPointF& centre);
    // The word-wrapped message over the bottom of the screen with the logo above it.
    void drawWrappedMessage(QPainter& painter, const QString& text) const;
    // The message in one block 40 pixels above the bottom edge with the logo above it
    // (one line, wrapped only where it is wider than the screen).
    void drawMessage(QPainter& painter, const QString& text) const;
    // The cancel hint near the bottom edge with the logo on it.
    void drawCancelHint(QPainter& painter, const QString& hint) const;
    // The arrow below the target and the rich-text instruction beside it.
    void drawInstruction(QPainter& painter, const QPoint& target, const QString& html) const;

    QString m_screenName;
    int m_screen;
    bool m_boardScreen;
    HidWrapper* m_hid;
    unsigned char m_outputReportId = corvel::kCalibrationOutReportId;

private:
    unsigned char m_inputReportId = corvel::kCalibrationInReportId;
    bool m_reading = false;
};
