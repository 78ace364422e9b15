#include "QEngineeringModeWidget.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QEngineeringModeWidget::QEngineeringModeWidget(QWidget* parent)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("The selected file is not designed for this device, but can be installed by "
                                    "providing a password.\nPress Cancel to select another file."),
                                 this));
    layout->addSpacing(30);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("Password"));
    edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    layout->addSpacing(30);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    QMetaObject::connectSlotsByName(this);
}

QEngineeringModeWidget::~QEngineeringModeWidget()
{
    // The typed text does not outlive the dialog in freed memory.
    password_.fill(QChar(0));
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("Password")))
        edit->clear();
}

void QEngineeringModeWidget::on_Password_textChanged(const QString& text)
{
    password_ = text;
}

bool QEngineeringModeWidget::engineeringModeGranted(QWidget* parent, const QString& password)
{
    QEngineeringModeWidget dialog(parent);
    const int result = dialog.exec();
    return result == QDialog::Accepted && !dialog.enteredPassword().isEmpty()
           && dialog.enteredPassword().compare(password, Qt::CaseSensitive) == 0;
}
