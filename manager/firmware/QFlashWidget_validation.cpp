// QFlashWidget: file choice, the file checks against the device and the
// version compatibility rules.
#include <QFile>
#include <QFileDialog>
#include <QLabel>

#include <cstring>

#include "FirmwareVersion.h"
#include "QFlashWidget.h"
#include "QB3_5xxFirmwareUpdate.h"
#include "QBTouchFirmwareUpdate.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"

namespace {

// The first six values index kMessages in validateVersion, so a new plain refusal has to take the
// same place in both. kDowngrade, kSameVersion and kUnreliable have no entry there, because they
// end in a yes/no question.
enum VersionCode {
    kUseNewer = 0,
    kTooOld = 1,
    kWrongLetter = 2,
    kNotUpgradeable = 3,
    kIncompatible = 4,
    kParity = 5,
    kDowngrade = 6,
    kSameVersion = 7,
    kUnreliable = 8,
};

// These are the codes RFBackend::layoutFor has a layout for. The two lists must change together,
// or a file passes the check here and then cannot be sent.
bool isRadioCode(int code)
{
    for (int c : {6, 7, 8, 9, 11, 12, 14})
        if (code == c)
            return true;
    return false;
}

bool inRange(unsigned int v, unsigned int low, unsigned int high)
{
    return v >= low && v <= high;
}

// The band of a device minor of major 8; -1 sets no condition.
int minorBand(unsigned int minor)
{
    if (inRange(minor, 1, 29))
        return 0;
    if (inRange(minor, 30, 49))
        return 1;
    if (minor == 50 || minor == 51 || inRange(minor, 60, 69))
        return 2;
    if (minor == 52 || minor == 53 || inRange(minor, 70, 79))
        return 3;
    if (minor == 54 || inRange(minor, 80, 89))
        return 4;
    // Minor 0, 55 to 59 and 90 upward fall between the bands. A device there takes a file of any
    // band on its own side of 50, while a file there matches no banded device: 8.57 is refused on
    // a device at 8.52.
    return -1;
}

// The label is filled after validate_RF_File has matched the file's code to the device's, so the
// empty default is not reached for an accepted file. Its codes follow isRadioCode.
QString radioDeviceName(unsigned int code)
{
    switch (code) {
    case 6:
        return QStringLiteral("<b>NuvraVote</b>");
    case 7:
        return QStringLiteral("<b>NuvraSlate</b>");
    case 8:
        return QStringLiteral("<b>NuvraBoard V3</b>");
    case 9:
        return QStringLiteral("<b>NuvraExpression</b>");
    case 11:
        return QStringLiteral("<b>NuvraRemote</b>");
    case 12:
        return QStringLiteral("<b>NuvraExpression 2</b>");
    case 14:
        return QStringLiteral("<b>NuvraSlate 60</b>");
    default:
        return QString();
    }
}

QString incompatibleText()
{
    // A free function has no translation context of its own; calling tr through QFlashWidget keeps
    // this text in the same context as its twin in validateVersion.
    return QFlashWidget::tr("The device cannot be upgraded with the selected file (Incompatible).");
}

} // namespace

