/*
 * Decides, without any network or file access, which description section belongs to a device,
 * whether its hub has to be upgraded first, and how addresses and file names are treated. The
 * section rules turn flags and version numbers into the exact text of a section name, with an
 * empty string where no rule fits. The address rules keep plain http to loopback hosts, both for
 * the first address and for each redirect.
 */
#include "FirmwareDownloadRules.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegExp>

#include "NuvraBoardInfo.h"

namespace {

constexpr unsigned int kSennicBoardMarvet = 16;
constexpr unsigned int kSennicBoard = 15;
constexpr unsigned int kSennicPanel = 14;

// Works on the last two digits of the version: their tens digit selects the suffix, except that 50
// to 53 are first mapped to models 6 and 7. So 831 gives "k4r", 851 gives "k6t" and 852 gives
// "k9v".
QString family8Suffix(unsigned int versionNumber)
{
    const unsigned int v = versionNumber % 100;
    unsigned int model = v / 10;
    if (v == 50 || v == 51)
        model = 6;
    else if (v == 52 || v == 53)
        model = 7;
    switch (model) {
    case 0:
    case 1:
    case 2:
        // Only 800 itself takes the kernel name; 801 to 829 share "wx7".
        return v == 0 ? QStringLiteral("wx7kernel") : QStringLiteral("wx7");
    case 3:
    case 4:
        return QStringLiteral("k4r");
    case 6:
        return QStringLiteral("k6t");
    case 7:
        return QStringLiteral("k9v");
    case 8:
        return QStringLiteral("k4w");
    default:
        return QString();
    }
}

bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only a literal address parses here. Any other host name gives a null address and counts as
    // not loopback, as no name is looked up.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// The first input that applies decides: a recovery section overrides everything, then come the
// flags, and the version number counts only when no flag is set. A flagged device that fits none
// of its names does not fall through to the version rules.
QString firmwareSectionName(const FirmwareSectionInputs& in)
{
    const NuvraBoardInfo info;
    const QString& text = in.deviceText;
    if (!in.recoverySection.isEmpty())
        return in.recoverySection;
    if (in.twoTouchBoard) {
        if (info.isBoardWithTouches(BOARD_QBTOUCH, text, 2))
            return QStringLiteral("NUVRABOARD2T");
        if (info.isBoardWithTouches(BOARD_QBTOUCH_SECOND, text, 2))
            return QStringLiteral("NUVRABOARD2T_MARVET");
        return QString();
    }
    if (in.isQBTouch) {
        const bool panel = in.deviceDescription.contains(QLatin1String("NuvraPanel"));
        const bool board = in.deviceDescription.contains(QLatin1String("NuvraBoard"));
        // Panel is tested before board, so a description that contains both words is taken as a
        // panel.
        if (info.isBoard(BOARD_QBTOUCH, text))
            return panel ? QStringLiteral("NUVRAPANEL") : board ? QStringLiteral("NUVRABOARD") : QString();
        if (info.isBoard(BOARD_QBTOUCH_SECOND, text)) {
            const QString size = QString::number(in.boardSize);
            if (panel)
                return in.model.isUpper()
                           ? QStringLiteral("NUVRAPANEL_MARVET_%1_%2_%3").arg(in.hardwareRevision, in.model, size)
                           : QStringLiteral("NUVRAPANEL_MARVET_%1_%2").arg(in.hardwareRevision, size);
            if (board)
                return QStringLiteral("NUVRABOARD_MARVET_%1_%2").arg(in.hardwareRevision, size);
        }
        return QString();
    }
    if (in.isSennic) {
        unsigned int vid = 0, pid = 0;
        NuvraBoardInfo::getVendorAndProductId(text, vid, pid);
        QString name = pid == kSennicBoardMarvet ? QStringLiteral("SENNIC_BOARD_MARVET")
                       : pid == kSennicBoard     ? QStringLiteral("SENNIC_BOARD")
                       : pid == kSennicPanel     ? QStringLiteral("SENNIC_PANEL")
                                                 : QString();
        const int size = NuvraBoardInfo::getBoardSize(text);
        if (size != 0)
            name += QStringLiteral("_%1").arg(size);
        return name;
    }
    if (in.isCorvel)
        return QStringLiteral("CORVEL");

    const QString letter = in.versionLetter ? QString(QLatin1Char(in.versionLetter)) : QString();
    const unsigned int v = in.versionNumber;
    switch (v / 100) {
    case 3:
        // Family 3 is split by odd and even versions: with letter V, 305 gives "V3.1" and 304
        // gives "V3.0".
        return QStringLiteral("%1%2.%3").arg(letter).arg(3).arg(v % 2);
    case 5:
    case 14:
        return QStringLiteral("%1%2").arg(letter).arg(v / 100);
    case 8:
        return QStringLiteral("%1%2.%3").arg(letter).arg(8).arg(family8Suffix(v));
    default:
        return QString();
    }
}

QString radioSectionName(int deviceCode)
{
    return QStringLiteral("RF%1").arg(deviceCode);
}

// True only within the same major version. For a required "3.05.12", version 304 needs the upgrade
// whatever its revision, 305 needs it below revision 12, and 306 or any 4xx does not. Text without
// a triple, or with a number too large to convert, asks for nothing.
bool deviceNeedsUpgrade(const _NUVRA_DEVICE_INFO& record, const QString& requiredVersion)
{
    if (requiredVersion.isEmpty())
        return false;
    QRegExp triple(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)"));
    if (triple.lastIndexIn(requiredVersion) < 0)
        return false;
    bool ok = false;
    const qlonglong major = triple.cap(1).toLongLong(&ok);
    if (!ok)
        return false;
    const qlonglong minor = triple.cap(2).toLongLong(&ok);
    if (!ok)
        return false;
    const qlonglong revision = triple.cap(3).toLongLong(&ok);
    if (!ok)
        return false;
    const qlonglong v = record.versionNumber;
    if (major != v / 100)
        return false;
    return minor > v % 100 || (minor == v % 100 && revision > record.revisionNumber);
}

QUrl secureDownloadUrl(const QString& address)
{
    QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme != QLatin1String("http"))
        return QUrl();
    if (isLoopback(url.host()))
        return url;
    url.setScheme(QStringLiteral("https"));
    // An explicit port 80 would survive the change of scheme and send https to the http port; -1
    // returns to the scheme's default. Other explicit ports are kept.
    if (url.port() == 80)
        url.setPort(-1);
    return url;
}

// An https target is accepted from anywhere, so a loopback http address may move up to https, but
// https never goes back to http.
bool redirectAllowed(const QUrl& from, const QUrl& target)
{
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http only from plain http on loopback to loopback.
    return scheme == QLatin1String("http") && from.scheme().toLower() == QLatin1String("http")
           && isLoopback(from.host()) && isLoopback(target.host());
}

QString safeDownloadName(const QString& address)
{
    // path() leaves out the query and decodes percent escapes, so the name is cut from the decoded
    // text: "/fw/a.bin?x=1" gives "a.bin", and a path ending in a slash gives the default name.
    const QString path = QUrl(address, QUrl::TolerantMode).path();
    QString name = QFileInfo(path).fileName();
    name.remove(QLatin1Char('/'));
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("firmware.bin");
    return name;
}
