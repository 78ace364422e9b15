/*
 * Builds the update dialog, identifies the device it serves and guards the controls that start a
 * run. setDevice stores the record, and customiseGui derives from its text the family flag and
 * engine. Loading goes either to the file browser or to the download, and validFile then switches
 * the start button. A timer keeps checking the user's rights, while updateRunning holds back
 * closing, rights checks and new transfer attempts during a run.
 */
#include "QFlashWidget.h"
#include "QB3_5xxFirmwareUpdate.h"
#include "QBTouchFirmwareUpdate.h"

#include <QDialogButtonBox>
#include <QAuthenticator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "Backend.h"
#include "CorvelFirmwareUpdate.h"
#include "FittedMessageBox.h"
#include "QEngineeringModeWidget.h"
#include "aboutwidget.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"

namespace {

constexpr int kRightsIntervalMs = 5000;
constexpr unsigned int kSennicPanelProduct = 0x000E;

// Marks the text for translation under the class's context, because tr is later given a constant
// rather than a literal that the translation tools could collect.
const char* const kUpgradeTip = QT_TRANSLATE_NOOP("QFlashWidget", "Start the firmware upgrade.");

} // namespace

// The window may be null: the Internet source is then disabled, checkRights refuses the upgrade
// and no choice of source is saved.
QFlashWidget::QFlashWidget(mgrwidget* window)
    : QDialog(window)
    , mainWindow(window)
{
    // Until setDevice runs, the zeroed record makes deviceText return an empty string.
    std::memset(&deviceInfo, 0, sizeof deviceInfo);

    setWindowTitle(QStringLiteral("NuvraManager"));
    if (mainWindow)
        connect(this, &QFlashWidget::flashFinished, mainWindow, &mgrwidget::connectHardware);
    setMinimumSize(550, 440);
    networkManager = new QNetworkAccessManager(this);
    connect(networkManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &QFlashWidget::onProxyAuthenticate);
    // Both data signals are queued, so the handler that emits one returns before its data is
    // processed from the event loop.
    connect(this, &QFlashWidget::processPelorinDescriptionData, this, &QFlashWidget::onProcessPelorinDescriptionData,
            Qt::QueuedConnection);
    connect(this, &QFlashWidget::processPelorinFirmware, this, &QFlashWidget::onProcessPelorinFirmware,
            Qt::QueuedConnection);
    // These two are direct calls within the GUI thread: on_Start_clicked has run by the time the
    // emit returns.
    connect(this, &QFlashWidget::startAfterDownload, this, &QFlashWidget::on_Start_clicked);
    connect(this, &QFlashWidget::startAfterBrowse, this, &QFlashWidget::on_Start_clicked);

    auto* top = new QVBoxLayout(this);

    auto* firmwareBox = new QGroupBox(tr("Firmware"), this);
    auto* firmwareLayout = new QVBoxLayout(firmwareBox);
    warning_ = new QLabel(firmwareBox);
    warning_->setObjectName(QStringLiteral("warning"));
    warning_->setWordWrap(true);
    firmwareLayout->addWidget(warning_);
    auto* grid = new QGridLayout;
    auto valueLabel = [&](const char* name) {
        auto* label = new QLabel(firmwareBox);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    deviceData_ = valueLabel("DeviceData");
    deviceVersion_ = valueLabel("DeviceVersion");
    fileData_ = valueLabel("FileData");
    fileVersion_ = valueLabel("FileVersion");
    grid->addWidget(new QLabel(tr("Device"), firmwareBox), 0, 0);
    grid->addWidget(deviceData_, 0, 1);
    grid->addWidget(new QLabel(tr("Version"), firmwareBox), 0, 2);
    grid->addWidget(deviceVersion_, 0, 3);
    grid->addWidget(new QLabel(tr("File"), firmwareBox), 1, 0);
    grid->addWidget(fileData_, 1, 1);
    grid->addWidget(new QLabel(tr("Version"), firmwareBox), 1, 2);
    grid->addWidget(fileVersion_, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    firmwareLayout->addLayout(grid);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(tr("Source"), firmwareBox));
    fromNet_ = new QRadioButton(tr("Internet"), firmwareBox);
    fromNet_->setObjectName(QStringLiteral("fromNet"));
    fromNet_->setToolTip(tr("Use this button to find the latest board and hub upgrades\nfrom the Halvane website."));
    fromFile_ = new QRadioButton(tr("File"), firmwareBox);
    fromFile_->setObjectName(QStringLiteral("fromFile"));
    fromFile_->setToolTip(tr("Use this button to find an upgrade file\non your computer or network."));
    load_ = new QPushButton(tr("Load"), firmwareBox);
    load_->setObjectName(QStringLiteral("load"));
    load_->setToolTip(tr("Download upgrade file from the Internet or from a disk location\n"
                         "before starting the actual upgrade."));
    sourceRow->addWidget(fromNet_);
    sourceRow->addWidget(fromFile_);
    sourceRow->addStretch();
    sourceRow->addWidget(load_);
    firmwareLayout->addLayout(sourceRow);
    top->addWidget(firmwareBox);

    historyView = new QTextEdit(this);
    historyView->setReadOnly(true);
    top->addWidget(historyView);

    auto* upgradeBox = new QGroupBox(tr("Upgrade"), this);
    auto* upgradeLayout = new QVBoxLayout(upgradeBox);
    statusLabel = new QLabel(upgradeBox);
    statusLabel->setWordWrap(true);
    upgradeLayout->addWidget(statusLabel);
    auto* runRow = new QHBoxLayout;
    progressBar = new QProgressBar(upgradeBox);
    progressBar->setValue(0);
    progressBar->setFormat(QStringLiteral("%p%"));
    start_ = new QPushButton(tr("Upgrade"), upgradeBox);
    start_->setObjectName(QStringLiteral("Start"));
    start_->setToolTip(tr(kUpgradeTip));
    start_->setEnabled(false);
    runRow->addWidget(progressBar);
    runRow->addWidget(start_);
    upgradeLayout->addLayout(runRow);
    top->addWidget(upgradeBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("btnbox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QFlashWidget::reject);
    top->addWidget(buttons);

    // validFile switches the button both ways, so a file that fails its check also takes back an
    // earlier permission.
    connect(this, &QFlashWidget::validFile, start_, &QPushButton::setEnabled);

    fromNet_->setEnabled(mainWindow && mainWindow->isAllowedFlashUpgrade());
    // 1 means Internet and 0 a file. Another value checks neither button, and load then does
    // nothing until the user picks one.
    const int source = mainWindow ? mainWindow->settings.fwUpgradeFrom : 0;
    if (source == 1)
        fromNet_->setChecked(true);
    else if (source == 0)
        fromFile_->setChecked(true);

    rightsTimer_ = new QTimer(this);
    rightsTimer_->setInterval(kRightsIntervalMs);
    connect(rightsTimer_, &QTimer::timeout, this, &QFlashWidget::checkRights);
    rightsTimer_->start();
    // The first timeout comes only after five seconds, so the controls get their proper state
    // here.
    checkRights();

    displayHistory();
    connect(this, &QFlashWidget::upgrading, this, &QFlashWidget::onUpgrading);
    // Connects slots such as on_load_clicked by object name, so it has to follow the creation and
    // naming of the buttons.
    QMetaObject::connectSlotsByName(this);
}

QFlashWidget::~QFlashWidget()
{
    // These two are deleted by hand, the Sennic engine because it is created without a parent. The
    // touch, Corvel and QB3_5xx engines are children of the dialog and go with it.
    delete backend;
    delete sennicUpdater;
    // Outstanding requests end before the folder goes.
    delete networkManager;
    networkManager = nullptr;
    delete downloads_;
}

QString QFlashWidget::deviceText() const
{
    // The length is bounded by the array, since a text that fills it completely has no closing
    // zero.
    return QString::fromLatin1(deviceInfo.deviceText,
                               static_cast<int>(strnlen(deviceInfo.deviceText, sizeof deviceInfo.deviceText)));
}

// The record is copied first because the text, the labels and the choice of engine are all read
// from it.
void QFlashWidget::setDevice(const _NUVRA_DEVICE_INFO& info, QString description)
{
    std::memcpy(&deviceInfo, &info, sizeof deviceInfo);
    deviceDescription = description;

    const QString text = deviceText();
    // A board with two touches under either touch-board type can only have its files looked up
    // here, not be upgraded.
    twoTouchBoard = boardInfo.isBoardWithTouches(BOARD_QBTOUCH, text, 2)
                    || boardInfo.isBoardWithTouches(BOARD_QBTOUCH_SECOND, text, 2);
    if (twoTouchBoard) {
        warning_->setText(tr("<b>This product is not upgradeable in NuvraManager.\nClicking load will search for "
                             "downloadable firmware files.\nPlease use external application to perform upgrade.</b>"));
        fromFile_->setEnabled(false);
        fromNet_->setChecked(true);
        load_->setEnabled(true);
        // The next tick of checkRights would replace this warning and could disable the load
        // button again.
        rightsTimer_->stop();
    }

    displayDeviceInfo();
    customiseGui();

    // A file chosen earlier was checked against the previous record, so the choice is dropped and
    // start stays disabled until another file passes.
    chosenFile = QFileInfo();
    displayFileDetails(QString());
    emit validFile(false);
}

// Sets the family flag and the engine directly, so recovery does not depend on a device text that
// customiseGui would recognise.
void QFlashWidget::configureSennicRecovery(QString section)
{
    isSennic = true;
    recoverySection = section;
    if (!sennicUpdater)
        sennicUpdater = new sennicfirmwareupdate;
}

// The first matching family wins. Flags are set but not cleared here and an existing engine is
// kept, so calling this again for the same device is harmless, while a device of another family
// needs a new dialog.
void QFlashWidget::customiseGui()
{
    const QString text = deviceText();
    // The board-family engine comes with a class of its own; until then only
    // its flag is set and its files refused.
    if (boardInfo.isBoard(BOARD_SENNIC, text)) {
        isSennic = true;
        if (!sennicUpdater)
            sennicUpdater = new sennicfirmwareupdate;
    } else if (boardInfo.isBoard(BOARD_QB3_5XX, text)) {
        isQB3_5xx = true;
        if (!qb3_5xxUpdater)
            qb3_5xxUpdater = new QB3_5xxFirmwareUpdate(this);
    } else if (boardInfo.isBoard(BOARD_CORVEL, text)) {
        isCorvel = true;
        if (!corvelUpdater)
            corvelUpdater = new CorvelFirmwareUpdate(this);
    } else if (boardInfo.isBoard(BOARD_QBTOUCH, text) || boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text)) {
        isQBTouch = true;
        // The hardware values are what the engine's validate compares a file with, so they are
        // stored as soon as it exists. Connecting inside the same block keeps a second call from
        // doubling the progress and completion signals.
        if (!qbTouchUpdater) {
            qbTouchUpdater = new QBTouchFirmwareUpdate(this);
            const QString model = NuvraBoardInfo::getModel(text);
            qbTouchUpdater->storeHardwareInfo(NuvraBoardInfo::getHardwareRevision(text),
                                              NuvraBoardInfo::getBoardSize(text),
                                              model.isEmpty() ? QChar() : model.at(0));
            connect(qbTouchUpdater, &QBTouchFirmwareUpdate::update, this, &QFlashWidget::onUpdateProgress);
            connect(qbTouchUpdater, &QBTouchFirmwareUpdate::updateComplete, this,
                    &QFlashWidget::onQBTouchUpdateComplete);
        }
    }
}

void QFlashWidget::displayDeviceInfo()
{
    const QString text = deviceText();
    const bool corvel = boardInfo.isBoard(BOARD_CORVEL, text);
    const bool sennic = boardInfo.isBoard(BOARD_SENNIC, text);
    const bool qbTouch = boardInfo.isBoard(BOARD_QBTOUCH, text) || boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text);
    const bool family = corvel || sennic || qbTouch || boardInfo.isBoard(BOARD_QB3_5XX, text);

    // Family boards carry their version in the device text. For others, number 1205 with letter B
    // and revision 7 reads B12.05 Build 7; the remainder is padded to two digits so that 1205 does
    // not become 12.5. Numbers up to 99 leave the label as it was.
    const unsigned int v = deviceInfo.versionNumber;
    if (family)
        deviceVersion_->setText(NuvraBoardInfo::getVersion(text));
    else if (v > 99)
        deviceVersion_->setText(QStringLiteral("<b>%1%2.%3 Build %4</b>")
                                    .arg(deviceInfo.versionLetter ? QString(QLatin1Char(deviceInfo.versionLetter))
                                                                  : QString())
                                    .arg(v / 100)
                                    .arg(v % 100, 2, 10, QLatin1Char('0'))
                                    .arg(deviceInfo.revisionNumber));

    if (corvel) {
        deviceData_->setText(deviceDescription.contains(QLatin1String("Beamora"))
                                 ? QStringLiteral("Halvane Beamora")
                                 : QStringLiteral("NuvraBoard NuvraWall"));
    } else if (sennic) {
        unsigned int vid = 0, pid = 0;
        NuvraBoardInfo::getVendorAndProductId(text, vid, pid);
        deviceData_->setText(pid == kSennicPanelProduct ? QStringLiteral("NuvraPanel") : QStringLiteral("NuvraBoard"));
    } else if (qbTouch) {
        // NuvraPanel wins when both words occur; with neither, the label keeps its text.
        if (deviceDescription.contains(QLatin1String("NuvraPanel")))
            deviceData_->setText(QStringLiteral("NuvraPanel Touch"));
        else if (deviceDescription.contains(QLatin1String("NuvraBoard")))
            deviceData_->setText(QStringLiteral("NuvraBoard Touch"));
    } else {
        deviceData_->setText(aboutwidget::getDeviceDescription(deviceInfo, nullptr));
    }
}

// Looks the device up by instance in the main window's list. If it is not listed, the last known
// record stays, so the dialog can still name its device.
void QFlashWidget::findNewDeviceInfo()
{
    if (!mainWindow)
        return;
    for (const _NUVRA_DEVICE_INFO& record : mainWindow->devices)
        if (record.instance == deviceInfo.instance) {
            std::memcpy(&deviceInfo, &record, sizeof deviceInfo);
            return;
        }
}

void QFlashWidget::onHardwareChange()
{
    const QString text = deviceText();
    // The conditions use the record from before the refresh. Other devices keep their record and
    // labels, and only the history is redrawn for them.
    if (deviceInfo.versionNumber > 99 || boardInfo.isBoard(BOARD_QBTOUCH, text)
        || boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text) || boardInfo.isBoard(BOARD_QB3_5XX, text)
        || boardInfo.isBoard(BOARD_SENNIC, text)) {
        findNewDeviceInfo();
        displayDeviceInfo();
    }
    displayHistory();
    // During a run the change must not begin another attempt, which could start a second transfer.
    if (updateRunning)
        return;
    dfuAttempt();
}

