// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "penwidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QVBoxLayout>
#include <cstring>
#include <iterator>
#include <memory>

#include "NuvraApplications.h"
#include "NuvraBoardInfo.h"
#include "SynchronousExchange.h"
#include "mgrsettings.h"
#include "mgrwidget.h"

using NUVRABOARDEX::_NuvraMouseCharacteristics;

namespace {

// Name of the application record that holds the pen settings for this tab; readDefault and
// saveDefault both use it.
const QString kDefaultGroup = QStringLiteral("default");
// Three groups of four letters, one group for each pen, with a dot between them: pen 1 starts at
// position 0, pen 2 at 5 and pen 3 at 10. The length of 14 is also the length of what
// completePenState returns, so fixed positions can be read without a bounds check.
const QString kDefaultPenState = QStringLiteral("XSSN.XSSN.XSSN");
// Position of pen 2's first letter, its mode, in the pen-state text.
constexpr int kStudentModeAt = 5;
constexpr int kThirdPenModeAt = 10;
// Devices with this deviceSubClass get no report mode or proximity command, and they don't count
// towards showing the student group.
constexpr int kConnectionNetwork = 4;
// Used when no threshold has been stored; it equals the "Soft" entry of kProfiles.
constexpr int kDefaultThreshold = 20;

// Looks the record up anew on each call. A slot that changes one setting reads the whole record,
// alters its own field and saves it, so the other fields stay as they were stored.
_NuvraMouseCharacteristics readDefault()
{
    _NuvraMouseCharacteristics record;
    NuvraApplications applications;
    applications.lookup(kDefaultGroup, record);
    return record;
}

void saveDefault(const _NuvraMouseCharacteristics& record)
{
    NuvraApplications applications;
    applications.save(kDefaultGroup, record);
}

// Stops at the first null or at the end of the array, so a text that fills the array without a
// terminator is still read within bounds. Completing it afterwards gives callers 14 characters
// even when the stored text is empty.
QString penStateOf(const _NuvraMouseCharacteristics& record)
{
    const wchar_t* text = record.penState;
    QString state;
    for (int i = 0; i < NUVRABOARDEX::kPenStateRoom && text[i]; ++i)
        state.append(QChar(static_cast<char16_t>(text[i] & 0xFFFF)));
    return penwidget::completePenState(state);
}

// Clears the array first so that no letters of an earlier, longer text remain, and copies at most
// kPenStateRoom - 1 characters so that the text keeps its terminating null.
void setPenState(_NuvraMouseCharacteristics& record, const QString& state)
{
    const QString whole = penwidget::completePenState(state);
    std::memset(record.penState, 0, sizeof record.penState);
    for (int i = 0; i < whole.size() && i < NUVRABOARDEX::kPenStateRoom - 1; ++i)
        record.penState[i] = static_cast<wchar_t>(whole.at(i).unicode());
}

// Each call opens the same user-level INI settings. A temporary made just for one setValue writes
// its change out when it is destroyed at the end of that statement.
std::unique_ptr<QSettings> managerSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QLatin1String(mgrsettings::kOrganisation),
                     QLatin1String(mgrsettings::kApplication));
}

// The field may be filled to its last byte without a null, so the length is bounded by the array's
// size.
QString deviceText(const _NUVRA_DEVICE_INFO& record)
{
    return QString::fromLatin1(record.deviceText, static_cast<int>(strnlen(record.deviceText, sizeof record.deviceText)));
}

// Both ends belong to the range: 899 is inside 800 to 899, 900 is not.
bool inRange(unsigned int version, unsigned int low, unsigned int high)
{
    return version >= low && version <= high;
}

// The digit runs against the flag: detection on sends 0 and off sends 1. The exchange object lives
// for this one command.
void sendProximity(NuvraWrapper* wrapper, const _NUVRA_DEVICE_INFO& record, bool on)
{
    SynchronousExchange exchange(wrapper, static_cast<int>(record.instance));
    exchange.send(on ? ":IP0\r" : ":IP1\r");
}

} // namespace

