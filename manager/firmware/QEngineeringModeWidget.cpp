/*
 * Builds a password prompt and turns its result into granted, cancelled or wrong. Edits of the
 * field reach password_ through a slot connected by object name, and askPassword compares that
 * copy once the modal loop has ended. engineeringModeGranted reduces the three outcomes to a yes
 * or no, for callers that need not tell a cancel from a wrong password.
 */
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
    reason_ = new QLabel(this);
    reason_->setObjectName(QStringLiteral("reason"));
    reason_->setWordWrap(true);
    // Plain text keeps characters such as < in a reason visible instead of being read as markup.
    reason_->setTextFormat(Qt::PlainText);
    reason_->hide();
    QFont bold = reason_->font();
    bold.setBold(true);
    reason_->setFont(bold);
    layout->insertWidget(0, reason_);
    layout->addSpacing(30);
    auto* edit = new QLineEdit(this);
    // The name must match the middle of on_Password_textChanged; otherwise password_ stays empty
    // and each request ends as cancelled.
    edit->setObjectName(QStringLiteral("Password"));
    edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    layout->addSpacing(30);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Finds children by name, so the field must exist and be named before this call.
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

void QEngineeringModeWidget::setReason(const QString& reason)
{
    reason_->setText(reason);
    // Without a reason the label is hidden and takes no room in the layout.
    reason_->setVisible(!reason.isEmpty());
}

QEngineeringModeWidget::Outcome QEngineeringModeWidget::askPassword(QWidget* parent, const QString& password,
                                                                    const QString& reason)
{
    QEngineeringModeWidget dialog(parent);
    dialog.setReason(reason);
    const int result = dialog.exec();
    // Empty text is sorted out before the comparison, so an empty expected password can never be
    // granted.
    if (result != QDialog::Accepted || dialog.enteredPassword().isEmpty())
        return Outcome::Cancelled;
    return dialog.enteredPassword().compare(password, Qt::CaseSensitive) == 0 ? Outcome::Granted
                                                                              : Outcome::WrongPassword;
}

bool QEngineeringModeWidget::engineeringModeGranted(QWidget* parent, const QString& password, const QString& reason)
{
    return askPassword(parent, password, reason) == Outcome::Granted;
}
