// The optical board engine: finds the board's HID collection and report
// layout in the device list, opens it by usage page and usage, and writes a
// firmware file there in numbered, acknowledged blocks closed by the file's
// MD5 digest, on the dialog's thread.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

class HidWrapper;
class QCryptographicHash;

class CorvelFirmwareUpdate : public QObject {
    Q_OBJECT

public:
    // The device list the device service reads as well; the engine reads no other.
    static const char* const THIRD_PARTY_DEVICES_FILE;
    // The largest report, the report id included: the size of every packet buffer.
    static constexpr int kMaxReportSize = 65;
    // Bytes of a block report that carry no data: the report id, the packet's
    // head and block number, the byte count, and one byte left zero.
    static constexpr int kBlockOverhead = 12;
    // Replies read for one start, block or end before the board counts as lost.
    static constexpr int kReplyAttempts = 10;

    // One line of the device list, its 11 hexadecimal fields in order.
    struct DeviceEntry {
        quint32 vendorId = 0;
        quint32 productId = 0;
        quint32 usagePage = 0;
        quint32 usage = 0;
        quint32 field5 = 0;
        quint32 field6 = 0;
        quint32 field7 = 0;
        quint32 outputReportId = 0;
        quint32 outputReportSize = 0;   // the report id included
        quint32 inputReportId = 0;
        quint32 inputReportSize = 0;
    };

    explicit CorvelFirmwareUpdate(QObject* parent = nullptr);
    ~CorvelFirmwareUpdate() override;

    DeviceEntry getTPDInfo(unsigned int vendorId, unsigned int productId) const;
    bool load(const QString& path);
    bool validate(unsigned int vendorId, unsigned int productId);
    void upgrade();
    bool upgradeFirmware();
    bool verifyWrite(quint32 block);

    // Pure helpers. One line of the device list: false for a comment, a line
    // without exactly 11 fields, or a field that is no hexadecimal number.
    static bool parseTPDLine(const QString& line, DeviceEntry* entry);
    // Whether the entry's reports fit the protocol and the 65-byte buffers: an
    // output report of 13 to 65 bytes, an input report of at most 65.
    static bool reportSizesUsable(const DeviceEntry& entry);
    // Packets without the report id, before their zero fill.
    static QByteArray startPacket(quint32 blocks);
    static QByteArray blockPacket(quint32 block, const char* data, int count);
    static QByteArray endPacket(const QByteArray& hexDigest);
    // Replies as read (report id first), count bytes of them.
    static bool isOk(const unsigned char* reply, unsigned long count);
    static bool acknowledges(const unsigned char* reply, unsigned long count, quint32 block);

    QFile file;
    QCryptographicHash* hash = nullptr;
    DeviceEntry deviceEntry;
    HidWrapper* hid = nullptr;

signals:
    void update(int progress, int state);
    void updateComplete(bool success);

protected:
    // One output report of the entry's size (packet cut or zero-filled to it),
    // counted only when written whole.
    bool writePacket(unsigned char reportId, const QByteArray& packet);
    // One reply within the read time-out; false unless it brought data.
    bool readReply(unsigned char* reply, unsigned long& count);
    // Up to ten replies until one says "OK"; false at the first empty read.
    bool waitForOk();
};
