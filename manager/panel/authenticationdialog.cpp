/*
 * Builds a modal-style form whose two line edits feed the public members through slots that Qt
 * connects by object name. The setters write only to the widgets, and the resulting textChanged
 * signal carries the value on to the member. Ok and Cancel both just end the dialog, so the caller
 * must check the result before using the members, which hold typed text even after Cancel.
 */
#include "authenticationdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

authenticationdialog::authenticationdialog(QWidget* parent)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;

    auto* caption = new QLabel(tr("Enter your user name and password."), this);
    caption->setObjectName(QStringLiteral("caption"));
    grid->addWidget(caption, 0, 0, 1, 2);

    grid->addWidget(new QLabel(tr("Name"), this), 1, 0);
    auto* nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("name"));
    grid->addWidget(nameEdit, 1, 1);

    grid->addWidget(new QLabel(tr("Password."), this), 2, 0);
    auto* passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("password"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passwordEdit, 2, 1);
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Must run after the edits exist and have their object names: it matches "name" and "password"
    // to the on_..._textChanged slots. Renaming an edit or slot without the other leaves the
    // member unfilled.
    QMetaObject::connectSlotsByName(this);
}

void authenticationdialog::setCaption(const QString& caption)
{
    if (auto* label = findChild<QLabel*>(QStringLiteral("caption")))
        label->setText(caption);
}

void authenticationdialog::setName(const QString& text)
{
    // The member is not set here; setText emits textChanged if the text differs, and that updates
    // it.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("name")))
        edit->setText(text);
}

void authenticationdialog::setPassword(const QString& text)
{
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("password")))
        edit->setText(text);
}

void authenticationdialog::on_name_textChanged(const QString& text)
{
    name = text;
}

void authenticationdialog::on_password_textChanged(const QString& text)
{
    password = text;
}
