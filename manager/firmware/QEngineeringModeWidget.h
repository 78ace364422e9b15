// Asks for the engineering-mode password that unlocks a firmware file not
// meant for the device. It only collects the text; the caller compares it
// (engineeringModeGranted) and the text goes with the dialog.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class QEngineeringModeWidget : public QDialog {
    Q_OBJECT

public:
    enum class Outcome { Granted, Cancelled, WrongPassword };

    explicit QEngineeringModeWidget(QWidget* parent = nullptr);
    ~QEngineeringModeWidget() override;

    const QString& enteredPassword() const { return password_; }
    // Why this file needs the password, shown above the request (object name "reason").
    void setReason(const QString& reason);

    // Runs the dialog modally: granted only after Ok with a non-empty text
    // equal, case-sensitively, to the password; a different text is a wrong
    // password, Cancel or an empty text a cancel.
    static Outcome askPassword(QWidget* parent, const QString& password, const QString& reason = QString());
    static bool engineeringModeGranted(QWidget* parent, const QString& password, const QString& reason = QString());

public slots:
    void on_Password_textChanged(const QString& text);

private:
    QString password_;
    QLabel* reason_ = nullptr;
};