void QFlashWidget::browse()
{
    if (!mainWindow)
        return;
    mgrsettings& settings = mainWindow->settings;
    // Radio devices carry a small code in versionNumber, 6 to 14, while boards carry a version
    // such as 805. A number up to 99 with none of the type flags set therefore means a radio file.
    const bool boardFiles = deviceInfo.versionNumber > 99 || isQBTouch || isQB3_5xx || isSennic || isCorvel;
    const QString caption = tr("Open Firmware File");
    QString path;
    if (boardFiles) {
        const QString filter = isCorvel   ? tr("Tar Files (*.tar)")
                               : isSennic ? tr("Zip Files (*.zip)")
                                          : tr("Bin Files (*.bin)");
        path = QFileDialog::getOpenFileName(this, caption, settings.fwLastLoadDir, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    } else {
        // Emptied before the dialog opens, so a new choice replaces the queued file instead of
        // joining it, and a cancelled dialog leaves the queue empty.
        fileQueue.clear();
        path = QFileDialog::getOpenFileName(this, caption, settings.fwLastRFLoadDir, tr("RF Files (*.rf)"), nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    if (path.isEmpty())
        return;
    // The folder is remembered before the file is checked, so even a refused file brings the next
    // dialog back to where the user was looking. Board and radio files keep separate folders.
    const QString folder = QFileInfo(path).absolutePath();
    if (boardFiles)
        settings.fwLastLoadDir = folder;
    else
        settings.fwLastRFLoadDir = folder;
    settings.save();

    if (displayFileDetails(path)) {
        chosenFile = QFileInfo(path);
        // Its size and times as they are now, for the check before the run.
        chosenFile.refresh();
        (void)chosenFile.size();
        if (!boardFiles)
            fileQueue.append(chosenFile);
        emit startAfterBrowse();
    }
}

// Picks the check by file suffix first and device type second, warns with the message of a
// refusal, and fills the labels only after acceptance, so a refused file leaves the earlier labels
// standing. An empty path clears both labels and counts as no file.
bool QFlashWidget::displayFileDetails(const QString& path)
{
    QLabel* fileData = findChild<QLabel*>(QStringLiteral("FileData"));
    QLabel* fileVersion = findChild<QLabel*>(QStringLiteral("FileVersion"));
    if (path.isEmpty()) {
        fileData->clear();
        fileVersion->clear();
        return false;
    }

    const QFileInfo file(path);
    // The suffix decides ahead of every device flag, and in either case of letters, so "x.RF" goes
    // to the radio check whatever the device is.
    const bool radio = file.suffix().compare(QLatin1String("rf"), Qt::CaseInsensitive) == 0;
    const QString text = deviceText();
    QString message;
    bool accepted = false;
    // Only validateFile fills this record, and only the last label branch below reads it.
    _NUVRA_DEVICE_INFO fileRecord;
    std::memset(&fileRecord, 0, sizeof fileRecord);
    if (radio) {
        accepted = validate_RF_File(path, static_cast<int>(deviceInfo.versionNumber), message);
    } else if (twoTouchBoard) {
        return true;
    } else if (isQBTouch || isCorvel || isQB3_5xx) {
        unsigned int vid = 0, pid = 0;
        NuvraBoardInfo::getVendorAndProductId(text, vid, pid);
        if (isQBTouch) {
            accepted = validateQBTouchFile(path, vid, pid, message);
        } else if (isCorvel) {
            accepted = validateCorvelFile(path, vid, pid, message);
        } else {
            unsigned int major = 0, minor = 0, build = 0;
            // The && keeps the file check from running with version numbers that could not be
            // split from the device text.
            accepted = splitDeviceVersionText(NuvraBoardInfo::getVersion(text), major, minor, build)
                       && validateQB3_5xxFile(path, vid, pid, major, minor, build, message, this);
        }
    } else if (isSennic) {
        accepted = validateSennicFile(path, message);
    } else {
        accepted = validateFile(path, fileRecord, message);
    }

    if (!accepted) {
        if (!message.isEmpty())
            warn(message);
        return false;
    }

    fileData->setText(file.completeBaseName());
    if (radio) {
        fileVersion->setText(radioDeviceName(deviceInfo.versionNumber));
    } else if (isSennic) {
        fileVersion->setText(file.completeBaseName());
    } else if (isQBTouch && qbTouchUpdater) {
        fileVersion->setText(qbTouchUpdater->fileVersion);
    } else if (isQB3_5xx && qb3_5xxUpdater) {
        fileVersion->setText(QStringLiteral("<b>V%1</b>").arg(qb3_5xxUpdater->getFileVersion()));
    } else if (isCorvel) {
        // The version sits between the first dot and the first underscore after the second dot,
        // with dashes standing for dots. The base name "fw.2.14-3_b" has its dots at 2 and 4 and
        // the underscore at 9, so six characters from position 3 give "2.14-3", shown as 2.14.3.
        // With any of the three marks absent, the index stays -1 and the label says Unknown.
        const QString base = file.completeBaseName();
        const int first = base.indexOf(QLatin1Char('.'));
        const int second = first < 0 ? -1 : base.indexOf(QLatin1Char('.'), first + 1);
        const int underscore = second < 0 ? -1 : base.indexOf(QLatin1Char('_'), second + 1);
        fileVersion->setText(underscore < 0 ? tr("Unknown")
                                            : base.mid(first + 1, underscore - first - 1)
                                                  .replace(QLatin1Char('-'), QLatin1Char('.')));
    } else {
        const unsigned int v = fileRecord.versionNumber;
        // The number packs major * 100 + minor, and the minor is padded to two digits: 805 with
        // revision 12 and no letter shows as 8.05 Build 12. Without the padding it would read 8.5.
        fileVersion->setText(QStringLiteral("<b>%1%2.%3 Build %4</b>")
                                 .arg(fileRecord.versionLetter ? QString(QLatin1Char(fileRecord.versionLetter))
                                                               : QString())
                                 .arg(v / 100)
                                 .arg(v % 100, 2, 10, QLatin1Char('0'))
                                 .arg(fileRecord.revisionNumber));
    }
    return true;
}

// Compares the first byte of the file with the device code; nothing else in the file is looked at.
// Every way out emits validFile once, so listeners also hear of a file that could not be opened.
bool QFlashWidget::validate_RF_File(const QString& path, int deviceCode, QString& message)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = file.errorString();
        emit validFile(false);
        return false;
    }
    char first = 0;
    const bool read = file.read(&first, 1) == 1;
    // Read as signed, a byte from 128 upward turns negative and matches no radio code. An empty
    // file fails the read and gets the same "Invalid RF File." answer.
    const int code = static_cast<signed char>(first);
    bool result = false;
    if (!read || !isRadioCode(code))
        message = tr("Invalid RF File.");
    else if (code != deviceCode)
        message = tr("This file is for another type of device.");
    else
        result = true;
    file.close();
    emit validFile(result);
    return result;
}

// Finds the version inside the file and hands it to validateVersion. The caller's record is zeroed
// first and filled only when a version was found; validFile is emitted once on each path.
bool QFlashWidget::validateFile(const QString& path, _NUVRA_DEVICE_INFO& fileRecord, QString& message)
{
    std::memset(&fileRecord, 0, sizeof fileRecord);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message = file.errorString();
        emit validFile(false);
        return false;
    }
    const QByteArray contents = file.readAll();
    file.close();
    const auto* bytes = reinterpret_cast<const unsigned char*>(contents.constData());
    const size_t size = static_cast<size_t>(contents.size());
    // A file shorter than the trailer is passed whole. Subtracting the full trailer size from a
    // smaller unsigned size would wrap and point far outside the buffer.
    const size_t tail = size < kVersionTrailerSize ? size : kVersionTrailerSize;

    FirmwareFileVersion version;
    bool found = readVersionTrailer(bytes + (size - tail), tail, version);
    // Set ahead of the search, so it stands when neither the trailer nor the scan yields a
    // version. validateVersion replaces it when it refuses.
    message = tr("Invalid firmware file.");
    if (!found)
        found = scanEmbeddedVersion(bytes, size, version);

    bool result = false;
    if (found) {
        fileRecord.versionNumber = version.number;
        fileRecord.versionLetter = version.letter;
        fileRecord.revisionNumber = version.revision;
        result = validateVersion(fileRecord, message);
    }
    emit validFile(result);
    return result;
}

