/*
 * Builds the page of tool launchers and decides which of its groups are visible. drawUI goes
 * through the main window's device records for a Sennic board with new enough firmware, and
 * searches for a controller in its bootloader unless the caller already reports one. Firmware
 * recovery turns the chosen model and size into a section name, runs a modal flash dialog with it
 * and then has the main window check again. Two of the programs run while the main window is
 * hidden; the sensor test starts detached and nothing waits for it.
 */
#include "utilswidget.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "NuvraBoardInfo.h"
#include "QFlashWidget.h"
#include "SuitePrograms.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"

namespace {

// A group of one tool: its bold caption, a stretch and its Launch button.
QGroupBox* toolGroup(QWidget* parent, const char* name, const QString& title, const QString& caption,
                     const char* slot)
{
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(caption, group));
    row->addStretch();
    auto* launch = new QPushButton(utilswidget::tr("Launch"), group);
    // The slot is looked up by its text at run time, so parent must declare it as a slot; a
    // misspelt name still compiles but leaves the button dead.
    QObject::connect(launch, SIGNAL(clicked()), parent, slot);
    row->addWidget(launch);
    return group;
}

// Decimal digits only (an optional sign of +); anything else reads as 0.
qint64 versionPart(const QString& text)
{
    const QString t = text.trimmed();
    int at = t.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (at >= t.size())
        return 0;
    quint64 value = 0;
    for (; at < t.size(); ++at) {
        const QChar c = t.at(at);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        // Capping after each digit keeps the product far below the 64-bit limit however long the
        // text is. "4294967296" reaches 429496729, and its last digit would give 4294967296, which
        // is held at 4294967295.
        value = qMin<quint64>(value * 10 + quint64(c.unicode() - '0'), 0xFFFFFFFFu);
    }
    return qint64(value);
}

} // namespace

utilswidget::utilswidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(toolGroup(this, "nuvratouchview", tr("NuvraTouchView"), tr("<b>NuvraTouchView utility.</b>"),
                                SLOT(on_launch_nuvratouchview())));
    layout->addWidget(
        toolGroup(this, "nuvrascope", tr("NuvraScope"), tr("<b>NuvraScope utility.</b>"), SLOT(on_launch_nuvrascope())));

    diagnosticsGroup = toolGroup(this, "diagnostics", tr("Diagnostics", "Diagnostic tools"), tr("<b>Sensor test.</b>"),
                                 SLOT(on_launch_sennic_diagnostics()));
    diagnosticsGroup->hide();
    layout->addWidget(diagnosticsGroup);

    recoveryGroup = new QGroupBox(tr("Firmware Recovery", "Tool for recovering damaged firmware"), this);
    recoveryGroup->setObjectName(QStringLiteral("recovery"));
    auto* rows = new QVBoxLayout(recoveryGroup);
    notice = new QLabel(recoveryGroup);
    notice->setObjectName(QStringLiteral("notice"));
    rows->addWidget(notice);
    auto* row = new QHBoxLayout;
    // Radio buttons with the same parent exclude each other, and neither starts checked, so
    // recovery can be launched with no model chosen.
    boardModel = new QRadioButton(tr("NuvraBoard"), recoveryGroup);
    boardModel->setObjectName(QStringLiteral("nuvraboard"));
    panelModel = new QRadioButton(tr("NuvraPanel"), recoveryGroup);
    panelModel->setObjectName(QStringLiteral("nuvrapanel"));
    row->addWidget(boardModel);
    row->addWidget(panelModel);
    row->addSpacing(20);
    row->addWidget(new QLabel(tr("Size"), recoveryGroup));
    sizeField = new QLineEdit(recoveryGroup);
    sizeField->setObjectName(QStringLiteral("size"));
    sizeField->setMaximumWidth(80);
    sizeField->setMaxLength(3);
    sizeField->setValidator(new QIntValidator(1, 999, sizeField));
    row->addWidget(sizeField);
    row->addStretch();
    auto* launch = new QPushButton(tr("Launch"), recoveryGroup);
    connect(launch, SIGNAL(clicked()), this, SLOT(on_launch_firmware_recovery()));
    row->addWidget(launch);
    rows->addLayout(row);
    recoveryGroup->hide();
    layout->addWidget(recoveryGroup);
    layout->addStretch();

    blinkTimer = new QTimer(this);
    connect(blinkTimer, &QTimer::timeout, this, &utilswidget::onBlink);
}

qint64 utilswidget::sennicVersionValue(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    qint64 major = 0;
    if (!parts.isEmpty() && !parts.first().isEmpty())
        major = versionPart(parts.first().right(1));
    const auto part = [&parts](int i) { return i < parts.size() ? versionPart(parts.at(i)) : 0; };
    return (major << 24) + (part(1) << 16) + (part(2) << 8) + part(3);
}

