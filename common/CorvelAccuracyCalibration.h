// The optical board's accuracy calibration screen, for the pen (0) or the
// finger (any other value): the user touches each target the board announces.
#pragma once

#include "CorvelTargetCalibration.h"

#include <QList>

class CorvelAccuracyCalibration : public CorvelTargetCalibration {
    Q_OBJECT
public:
    CorvelAccuracyCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                              const QString& screenName, HidWrapper* hid, int finger);

    QPoint currentTarget() const { return m_target; }
    const QList<QPoint>& doneTargets() const { return m_doneTargets; }
    bool targetReached() const { return m_targetReached; }
    bool targetDone() const { return m_targetDone; }

protected:
    QString messageText(int state) const override;
    QString errorDetailText(int code) const override;
    void stateMessage(const QByteArray& packet, int size) override;
    void touchMessage(const QByteArray& packet, int size) override;
    void drawTargets(QPainter& painter) override;
    QString cancelHint() const override;

private:
    int m_finger;
    QPoint m_target;
    QList<QPoint> m_doneTargets;
    bool m_targetReached = false;
    bool m_targetDone = false;
};
