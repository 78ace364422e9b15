// The dialog in which the user types one server of the personal server list,
// new or changed; it checks the fields, refuses a duplicate and asks to confirm.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class mgrwidget;

class AddVirtualHubAddress : public QDialog {
    Q_OBJECT
public:
    AddVirtualHubAddress(QWidget* parent, mgrwidget* mainWindow, const QString& address);

    QString getAddress() const { return result_; }

public slots:
    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* addField(int row, const QString& label, const QString& objectName, const QString& text,
                        const QString& toolTip);

    QString result_;
    QString edited_;
    mgrwidget* mainWindow_;
    QLineEdit* name_ = nullptr;
    QLineEdit* hostname_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* hport_ = nullptr;
    QLineEdit* dport_ = nullptr;
};
