// Asks for a user name and a password (the proxy login of firmware
// downloads). The two members always hold what the fields show.
#pragma once

#include <QDialog>
#include <QString>

class authenticationdialog : public QDialog {
    Q_OBJECT

public:
    explicit authenticationdialog(QWidget* parent);

    void setCaption(const QString& caption);
    void setName(const QString& name);
    void setPassword(const QString& password);

    QString name;
    QString password;

public slots:
    void on_name_textChanged(const QString& text);
    void on_password_textChanged(const QString& text);
};
