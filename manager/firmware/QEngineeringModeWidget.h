// Asks for the engineering-mode password that unlocks a firmware file not
// meant for the device. It only collects the text; the caller compares it
// (engineeringModeGranted) and the text goes with the dialog.
#pragma once

#include <QDialog>
#include <QString>

class QEngineeringModeWidget : public QDialog {
    Q_OBJECT

public:
    explicit QEngineeringModeWidget(QWidget* parent = nullptr);
    ~QEngineeringModeWidget() override;

    const QString& enteredPassword() const { return password_; }

    // Runs the dialog modally: true only after Ok with a non-empty text equal,
    // case-sensitively, to the password.
    static bool engineeringModeGranted(QWidget* parent, const QString& password);

public slots:
    void on_Password_textChanged(const QString& text);

private:
    QString password_;
};