void QFlashWidget::checkRights()
{
    // A tick during a run would enable the load button again in the middle of the transfer.
    if (updateRunning)
        return;
    const bool allowed = mainWindow && mainWindow->isAllowedFlashUpgrade();
    load_->setEnabled(allowed);
    // Rights regained do not enable start again; that takes a new validFile(true).
    if (!allowed)
        start_->setEnabled(false);
    warning_->setText(allowed ? tr("It is recommended that you close all other applications before upgrading your "
                                   "Halvane devices.")
                              : tr("<b>You must be an administrator to upgrade your devices.</b>"));
}

bool QFlashWidget::engineeringMode()
{
    return engineeringMode(QString());
}

// Cancel and a wrong password both return false, but only the wrong one sets passwordWrong_, so
// the caller can tell them apart. The flag is not cleared here.
bool QFlashWidget::engineeringMode(const QString& reason)
{
    // Without a main window the expected password is empty, which askPassword never grants.
    const QString password = mainWindow ? mainWindow->settings.engineeringPassword : QString();
    const auto outcome = QEngineeringModeWidget::askPassword(this, password, reason);
    if (outcome == QEngineeringModeWidget::Outcome::WrongPassword)
        passwordWrong_ = true;
    return outcome == QEngineeringModeWidget::Outcome::Granted;
}