// Runs the rules in order until one sets a code, then turns that code into acceptance, a question
// or a refusal text. The upgrading signal carries false only when the user agrees to a downgrade;
// on every other way out, refusals included, it carries true.
bool QFlashWidget::validateVersion(const _NUVRA_DEVICE_INFO& fileRecord, QString& message)
{
    const unsigned int d = deviceInfo.versionNumber;
    const unsigned int f = fileRecord.versionNumber;
    unsigned int dMajor = 0, dMinor = 0, fMajor = 0, fMinor = 0;
    splitVersionNumber(d, dMajor, dMinor);
    splitVersionNumber(f, fMajor, fMinor);

    // The version as the file and device labels show it, without the build.
    auto shown = [](const _NUVRA_DEVICE_INFO& record) {
        const unsigned int v = record.versionNumber;
        return QStringLiteral("%1%2.%3")
            .arg(record.versionLetter ? QString(QLatin1Char(record.versionLetter)) : QString())
            .arg(v / 100)
            .arg(v % 100, 2, 10, QLatin1Char('0'));
    };
    // Cleared for each file, so a password mistyped for an earlier one does not prefix this file's
    // refusal.
    passwordWrong_ = false;
    int code = -1;
    bool granted = false;
    // Runs once; break jumps to the switch with the code just set. The order of the rules
    // therefore decides which message the user sees when several would refuse.
    do {
        if (inRange(f, 200, 220)) {
            code = kUseNewer;
            break;
        }
        if (inRange(d, 200, 220)) {
            code = kTooOld;
            break;
        }
        if (d == 331 || d == 354) {
            code = kNotUpgradeable;
            break;
        }
        // Majors must be equal, apart from major 7 files, which major 1 devices also take. The
        // rules below rely on this and compare only minors and revisions.
        if (!(fMajor == dMajor || (fMajor == 7 && dMajor == 1))) {
            code = kIncompatible;
            break;
        }
        if (inRange(dMajor, 2, 4)) {
            // Odd and even numbers separate the regions on majors 2 to 4: a device at 310 takes
            // 312 without a question, but 311 needs engineering mode.
            if (d % 2 != f % 2) {
                if (!engineeringMode(tr("This file is for boards of the other region (US/EU): the device runs %1, "
                                        "the file holds %2.")
                                         .arg(shown(deviceInfo), shown(fileRecord)))) {
                    code = kParity;
                    break;
                }
                // Remembers that engineering mode was granted; the letter rule further down reads
                // it and then does not ask again.
                granted = true;
            }
            if (dMajor == 4) {
                if (!engineeringMode(tr("Upgrading a device of this kind is unreliable and may render it unusable."))) {
                    code = kUnreliable;
                    break;
                }
                granted = true;
            }
        }
        if (dMajor == 8 && dMinor > 0) {
            // Minors on different sides of 50 are different models, which engineering mode can
            // override. On the same side the bands must agree and there is no override: a device
            // at 8.35 can take 8.60 with the password, but never 8.20.
            if ((dMinor < 50) != (fMinor < 50)) {
                if (!engineeringMode(tr("This file is for another model of the board: the device runs %1, the file "
                                        "holds %2.")
                                         .arg(shown(deviceInfo), shown(fileRecord)))) {
                    code = kIncompatible;
                    break;
                }
                granted = true;
            } else {
                const int band = minorBand(dMinor);
                if (band >= 0 && minorBand(fMinor) != band) {
                    code = kIncompatible;
                    break;
                }
            }
        }
        if (fMajor == 7 && f > 999) {
            // The hundreds digit of a long major 7 number names the devices it fits: 1 for a
            // device number below 1000, otherwise the device's own hundreds digit. File 7215 gives
            // 7215 / 100 = 72, then 72 % 10 = 2, so it fits a device at 7203 but not one at 150.
            const unsigned int needed = d < 1000 ? 1 : (d / 100) % 10;
            if ((f / 100) % 10 != needed) {
                code = kIncompatible;
                break;
            }
        }
        if (fileRecord.versionLetter != deviceInfo.versionLetter && !granted) {
            if (!engineeringMode(tr("This file is for boards of another make (QRM/Halvane): the device runs %1, the "
                                    "file holds %2.")
                                     .arg(shown(deviceInfo), shown(fileRecord)))) {
                code = kWrongLetter;
                break;
            }
            granted = true;
        }
        // The revision counts only when the minors are equal. On a device at 8.05 build 12, file
        // 8.04 build 90 is a downgrade, 8.05 build 12 the same version, and 8.05 build 13 leaves
        // the code at -1, a plain upgrade.
        if (fMinor < dMinor) {
            code = kDowngrade;
        } else if (fMinor == dMinor) {
            if (fileRecord.revisionNumber < deviceInfo.revisionNumber)
                code = kDowngrade;
            else if (fileRecord.revisionNumber == deviceInfo.revisionNumber)
                code = kSameVersion;
        }
    } while (false);

    switch (code) {
    case -1:
        emit upgrading(true);
        return true;
    case kDowngrade:
        if (askYesNo(tr("Selecting this file will downgrade your device.\nDo you want to continue anyway ?"))) {
            emit upgrading(false);
            return true;
        }
        message = tr("This device will not be downgraded.");
        emit upgrading(true);
        return false;
    case kSameVersion:
    case kUnreliable: {
        const QString question =
            code == kSameVersion
                ? tr("Your device is already using this version.\nDo you want to continue anyway ?")
                : tr("WARNING: Upgrading this device is unreliable and may render it unusable. Do you really want "
                     "to continue ?");
        if (askYesNo(question)) {
            emit upgrading(true);
            return true;
        }
        message = tr("This device will not be upgraded.");
        emit upgrading(true);
        return false;
    }
    default:
        break;
    }
    // The order must follow VersionCode from 0 to 5. QT_TR_NOOP only marks the texts for
    // extraction; the translation happens in the tr call that picks one by code.
    static const char* const kMessages[] = {
        QT_TR_NOOP("Use a newer version."),
        QT_TR_NOOP("This device cannot be upgraded (Too old)."),
        QT_TR_NOOP("The device cannot be upgraded with the selected file (QRM/Halvane)."),
        QT_TR_NOOP("This device cannot be upgraded."),
        QT_TR_NOOP("The device cannot be upgraded with the selected file (Incompatible)."),
        QT_TR_NOOP("The device cannot be upgraded with the selected file (US/EU)."),
    };
    message = tr(kMessages[code]);
    // A mistyped password is told as such; the rule it would have lifted follows.
    if (passwordWrong_)
        message = tr("The engineering-mode password is not correct.") + QLatin1Char('\n') + message;
    emit upgrading(true);
    return false;
}

