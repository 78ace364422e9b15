/*
 * Turns a server descriptor into five editable fields and joins them back into one text. The
 * constructor fills the fields from the address it is given, and an empty address makes the dialog
 * add a hub instead of editing one. accept() rebuilds the descriptor in result_, and the dialog
 * ends as accepted only after the checks and a final Yes, so callers read getAddress() after an
 * accepted result. Size and position are kept in the settings of the main window, which may be
 * null, and are written in closeEvent().
 */
#include "AddVirtualHubAddress.h"

#include "_addressdata.h"
#include "mgrwidget.h"
#include "server_connection_manager.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

AddVirtualHubAddress::AddVirtualHubAddress(QWidget* parent, mgrwidget* mainWindow, const QString& address)
    : QDialog(parent)
    , edited_(address)
    , mainWindow_(mainWindow)
{
    const QRegularExpressionMatch fields =
        QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(kServerDescriptorPattern))).match(address);
    auto field = [&](int i) { return fields.hasMatch() ? fields.captured(i) : QString(); };

    auto* layout = new QVBoxLayout(this);
    auto* advice = new QLabel(tr("It is recommended you ask your IT technicians to setup the list of virtual hubs "
                                 "automatically when you login to your network."),
                              this);
    advice->setWordWrap(true);
    layout->addWidget(advice);
    auto* grid = new QGridLayout;
    // The grid has to be the second item of the layout, after the advice label, because addField()
    // fetches it by index 1.
    layout->addLayout(grid);
    setLayout(layout);

    name_ = addField(0, tr("Hub Name"), QStringLiteral("name"), field(1),
                     tr("Name of the virtual hub, not the computer name."));
    hostname_ = addField(1, tr("Server Name"), QStringLiteral("hostname"), field(2),
                         tr("Server computer name (hostname)."));
    address_ = addField(2, tr("Server IP Address"), QStringLiteral("address"), field(3),
                        tr("Server TCP/IP address (you can leave this blank if you just want to use the hostname)."));
    hport_ = addField(3, tr("Virtual Hub Port"), QStringLiteral("hport"), field(4),
                      tr("The port on the server used for NuvraScrivo and NuvraManager."));
    dport_ = addField(4, tr("Virtual Device Port"), QStringLiteral("dport"), field(5),
                      tr("The port on the server used for NuvraRallio Client."));
    address_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}")), address_));
    hport_->setValidator(new QIntValidator(0, 65535, hport_));
    dport_->setValidator(new QIntValidator(0, 65535, dport_));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddVirtualHubAddress::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        // reject() only hides the dialog and sets its result, without a close event. The close()
        // after it brings closeEvent(), which stores the geometry.
        reject();
        close();
    });

    setWindowTitle(edited_.isEmpty() ? tr("Add a virtual hub") : tr("Edit existing virtual hub"));
    // A width of 0 means that no geometry has been stored yet, so Qt picks the size and the place.
    if (mainWindow_ && mainWindow_->settings.addVhubSize.width() != 0) {
        resize(mainWindow_->settings.addVhubSize);
        move(mainWindow_->settings.addVhubPos);
    }
}

// Adds one captioned line to the grid and returns its editor, which the dialog owns as parent. The
// layout must already hold the grid.
QLineEdit* AddVirtualHubAddress::addField(int row, const QString& label, const QString& objectName,
                                          const QString& text, const QString& toolTip)
{
    auto* grid = static_cast<QGridLayout*>(layout()->itemAt(1)->layout());
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(objectName);
    edit->setToolTip(toolTip);
    auto* caption = new QLabel(label, this);
    caption->setBuddy(edit);
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

void AddVirtualHubAddress::accept()
{
    result_ = name_->text().simplified() + QLatin1Char('@') + hostname_->text().simplified() + QLatin1Char(':')
              + address_->text().simplified() + QLatin1Char(':') + hport_->text().simplified() + QLatin1Char(':')
              + dport_->text().simplified();
    // An address of three bare dots counts as blank: Math@pc1:...:8180:8190 becomes
    // Math@pc1::8180:8190.
    result_.remove(QStringLiteral("..."));

    // Name, host and both ports are required, while the address may be empty. Math@pc1::8180:8190
    // passes with captures 8180 and 8190; without a device port the last group finds no digit and
    // the match fails.
    static const QRegularExpression check(QStringLiteral(".+@.+:.*:(\\d+):(\\d+)"));
    const QRegularExpressionMatch m = check.match(result_);
    QString reason;
    if (!m.hasMatch()) {
        reason = tr("One of the required values is missing.");
    } else {
        const int hub = m.captured(1).toInt();
        const int device = m.captured(2).toInt();
        // Equal ports are refused, such as 8180 and 8180, except when both are 0.
        if (hub == device && !(hub == 0 && device == 0))
            reason = tr("The hub port and the device port must be different.");
    }
    if (!reason.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("The information you entered is incorrect.") + reason,
                             QMessageBox::Ok);
        return;
    }

    QString existing;
    const bool found = server_connection_manager().personalAddressExists(result_, existing);
    const bool editing = !edited_.isEmpty();
    const QString title = editing ? tr("Edit a virtual hub") : tr("Add a virtual hub");
    // While editing, a hit on the very entry being edited is no duplicate, so confirming it
    // unchanged is allowed. A hit on another entry keeps the dialog open.
    if (found && !(editing && existing == edited_)) {
        QMessageBox::information(
            this, title, tr("A hub with the same details already exists.\nModify the hub details or press Cancel to exit."),
            QMessageBox::Ok);
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, title, editing ? tr("Do you really want to change this hub ?") : tr("Do you really want to add this hub ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        // QDialog::accept() hides the dialog without a close event, so the accepted signal is tied
        // to close() to have the geometry stored. The unique connection keeps a repeated accept
        // from adding a second one. Cancel falls through both branches and returns to the form.
        connect(this, &QDialog::accepted, this, &QWidget::close, Qt::UniqueConnection);
        QDialog::accept();
    } else if (answer == QMessageBox::No) {
        reject();
    }
}

void AddVirtualHubAddress::closeEvent(QCloseEvent* event)
{
    if (mainWindow_) {
        mainWindow_->settings.addVhubSize = size();
        mainWindow_->settings.save();
        mainWindow_->settings.addVhubPos = pos();
        mainWindow_->settings.save();
    }
    QDialog::closeEvent(event);
    event->accept();
}
