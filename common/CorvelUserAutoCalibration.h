// The optical board's automatic calibration screen, the one a user runs.
#pragma once

#include "CorvelStripeCalibration.h"

class CorvelUserAutoCalibration : public CorvelStripeCalibration {
    Q_OBJECT
public:
    CorvelUserAutoCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                              const QString& screenName, HidWrapper* hid);

    // A success shown and acknowledged by a touch, or reported at once.
    void enableSuccessMessage(bool enable);

protected:
    QString messageText(int state) const override;
    QString errorDetailText(int code) const override;
    bool reportSuccessAtOnce() const override { return !m_successMessage; }
    bool successPressResult() const override { return true; }

private:
    bool m_successMessage = false;
};
