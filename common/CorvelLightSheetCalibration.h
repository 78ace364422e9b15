// The optical board's light-sheet calibration screen: finger touches at swipe
// targets and a finger swipe along a line, watched by the board's camera.
#pragma once

#include "CorvelTargetCalibration.h"

class CorvelLightSheetCalibration : public CorvelTargetCalibration {
    Q_OBJECT
public:
    CorvelLightSheetCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                                const QString& screenName, HidWrapper* hid);

    // These getters expose what the last accepted packets left behind and change nothing. The
    // points mean little until a packet of their kind has arrived.
    QPoint swipeTarget() const { return m_target; }
    QPoint lineStart() const { return m_lineStart; }
    QPoint lineEnd() const { return m_lineEnd; }
    bool lineMode() const { return m_lineMode; }
    bool targetShown() const { return m_targetShown; }
    bool targetReached() const { return m_targetReached; }
    bool targetTouched() const { return m_targetTouched; }
    int lineProgress() const { return m_lineProgress; }

protected:
    QString messageText(int state) const override;
    QString errorDetailText(int code) const override;
    void stateMessage(const QByteArray& packet, int size) override;
    void touchMessage(const QByteArray& packet, int size) override;
    void drawTargets(QPainter& painter) override;
    QString cancelHint() const override;

private:
    QPoint m_target;
    QPoint m_lineStart, m_lineEnd;
    // Set by action 2 of a target packet and cleared when a new target is placed.
    bool m_targetReached = false;
    bool m_targetTouched = false;
    // Follows the last accepted state packet, and tells touchMessage whether its value is a
    // progress or a touch.
    bool m_lineMode = false;
    bool m_targetShown = false;
    // One byte from the board, 0 at the line's start and 255 at its end.
    int m_lineProgress = 0;
};