// Cuts a longer text at 14 characters and fills a shorter one from the same position of the
// default. "DXS" becomes "DXSN.XSSN.XSSN", and an empty text becomes the whole default.
QString penwidget::completePenState(const QString& text)
{
    QString state = text.left(kDefaultPenState.size());
    state.append(kDefaultPenState.mid(state.size()));
    return state;
}

// Object names are set before connectSlotsByName runs, because it pairs them with the
// on_<name>_<signal> slots and onHardwareChange finds the controls by them. The touch boxes start
// disabled and the student and touch groups hidden until an enumeration shows a device that needs
// them.
penwidget::penwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    auto* layout = new QVBoxLayout(this);

    auto* clickGroup = new QGroupBox(tr("Double Click Tolerance"), this);
    auto* clickLayout = new QVBoxLayout(clickGroup);
    auto* clickRow = new QHBoxLayout;
    auto* slider = new QSlider(Qt::Horizontal, clickGroup);
    slider->setObjectName(QStringLiteral("doubleClickDistance"));
    // Moves the slider from 0 to 2 and so emits valueChanged. The slot isn't connected yet, so
    // building the tab doesn't overwrite the stored distance.
    slider->setRange(2, 20);
    slider->setValue(2);
    slider->setMaximumWidth(100);
    auto* label = new QLabel(clickGroup);
    label->setObjectName(QStringLiteral("doubleClickDistanceLabel"));
    clickRow->addWidget(slider);
    clickRow->addWidget(label);
    clickLayout->addLayout(clickRow);
    layout->addWidget(clickGroup);

    // Building the tab stores proximity detection as on in the default record, whatever was stored
    // there before, and sends it to the boards already listed.
    onPenProximityCheckBoxChanged(true);

    auto* studentGroup = new QGroupBox(tr("Student Pen"), this);
    studentGroup->setObjectName(QStringLiteral("studentpen"));
    auto* studentLayout = new QVBoxLayout(studentGroup);
    auto* disableStudent = new QCheckBox(tr("Only active in Halvane software"), studentGroup);
    disableStudent->setObjectName(QStringLiteral("disableStudent"));
    studentLayout->addWidget(disableStudent);
    disableStudent->hide();
    studentGroup->hide();
    layout->addWidget(studentGroup);

    auto* touchGroup = new QGroupBox(tr("Touch"), this);
    touchGroup->setObjectName(QStringLiteral("touchGroup"));
    auto* touchLayout = new QVBoxLayout(touchGroup);
    auto* enableTouch = new QCheckBox(tr("Use your fingers to operate the board."), touchGroup);
    enableTouch->setObjectName(QStringLiteral("enableTouch"));
    enableTouch->setEnabled(false);
    auto* twoFingerScroll = new QCheckBox(tr("Two fingers scroll."), touchGroup);
    twoFingerScroll->setObjectName(QStringLiteral("twoFingerScroll"));
    twoFingerScroll->setEnabled(false);
    touchLayout->addWidget(enableTouch);
    touchLayout->addWidget(twoFingerScroll);
    touchGroup->hide();
    layout->addWidget(touchGroup);

    layout->addStretch();
    // Hidden widgets take no room in a layout, so this minimum doesn't include the student and
    // touch groups.
    setMinimumSize(sizeHint());
    // Must come last: only children that exist and have their names by now are connected.
    QMetaObject::connectSlotsByName(this);
}

