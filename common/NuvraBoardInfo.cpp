#include "NuvraBoardInfo.h"

#include <QRegularExpression>

namespace {

QString value(const QString& info, const char* key)
{
    QHash<QString, QString> pairs;
    NuvraBoardInfo::parseAdditionalDeviceInfo(info, pairs);
    return pairs.value(QLatin1String(key));
}

// A flag key holds a decimal number; anything else reads as off.
bool flag(const QString& info, const char* key)
{
    bool ok = false;
    int v = value(info, key).toInt(&ok);
    return ok && v != 0;
}

int decimal(const QString& info, const char* key)
{
    bool ok = false;
    int v = value(info, key).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

NuvraBoardInfo::NuvraBoardInfo()
{
    boards_[BOARD_IDS_ONLY] = {Device(0x0D48, 0x000A)};
    boards_[BOARD_QBTOUCH] = {Device(0x595A, 0xB000), Device(0x28E1, 0xB000), Device(0x28E1, 0xB001)};
    boards_[BOARD_QBTOUCH_SECOND] = {Device(0x28E1, 0xB002), Device(0x0D48, 0x000B)};
    boards_[BOARD_CORVEL] = {Device(0x0D48, 0x000C), Device(0x0D48, 0x000D)};
    boards_[BOARD_QB3_5XX] = {Device(0x0D48, 0x0011)};
    boards_[BOARD_SENNIC] = {Device(0x2309, 0x1005), Device(0x0D48, 0x000E), Device(0x0D48, 0x000F),
                             Device(0x0D48, 0x0010)};

    points_[BOARD_OTHER] = {5, 9, 16, 25, 36};
    points_[BOARD_QBTOUCH] = {5, 16};
    points_[BOARD_QBTOUCH_SECOND] = {5, 16};
    points_[BOARD_CORVEL] = {0};
    points_[BOARD_QB3_5XX] = {5, 16};
    points_[BOARD_SENNIC] = {9};
}

bool NuvraBoardInfo::isBoard(BOARD_TYPE type, const QString& info) const
{
    unsigned int vid = 0, pid = 0;
    getVendorAndProductId(info, vid, pid);
    return isBoardInKnownBoardList(type, vid, pid);
}

bool NuvraBoardInfo::isBoardInKnownBoardList(BOARD_TYPE type, unsigned int vid, unsigned int pid) const
{
    return boards_.value(type).contains(Device(vid, pid));
}

bool NuvraBoardInfo::isBoardWithTouches(BOARD_TYPE type, const QString& info, int touches) const
{
    return isBoard(type, info) && getSupportedTouchCount(info) == unsigned(touches);
}

bool NuvraBoardInfo::isSupportedPoints(BOARD_TYPE type, int points) const
{
    return isPointInKnownPointList(type, points);
}

bool NuvraBoardInfo::isPointInKnownPointList(BOARD_TYPE type, int points) const
{
    return points_.value(type).contains(points);
}

int NuvraBoardInfo::getFirstSupportedPoints(BOARD_TYPE type) const
{
    const QList<int> list = points_.value(type);
    return list.isEmpty() ? 0 : list.first();
}

void NuvraBoardInfo::getVendorAndProductId(const QString& info, unsigned int& vid, unsigned int& pid)
{
    QHash<QString, QString> pairs;
    parseAdditionalDeviceInfo(info, pairs);
    bool ok = false;
    vid = pairs.value(QStringLiteral("vid")).toUInt(&ok, 16);
    if (!ok)
        vid = 0;
    pid = pairs.value(QStringLiteral("pid")).toUInt(&ok, 16);
    if (!ok)
        pid = 0;
}

unsigned int NuvraBoardInfo::getSupportedTouchCount(const QString& info)
{
    bool ok = false;
    unsigned int v = value(info, "xt").toUInt(&ok);
    return ok ? v : 0;
}

QString NuvraBoardInfo::getVersion(const QString& info)
{
    return value(info, "hwv");
}

QString NuvraBoardInfo::getHardwareRevision(const QString& info)
{
    return value(info, "hr");
}

int NuvraBoardInfo::getBoardSize(const QString& info)
{
    return decimal(info, "bs");
}

QString NuvraBoardInfo::getModel(const QString& info)
{
    return value(info, "mod");
}

bool NuvraBoardInfo::isBluetoothSupported(const QString& info)
{
    return flag(info, "bt");
}

bool NuvraBoardInfo::isHotkeysSupported(const QString& info)
{
    return flag(info, "hk");
}

int NuvraBoardInfo::getLength(const QString& info)
{
    return decimal(info, "len");
}

bool NuvraBoardInfo::isHID(const QString& info)
{
    return value(info, "hid") == QLatin1String("true");
}

bool NuvraBoardInfo::isGesturesSupported(const QString& info)
{
    return flag(info, "ges");
}

// Each search goes on where the last match ended; a later key replaces an
// earlier value. A value ends at its first ">", so an empty one (hwsn=<>)
// reads as empty and does not swallow the pair after it; a key holds no
// "<" or ">", so a stray fragment before it is passed over.
void NuvraBoardInfo::parseAdditionalDeviceInfo(const QString& info, QHash<QString, QString>& pairs)
{
    const QRegularExpression pair(QStringLiteral("([^<>]+?)=<([^>]*)>"));
    QRegularExpressionMatchIterator it = pair.globalMatch(info);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        pairs.insert(m.captured(1).simplified(), m.captured(2).simplified());
    }
}