void utilswidget::drawUI(bool bootloaderFound)
{
    const NuvraBoardInfo boards;
    bool newSennic = false;
    const QList<_NUVRA_DEVICE_INFO> records = mainWindow ? mainWindow->devices : QList<_NUVRA_DEVICE_INFO>();
    for (const _NUVRA_DEVICE_INFO& record : records) {
        // The length is bounded by the array, so a text that fills it without a terminating zero
        // is not read past its end.
        const QString text = QString::fromLatin1(record.deviceText, int(qstrnlen(record.deviceText, sizeof record.deviceText)));
        // The comparison is strict: a board exactly at the threshold doesn't show the group. One
        // newer board is enough, whatever the others have.
        if (boards.isBoard(BOARD_SENNIC, text)
            && sennicVersionValue(NuvraBoardInfo::getVersion(text)) > kDiagnosticsThreshold)
            newSennic = true;
    }
    diagnosticsGroup->setVisible(newSennic);

    bool recovery = bootloaderFound;
    if (!recovery) {
        sennicfirmwareupdate updater;
        recovery = updater.sennicBootloaderDetected();
    }
    if (recovery) {
        // Besides changing the text, this starts the timer. The label is empty at first, so the
        // first call shows the notice.
        onBlink();
        recoveryGroup->show();
    } else {
        blinkTimer->stop();
        recoveryGroup->hide();
    }
}

// The label's own text is the blink state. Each call flips it and restarts the timer with the
// length of the new phase, so text and blank can last for different times.
void utilswidget::onBlink()
{
    if (!notice->text().isEmpty()) {
        notice->clear();
        blinkTimer->start(kNoticeOffMs);
    } else {
        notice->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
        notice->setText(tr("<b>NuvraManager needs to update your NuvraBoard or NuvraPanel firmware.</b>"));
        blinkTimer->start(kNoticeOnMs);
    }
}

QString utilswidget::recoverySectionName()
{
    QString section;
    if (panelModel->isChecked())
        section = QStringLiteral("SENNIC_PANEL");
    else if (boardModel->isChecked())
        section = QStringLiteral("SENNIC_BOARD");
    else
        return QString();
    // Empty text converts to 0 and falls out of range too. The check is needed despite the
    // validator, which lets a lone "0" stand as unfinished input and doesn't apply to text set
    // from code.
    const int size = sizeField->text().toInt();
    if (size < 1 || size > 999)
        sizeField->clear();
    else
        section += QLatin1Char('_') + sizeField->text();
    return section;
}

void utilswidget::on_launch_firmware_recovery()
{
    const QString section = recoverySectionName();
    if (section.isEmpty())
        return;
    auto* dialog = new QFlashWidget(mainWindow);
    if (mainWindow)
        mainWindow->flashWidget = dialog;
    dialog->configureSennicRecovery(section);
    dialog->exec();
    delete dialog;
    if (mainWindow) {
        // The pointer is valid just while the dialog exists, so it is cleared before the main
        // window does anything else.
        mainWindow->flashWidget = nullptr;
        mainWindow->checkSennicFirmwareValidity();
    }
}

void utilswidget::runAndWait(const char* program, const QString& title)
{
    // A program that is not there is told once; the window stays as it is.
    const QString path = SuitePrograms::path(program);
    if (!QFileInfo::exists(path)) {
        QMessageBox::information(this, QStringLiteral("NuvraManager"),
                                 tr("%1 (%2) is not installed on this computer.\nIt was not found at:\n%3")
                                     .arg(title, QLatin1String(program), path));
        return;
    }
    if (mainWindow)
        mainWindow->hide();
    {
        QProcess process;
        process.start(SuitePrograms::path(program), {}, QIODevice::ReadWrite);
        // Waits without a time limit and blocks this thread, so the page handles no events
        // meanwhile. If the program can't start, the wait returns at once and the window comes
        // back.
        process.waitForFinished(-1);
    }
    if (mainWindow)
        mainWindow->show();
}

void utilswidget::on_launch_nuvratouchview()
{
    runAndWait(SuitePrograms::kTouchView, tr("NuvraTouchView"));
}

void utilswidget::on_launch_nuvrascope()
{
    runAndWait(SuitePrograms::kScope, tr("NuvraScope"));
}

void utilswidget::on_launch_sennic_diagnostics()
{
    // The result is ignored, so a missing program gives no message here, unlike in runAndWait.
    QProcess::startDetached(SuitePrograms::path(SuitePrograms::kSennicDiagnostics), {});
}