// Brings controls and devices into line with the stored settings after the device list has
// changed. Without a wrapper it returns at once and leaves the controls as they were. The check
// boxes are set with setChecked, which doesn't emit clicked, so their slots don't store the values
// again.
void penwidget::onHardwareChange()
{
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    const QList<_NUVRA_DEVICE_INFO> devices = mainWindow->devices;
    const _NuvraMouseCharacteristics record = readDefault();

    for (const _NUVRA_DEVICE_INFO& d : devices) {
        if (d.deviceSubClass == kConnectionNetwork)
            continue;
        wrapper->SetHIDCoordinateReportMode(static_cast<int>(d.instance), record.penModeTablet);
        sendProximity(wrapper, d, record.penProximityDetection);
    }

    if (auto* hidMode = findChild<QButtonGroup*>(QStringLiteral("hidMode")); hidMode && devices.isEmpty())
        for (QAbstractButton* b : hidMode->buttons())
            b->setEnabled(false);
    if (auto* profile = findChild<QGroupBox*>(QStringLiteral("pressureProfile"))) {
        profile->setEnabled(false);
        for (const _NUVRA_DEVICE_INFO& d : devices)
            if (inRange(d.versionNumber, 800, 899)
                || (inRange(d.versionNumber, 500, 599) && mainWindow->hasWirelessDevice(static_cast<int>(d.instance), 8))) {
                profile->setEnabled(true);
                break;
            }
    }

    // The student group shows when at least one device isn't a network one and no device matches
    // the listed board types. A network device isn't counted in others, but its text is still
    // compared, so it can hide the group.
    int others = 0;
    bool knownBoard = false;
    const NuvraBoardInfo boards;
    for (const _NUVRA_DEVICE_INFO& d : devices) {
        if (d.deviceSubClass != kConnectionNetwork)
            ++others;
        for (BOARD_TYPE type : {BOARD_QBTOUCH, BOARD_QBTOUCH_SECOND, BOARD_CORVEL, BOARD_QB3_5XX, BOARD_SENNIC})
            if (boards.isBoard(type, deviceText(d))) {
                knownBoard = true;
                break;
            }
    }
    auto* studentGroup = findChild<QGroupBox*>(QStringLiteral("studentpen"));
    auto* disableStudent = findChild<QCheckBox*>(QStringLiteral("disableStudent"));
    const bool showStudent = others != 0 && !knownBoard;
    if (studentGroup)
        studentGroup->setVisible(showStudent);
    if (disableStudent) {
        disableStudent->setVisible(showStudent);
        // The letter D in pen 2's mode stands for a ticked box; on_disableStudent_clicked writes
        // the same letter. The position exists because penStateOf completes the text.
        disableStudent->setChecked(penStateOf(record).at(kStudentModeAt) == QLatin1Char('D'));
    }

    auto* enableTouch = findChild<QCheckBox*>(QStringLiteral("enableTouch"));
    auto* touchGroup = findChild<QGroupBox*>(QStringLiteral("touchGroup"));
    if (enableTouch && touchGroup) {
        enableTouch->setEnabled(false);
        touchGroup->hide();
        // Touch counts as enabled until the user has stored a choice.
        const bool touch = managerSettings()->value(QStringLiteral("Enable Touch"), true).toBool();
        for (const _NUVRA_DEVICE_INFO& d : devices)
            if (inRange(d.versionNumber, 850, 899)) {
                touchGroup->show();
                enableTouch->setEnabled(true);
                // The stored choice is sent first and then read back, so the box shows what the
                // wrapper reports for the board and not merely what was asked for. With several
                // matching boards the last one decides the tick.
                wrapper->SetTouchEnabled(static_cast<int>(d.instance), touch);
                enableTouch->setChecked(wrapper->GetTouchEnabled(static_cast<int>(d.instance)));
            }
    }
    if (auto* twoFinger = findChild<QCheckBox*>(QStringLiteral("twoFingerScroll"))) {
        const bool scroll = managerSettings()->value(QStringLiteral("Two Finger Scroll"), true).toBool();
        twoFinger->setEnabled(false);
        // The tick follows the stored choice even when no device supports scrolling; the box is
        // then merely disabled.
        twoFinger->setChecked(scroll);
        for (const _NUVRA_DEVICE_INFO& d : devices)
            if (inRange(d.versionNumber, 800, 899) || inRange(d.versionNumber, 500, 599)) {
                twoFinger->setEnabled(true);
                wrapper->SetTwoFingerScroll(static_cast<int>(d.instance), scroll);
            }
    }

    // A value that differs from the one shown runs on_doubleClickDistance_valueChanged. For a
    // stored distance from 2 to 20 that slot finds nothing to save and only sends it to the
    // devices.
    if (auto* slider = findChild<QSlider*>(QStringLiteral("doubleClickDistance")))
        slider->setValue(record.doubleClickDistance);
    if (auto* label = findChild<QLabel*>(QStringLiteral("doubleClickDistanceLabel")))
        label->setText(tr("Click Twice Within %1 Pixels.").arg(record.doubleClickDistance));

    // These calls read the stored settings themselves and send them to the listed devices, so a
    // device that has just appeared gets the same values as the others.
    setPressureLevel(QStringLiteral("ClickPressureThreshold"), 1);
    setPressureLevel(QStringLiteral("ClickPressureThresholdAux"), 2);
    setPenStates();
    setDoubleClickDistance();
}

