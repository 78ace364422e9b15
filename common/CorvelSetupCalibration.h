// The optical board's setup calibration screen, the first calibration after
// the board is installed; a success is reported at once.
#pragma once

#include "CorvelStripeCalibration.h"

class CorvelSetupCalibration : public CorvelStripeCalibration {
    Q_OBJECT
public:
    CorvelSetupCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                           const QString& screenName, HidWrapper* hid);

protected:
    QString messageText(int state) const override;
    QString errorDetailText(int code) const override;
    bool reportSuccessAtOnce() const override { return true; }
    bool successPressResult() const override { return false; }
};