bool QFlashWidget::validateQBTouchFile(const QString& path, unsigned int vendorId, unsigned int productId,
                                       QString& message)
{
    // Serves both refusals below, the absent updater and the failed validation, and is cleared
    // once the file is accepted.
    message = incompatibleText();
    if (!qbTouchUpdater)
        return false;
    // Handed over anew for each file and before load and validate, so a password changed in the
    // settings since the last choice takes effect.
    qbTouchUpdater->engineeringPassword = mainWindow ? mainWindow->settings.engineeringPassword : QString();
    qbTouchUpdater->questionParent = this;
    // A file without a valid identity leaves the fields cleared: only the password lets it through.
    qbTouchUpdater->load(path);
    if (!qbTouchUpdater->validate(vendorId, productId))
        return false;
    message.clear();
    return true;
}

// The board-family engine is not part of the manager yet: its files are refused.

bool QFlashWidget::validateSennicFile(const QString& path, QString& message)
{
    // Created for the first such file and kept, so later files reuse the same object and its
    // connections.
    if (!sennicUpdater)
        sennicUpdater = new sennicfirmwareupdate;
    // Unique connections: validated again, the file is not answered twice.
    connect(sennicUpdater, &sennicfirmwareupdate::update, this, &QFlashWidget::onUpdateProgress, Qt::UniqueConnection);
    connect(sennicUpdater, &sennicfirmwareupdate::updateComplete, this, &QFlashWidget::onSennicUpdateComplete,
            Qt::UniqueConnection);
    if (mainWindow)
        sennicUpdater->setTeaKey(mainWindow->settings.teaPvKey);
    sennicUpdater->loadFile(path);   // its verdict is validate's
    return sennicUpdater->validate(message);
}