// Sends the threshold stored under the key, so a new one must be stored before the call. Pen and
// threshold follow each other without a separator: pen 2 with 30 gives ":PB230" and a carriage
// return.
void penwidget::setPressureLevel(const QString& key, int pen)
{
    const int threshold = managerSettings()->value(key, kDefaultThreshold).toInt();
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    const QByteArray command = QStringLiteral(":PB%1%2\r").arg(pen).arg(threshold).toLatin1();
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices) {
        // Integer division leaves the hundreds: 849 gives 8. Only families 5 and 8 are sent the
        // command.
        const unsigned int family = d.versionNumber / 100;
        if (family == 5 || family == 8)
            wrapper->SendCommand(static_cast<int>(d.instance), command.constData());
    }
}

// Sends each pen's mode and destination from the stored text. It needs a window with a wrapper;
// onHardwareChange, which calls it, has already returned if either is null.
void penwidget::setPenStates()
{
    const _NuvraMouseCharacteristics record = readDefault();
    const QString state = penStateOf(record);
    qDebug() << "Pen state: " << state;
    NuvraWrapper* wrapper = mainWindow->getWrapper();
    // Held across all devices and pens. The loop may skip a device but must not return, or the
    // wrapper would stay locked.
    wrapper->Lock();
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices) {
        qDebug() << "new device " << QString::fromLatin1(d.name, static_cast<int>(strnlen(d.name, sizeof d.name)));
        // A device that reports no driver version is passed over.
        if (strnlen(d.driverVersion, sizeof d.driverVersion) == 0)
            continue;
        const unsigned int family = d.versionNumber / 100;
        const bool accepts = family == 3 || family == 5 || family == 8;
        const int instance = static_cast<int>(d.instance);
        int value = 0;
        for (int pen = 1; pen <= 3; ++pen) {
            // A group and its dot take five characters, so pens 1, 2 and 3 start at 0, 5 and 10.
            const int at = (pen - 1) * 5;
            // The letter's place in this string is the number sent: D is 0, X is 1, S is 2. With
            // the default text pen 1 gets ":PN11".
            const int mode = QStringLiteral("DXS").indexOf(state.at(at));
            if (mode >= 0)
                value = mode;
            if (accepts) {
                const QByteArray command = QStringLiteral(":PN%1%2\r").arg(pen).arg(value).toLatin1();
                wrapper->SendCommand(instance, command.constData());
            }
            // The second letter has its own order: S is 0, P is 1, D is 2, N is 3. The default's S
            // therefore sends 0 here, while an S as mode means 2. The third and fourth letters of
            // a group aren't read here.
            const int destination = QStringLiteral("SPDN").indexOf(state.at(at + 1));
            if (destination >= 0)
                value = destination;
            if (accepts)
                wrapper->SetPointingDeviceDestinationEx(instance, static_cast<unsigned char>(pen), false,
                                                        static_cast<unsigned char>(value), false);
        }
    }
    wrapper->Unlock();
}

// Takes the distance from the stored record, not from the slider, so callers save a new value
// first.
void penwidget::setDoubleClickDistance()
{
    const _NuvraMouseCharacteristics record = readDefault();
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices)
        wrapper->SetDoubleClickDistance(static_cast<int>(d.instance), record.doubleClickDistance);
}

// Runs for each slider change, by the user or by onHardwareChange. The comparison avoids writing
// an unchanged record, and the slider's range of 2 to 20 fits the 8-bit field.
void penwidget::on_doubleClickDistance_valueChanged(int value)
{
    _NuvraMouseCharacteristics record = readDefault();
    if (value != record.doubleClickDistance) {
        record.doubleClickDistance = static_cast<uint8_t>(value);
        saveDefault(record);
    }
    if (auto* label = findChild<QLabel*>(QStringLiteral("doubleClickDistanceLabel")))
        label->setText(tr("Click Twice Within %1 Pixels.").arg(record.doubleClickDistance));
    setDoubleClickDistance();
}

