#include "NuvraApplications.h"

#include <QSettings>
#include <QVector>

#include <algorithm>

using NUVRABOARDEX::_NuvraMouseCharacteristics;

namespace {

const QString kDefaultGroup = QStringLiteral("default");

// Cut to the room of the member, whole characters only.
void toWide(const QString& text, wchar_t* out, int room)
{
    const QVector<uint> ucs4 = text.toUcs4();
    const int n = std::min(int(ucs4.size()), room - 1);
    for (int i = 0; i < n; ++i)
        out[i] = wchar_t(ucs4[i]);
    out[n] = 0;
}

QString fromWide(const wchar_t* text, int room)
{
    int n = 0;
    while (n < room && text[n])
        ++n;
    return QString::fromWCharArray(text, n);
}

} // namespace

NuvraApplications::NuvraApplications()
    : applicationName_(QStringLiteral("NuvraApplications"))
{
    open_ = true;
    settings_ = new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                              applicationName_);
}

NuvraApplications::~NuvraApplications()
{
    if (settings_) {
        settings_->sync();
        delete settings_;
    }
}

bool NuvraApplications::lookup(const QString& application, _NuvraMouseCharacteristics& record)
{
    if (!open_ || !settings_)
        return false;
    QSettings& s = *settings_;

    s.beginGroup(kDefaultGroup);
    const bool rscroll = s.value("rscrollwheel", false).toBool();
    const bool pressure = s.value("pressure", true).toBool();
    const bool gestures = s.value("gestures", false).toBool();
    const int step = s.value("scrollwheelstep", 2).toInt();
    const int distance = s.value("doubleClickDistance", 2).toInt();
    const bool filter = s.value("filterOutDuplicateSystemCoords", false).toBool();
    const bool studentOverride = s.value("disableStudentPenOverride", false).toBool();
    const bool tablet = s.value("penModeTablet", false).toBool();
    const bool proximity = s.value("penProximityDetection", true).toBool();
    const QString penState = s.value("pen_state", QStringLiteral("XSSN.XSSN.XSSN")).toString();
    record.description[0] = 0;
    s.endGroup();

    s.beginGroup(application);
    record.rightScrollWheel = s.value("rscrollwheel", rscroll).toBool();
    record.pressure = s.value("pressure", pressure).toBool();
    record.gestures = s.value("gestures", gestures).toBool();
    record.scrollWheelStep = uint8_t(s.value("scrollwheelstep", step).toInt());
    record.filterDuplicateSystemCoords = s.value("filterOutDuplicateSystemCoords", filter).toBool();
    toWide(s.value("pen_state", penState).toString(), record.penState, NUVRABOARDEX::kPenStateRoom);
    record.disableStudentPenOverride = s.value("disableStudentPenOverride", studentOverride).toBool();
    record.penModeTablet = s.value("penModeTablet", tablet).toBool();
    record.penProximityDetection = s.value("penProximityDetection", proximity).toBool();
    record.spare2 = false;
    record.doubleClickDistance = uint8_t(s.value("doubleClickDistance", distance).toInt());
    record.modified = s.value("modified", false).toBool();
    toWide(s.value("description", QString()).toString(), record.description, NUVRABOARDEX::kDescriptionRoom);
    s.endGroup();
    return true;
}

void NuvraApplications::save(const QString& application, const _NuvraMouseCharacteristics& record)
{
    if (!open_ || !settings_ || application.isEmpty())
        return;
    QSettings& s = *settings_;
    const bool isDefault = application == kDefaultGroup;

    _NuvraMouseCharacteristics base;
    lookup(kDefaultGroup, base);

    if (!isDefault) {
        s.beginGroup(application);
        s.remove(QString());
        s.endGroup();
    }

    s.beginGroup(application);
    auto flag = [&s](const char* key, bool value, bool baseValue) {
        if (value != baseValue)
            s.setValue(QLatin1String(key), value);
    };
    auto number = [&s](const char* key, uint8_t value, uint8_t baseValue) {
        if (value != baseValue)
            s.setValue(QLatin1String(key), int(value));
    };
    flag("rscrollwheel", record.rightScrollWheel, base.rightScrollWheel);
    flag("pressure", record.pressure, base.pressure);
    flag("gestures", record.gestures, base.gestures);
    number("scrollwheelstep", record.scrollWheelStep, base.scrollWheelStep);
    number("doubleClickDistance", record.doubleClickDistance, base.doubleClickDistance);
    flag("filterOutDuplicateSystemCoords", record.filterDuplicateSystemCoords, base.filterDuplicateSystemCoords);
    flag("disableStudentPenOverride", record.disableStudentPenOverride, base.disableStudentPenOverride);
    flag("penModeTablet", record.penModeTablet, base.penModeTablet);
    flag("penProximityDetection", record.penProximityDetection, base.penProximityDetection);
    const QString penState = fromWide(record.penState, NUVRABOARDEX::kPenStateRoom);
    if (penState != fromWide(base.penState, NUVRABOARDEX::kPenStateRoom))
        s.setValue(QStringLiteral("pen_state"), penState);
    if (!isDefault)
        s.setValue(QStringLiteral("description"), fromWide(record.description, NUVRABOARDEX::kDescriptionRoom));
    s.setValue(QStringLiteral("modified"), 1);
    s.endGroup();
    s.sync();
}
