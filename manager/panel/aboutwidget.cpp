// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "aboutwidget.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstring>

#include "mgrwidget.h"

namespace {

constexpr int kBluetoothNameTimeoutMs = 750;
constexpr unsigned char kBluetoothNameReply = 0x1F;

QString fieldText(const char* field, size_t size)
{
    return QString::fromLatin1(field, static_cast<int>(strnlen(field, size)));
}

// Asks a Bluetooth board for the name it was given; empty when it does not
// answer in time. Packets of other kinds that arrive meanwhile are skipped.
QString bluetoothName(NuvraWrapper* wrapper, int instance)
{
    const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
    if (channel < 0)
        return QString();
    QString name;
    if (wrapper->SendCommand(instance, ":WR\r") > 0) {
        QElapsedTimer clock;
        clock.start();
        unsigned char reply[256];
        for (qint64 left = kBluetoothNameTimeoutMs; left > 0; left = kBluetoothNameTimeoutMs - clock.elapsed()) {
            std::memset(reply, 0, sizeof reply);
            const int length = wrapper->ReadSynchronousPacket(instance, channel, reply, 255,
                                                              static_cast<unsigned int>(left));
            if (length <= 0)
                break;
            if (length >= 6 && reply[2] == kBluetoothNameReply) {
                const int end = std::min(length, 255);
                name = QString::fromLatin1(reinterpret_cast<const char*>(reply + 5),
                                           static_cast<int>(strnlen(reinterpret_cast<const char*>(reply + 5),
                                                                    static_cast<size_t>(end - 5))));
                break;
            }
        }
    }
    wrapper->CloseSynchronousChannel(instance, channel);
    return name;
}

} // namespace

aboutwidget::aboutwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    if (mainWindow)
        connect(mainWindow, &mgrwidget::dataReceived, this, &aboutwidget::onDataReceived);
}

int aboutwidget::deviceFamily(unsigned int versionNumber)
{
    if (versionNumber <= 100)
        return static_cast<int>(versionNumber);
    unsigned int family = versionNumber / 100;
    if (versionNumber >= 7000)
        while (family >= 70)
            family /= 10;
    return static_cast<int>(family);
}

QString aboutwidget::getDeviceDescription(const _NUVRA_DEVICE_INFO& record, mgrwidget* window)
{
    switch (deviceFamily(record.versionNumber)) {
    case 0:
        return tr("Serial or Bluetooth NuvraBoard");
    case 1:
    case 7:
        return tr("NuvraSlate");
    case 2:
    case 3: {
        if (record.versionLetter == 'T')
            return tr("QRM NuvraBoard");
        if (record.versionLetter != 'V')
            return QString();
        QString description = fieldText(record.driverVersion, sizeof record.driverVersion).isEmpty()
                                  ? tr("NuvraBoard Compatible Device")
                                  : tr("NuvraBoard");
        if (window && window->getWrapper()
            && fieldText(record.name, sizeof record.name).contains(QLatin1String("bluetooth"))) {
            const QString name = bluetoothName(window->getWrapper(), static_cast<int>(record.instance));
            if (!name.isEmpty())
                description = name;
        }
        return description;
    }
    case 4:
    case 5:
        return tr("NuvraHub");
    case 6:
        return tr("NuvraVote");
    case 8:
        return tr("NuvraBoard");
    case 9:
        return tr("NuvraExpression");
    case 11:
        return tr("NuvraRemote");
    case 12:
        return tr("NuvraExpression 2");
    case 13:
        return tr("NuvraFolio");
    case 14:
        return tr("NuvraSlate 60");
    case 20:
        return tr("NuvraRallio Server");
    default:
        return QString();
    }
}

void aboutwidget::doBindPens(bool) {}
void aboutwidget::onHardwareChange() {}
void aboutwidget::onDataReceived(const int, QByteArray, const unsigned int) {}
void aboutwidget::onTirnelClosing() {}