// Ticking the box turns the default text into "XSSN.DSSN.XSSN". Pen 3's mode goes back to X either
// way; only pen 2's is sent at once, and pen 3's goes out with the next setPenStates.
void penwidget::on_disableStudent_clicked(bool b)
{
    _NuvraMouseCharacteristics record = readDefault();
    QString state = penStateOf(record);
    state[kStudentModeAt] = b ? QLatin1Char('D') : QLatin1Char('X');
    state[kThirdPenModeAt] = QLatin1Char('X');
    setPenState(record, state);
    saveDefault(record);
    setStudentPenState(b);
}

// The two commands are what setPenStates builds for pen 2 from the letters D and X, so the
// immediate command and the next enumeration agree.
void penwidget::setStudentPenState(bool b)
{
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices)
        wrapper->SendCommand(static_cast<int>(d.instance), b ? ":PN20\r" : ":PN21\r");
}

// The choice is stored before the wrapper is looked for, so without one it isn't lost:
// onHardwareChange applies it at the next enumeration.
void penwidget::on_enableTouch_clicked(bool b)
{
    managerSettings()->setValue(QStringLiteral("Enable Touch"), b);
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices)
        wrapper->SetTouchEnabled(static_cast<int>(d.instance), b);
}

void penwidget::on_twoFingerScroll_clicked(bool b)
{
    managerSettings()->setValue(QStringLiteral("Two Finger Scroll"), b);
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices)
        wrapper->SetTwoFingerScroll(static_cast<int>(d.instance), b);
}

// The name lacks the on_ prefix, so connectSlotsByName doesn't connect it; the constructor calls
// it directly. It skips network devices just as onHardwareChange does.
void penwidget::onPenProximityCheckBoxChanged(bool state)
{
    _NuvraMouseCharacteristics record = readDefault();
    record.penProximityDetection = state;
    saveDefault(record);
    NuvraWrapper* wrapper = mainWindow ? mainWindow->getWrapper() : nullptr;
    if (!wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& d : mainWindow->devices)
        if (d.deviceSubClass != kConnectionNetwork)
            sendProximity(wrapper, d, state);
}

namespace {

struct Profile {
    const char* name;
    int threshold;
};
// The order is that of the profile index passed to storeProfile. The names are only marked for
// translation here, since the table is built without a translator; storeProfile translates them.
const Profile kProfiles[] = {{QT_TRANSLATE_NOOP("penwidget", "Soft"), 20},
                             {QT_TRANSLATE_NOOP("penwidget", "Medium"), 30},
                             {QT_TRANSLATE_NOOP("penwidget", "Hard"), 40}};

// An index outside the table stores nothing. That includes -1, which a combo box reports when no
// entry is selected.
void storeProfile(int ndx, const QString& thresholdKey, const QString& presetKey)
{
    if (ndx < 0 || ndx >= static_cast<int>(std::size(kProfiles)))
        return;
    const auto settings = managerSettings();
    settings->setValue(thresholdKey, kProfiles[ndx].threshold);
    settings->setValue(presetKey, penwidget::tr(kProfiles[ndx].name));
}

} // namespace

// Storing comes first because setPressureLevel reads the setting back. Index 2 stores 40 and sends
// ":PB140"; an index outside the table sends the threshold stored earlier once more.
void penwidget::on_teacherProfile_currentIndexChanged(int ndx)
{
    storeProfile(ndx, QStringLiteral("ClickPressureThreshold"), QStringLiteral("Preset"));
    setPressureLevel(QStringLiteral("ClickPressureThreshold"), 1);
}

// Same order for pen 2 with its own keys: index 1 stores 30 and sends ":PB230".
void penwidget::on_studentProfile_currentIndexChanged(int ndx)
{
    storeProfile(ndx, QStringLiteral("ClickPressureThresholdAux"), QStringLiteral("PresetAux"));
    setPressureLevel(QStringLiteral("ClickPressureThresholdAux"), 2);
}