// The Close button, the Escape key and the window's own close control all end up here, so this one
// test keeps the dialog and its engines alive during a run.
void QFlashWidget::reject()
{
    if (updateRunning)
        return;
    QDialog::reject();
}

void QFlashWidget::on_fromNet_clicked()
{
    if (!mainWindow)
        return;
    // Only a real click comes here. setDevice checks this button from code for two-touch boards,
    // which leaves the saved preference unchanged.
    mainWindow->settings.fwUpgradeFrom = 1;
    mainWindow->settings.save();
}

void QFlashWidget::on_fromFile_clicked()
{
    if (!mainWindow)
        return;
    mainWindow->settings.fwUpgradeFrom = 0;
    mainWindow->settings.save();
}

void QFlashWidget::on_load_clicked()
{
    if (fromNet_->isChecked()) {
        // downloadDescription takes no argument and finds its target here, so this is set first.
        // Version 1234 gives 255, as do Corvel, touch and Sennic boards whatever their number; a
        // device outside those families with version 42 gives 42.
        descriptionTarget = (deviceInfo.versionNumber > 99 || isCorvel || isQBTouch || isSennic)
                                ? 255
                                : static_cast<int>(deviceInfo.versionNumber);
        downloadDescription();
    } else if (fromFile_->isChecked()) {
        browse();
    }
}

// Both branches set text and tip, because the button keeps its wording from the previously checked
// file.
void QFlashWidget::onUpgrading(bool upgrade)
{
    if (upgrade) {
        start_->setText(tr("Upgrade"));
        start_->setToolTip(tr(kUpgradeTip));
    } else {
        start_->setText(tr("Downgrade"));
        start_->setToolTip(tr("Start the firmware downgrade."));
    }
}

// No is the default button, and any result other than Yes counts as a refusal.
bool QFlashWidget::askYesNo(const QString& question)
{
    return nuvra::showFittedBox(this, QMessageBox::Question, QStringLiteral("NuvraManager"), question,
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void QFlashWidget::warn(const QString& text)
{
    nuvra::showFittedBox(this, QMessageBox::Warning, QStringLiteral("NuvraManager"), text);
}
