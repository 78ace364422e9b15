/*
 * Drives one voting device through the nvsdk_ exports and turns its callbacks into packets for a
 * Hub. The constructor loads the plug-in and opens the device; the commands answer false until
 * that has worked. Starting, naming and removing first claim the device for a hub, and stop or
 * releaseHub gives it up. Callbacks build a byte packet and pass it to feedHub, which delivers it
 * to the claiming hub or drops it when there is none.
 */
#include "VarrowSDKInterface.h"

#include "Hub.h"
#include "NuvraSDK.h"

#include <cstdio>
#include <cstring>
#include <shared_mutex>

// Static because the SDK callbacks receive no object: one claim therefore covers the whole
// process, not one interface object.
std::atomic<Nuvrasystem::Hub*> VarrowSDKInterface::m_pHub{nullptr};

namespace {
// Held shared by a callback while it feeds the hub, exclusively by releaseHub.
std::shared_mutex g_callbackLock;

// The id bytes in the order of the plug-in's packets: id2 id3 h0 h1 id0 id1.
QByteArray idBytes(long long id)
{
    // For id 0x665544002211 the result is 00 44 55 66 11 22: bits 16 to 47 come first, lowest byte
    // first, followed by the two lowest bytes.
    const quint64 v = quint64(id);
    QByteArray bytes;
    for (int shift : {16, 24, 32, 40, 0, 8})
        bytes.append(char((v >> shift) & 0xFF));
    return bytes;
}

// Tests bits 16 to 23, the byte that idBytes puts first. The callbacks use it as a filter:
// 0x665544002211 passes and 0x665544012211 is dropped.
bool id2IsZero(long long id)
{
    return ((quint64(id) >> 16) & 0xFF) == 0;
}
} // namespace

VarrowSDKInterface::VarrowSDKInterface(const char* folder)
{
    nvsdk_plugin_preinit(folder);
    if (nvsdk_plugin_init() == 0) {
        // A failed open is tried once more after the SDK's device cache has been reset.
        if (open() != 0) {
            nvsdk_ResetDeviceCach();
            open();
        }
    }
    if (!m_ready) {
        std::printf("NuvraSDK For Mac not  attached: VR will not work.\n");
        std::fflush(stdout);
    }
}

VarrowSDKInterface::~VarrowSDKInterface()
{
    nvsdk_plugin_release();
}

int32_t VarrowSDKInterface::open()
{
    int handle = 0;
    int32_t r = nvsdk_GetDefaultDevice(1, &handle);
    unsigned char info[NUVRASDK_DEVICE_INFO_SIZE];
    // Without a default device, instances 0 to 4 are probed and the lowest one of type 5 is
    // chosen. Each probed handle is closed again, so the chosen instance has to be obtained anew.
    if (handle == 0) {
        int best = -1;
        for (int i = 0; i < 5; ++i) {
            // Stays -1 when the instance or its info cannot be read, so such an instance is not
            // taken for type 5.
            int16_t type = -1;
            r = nvsdk_GetDeviceInstance(i, &handle);
            if (r == 0) {
                std::memset(info, 0, sizeof info);
                if (nvsdk_GetDeviceInfo(handle, info) == 0)
                    std::memcpy(&type, info + NUVRASDK_DEVICE_TYPE_OFFSET, sizeof type);
                nvsdk_DeviceClose(handle, kClientValue);
            }
            if (type == 5 && best < 0)
                best = i;
        }
        std::printf("Device %d is the best choice\n", best);
        std::fflush(stdout);
        if (best >= 0)
            r = nvsdk_GetDeviceInstance(best, &handle);
    }
    std::memset(info, 0, sizeof info);
    nvsdk_GetDeviceInfo(handle, info);
    if (r == 0 && handle != 0) {
        r = nvsdk_OpenDeviceExt(handle, RegistrationCallback, PinNamingCallback, VoteCallback, 0, 0, 0, VRCallback,
                                0x82, kClientValue, 8000);
        nvsdk_RegisterNotificationsExtended(0, 0, VRServiceCallback, 0, kClientValue);
        if (r == 0) {
            std::printf("Device with handle %x was open successfully.\n", unsigned(handle));
            std::fflush(stdout);
            m_handle = handle;
            m_ready = true;
        } else {
            nvsdk_DeviceClose(handle, kClientValue);
        }
    }
    return r;
}

bool VarrowSDKInterface::claim(Nuvrasystem::Hub* hub)
{
    Nuvrasystem::Hub* expected = nullptr;
    // The exchange succeeds only while nobody holds the device. On failure expected receives the
    // current holder, so a hub that claims again also gets true.
    return m_pHub.compare_exchange_strong(expected, hub) || expected == hub;
}

// The counted buffer holds at most 126 characters; longer text is refused.
bool VarrowSDKInterface::execute(const char* text, size_t length)
{
    // Two bytes are set aside: one for the leading count and one for a zero after the text,
    // already there because the buffer starts zeroed.
    if (!text || length > size_t(kCommandSize - 2))
        return false;
    unsigned char counted[kCommandSize] = {};
    counted[0] = static_cast<unsigned char>(length);
    std::memcpy(counted + 1, text, length);
    return nvsdk_ExecuteSimpleCommand(m_handle, counted) == 0;
}

bool VarrowSDKInterface::startVote(Nuvrasystem::Hub* hub, int mode)
{
    if (!m_ready || !claim(hub))
        return false;
    // Mode 0 sends 7000 and mode 1 sends 7001; with another mode the hub only claims the device.
    if (mode == 0 || mode == 1)
        nvsdk_StartVoting(m_handle, 7000 + mode);
    return true;
}

bool VarrowSDKInterface::stop(Nuvrasystem::Hub* hub)
{
    if (!m_ready)
        return false;
    Nuvrasystem::Hub* holder = m_pHub.load();
    // A hub may stop the device when it holds the claim or when nobody does, but not while another
    // hub holds it.
    if (holder && holder != hub)
        return false;
    nvsdk_voteStop(m_handle);
    nvsdk_Stop(m_handle);
    // Clears the claim only if it is still the holder read above, so a claim made in the meantime
    // survives.
    m_pHub.compare_exchange_strong(holder, nullptr);
    return true;
}

bool VarrowSDKInterface::startRegistration(Nuvrasystem::Hub* hub, const char* command)
{
    if (!m_ready || !command || !claim(hub))
        return false;
    return execute(command, std::strlen(command));
}

bool VarrowSDKInterface::startPinNaming(Nuvrasystem::Hub* hub, const char* command)
{
    return startRegistration(hub, command);
}

bool VarrowSDKInterface::command(const char* command)
{
    if (!m_ready || !command)
        return false;
    return execute(command, std::strlen(command));
}

namespace {
// Serial characters 8 to 11 first, then 0 to 7, as the device names itself.
QByteArray reorderedSerial(const QByteArray& serial)
{
    // ABCDEFGHIJKL becomes IJKLABCDEFGH. Characters beyond the twelfth are dropped, and callers
    // check that at least twelve exist.
    return serial.mid(8, 4) + serial.left(8);
}
} // namespace

bool VarrowSDKInterface::rename(Nuvrasystem::Hub* hub, const QByteArray& serial, const QByteArray& name)
{
    if (!m_ready || serial.size() < 12)
        return false;
    // The name is a text: it ends at its first zero byte, and is padded with blanks to four.
    QByteArray text = name.left(int(qstrnlen(name.constData(), uint(name.size()))));
    // The line adds 16 bytes to the text: 3 for :VN, 12 for the serial and 1 for the carriage
    // return. The limit therefore keeps it below kRenameSize.
    if (text.size() > kRenameSize - 17)
        return false;
    while (text.size() < 4)
        text.append(' ');
    // Claimed only after the checks, so a refused serial or name does not tie the device to this
    // hub.
    if (!claim(hub))
        return false;
    const QByteArray line = ":VN" + reorderedSerial(serial) + text + '\r';
    return execute(line.constData(), size_t(line.size()));
}

bool VarrowSDKInterface::remove(Nuvrasystem::Hub* hub, const QByteArray& serial)
{
    if (!m_ready || serial.size() < 12 || !claim(hub))
        return false;
    const QByteArray line = ":RD" + reorderedSerial(serial) + '\r';
    return execute(line.constData(), size_t(line.size()));
}

bool VarrowSDKInterface::getVirtualVotes(QStringList& list)
{
    list.clear();
    if (!m_ready)
        return false;
    const int32_t n = nvsdk_SizeRVDset(m_handle);
    for (int32_t i = 0; i < n; ++i) {
        unsigned char record[NUVRASDK_VIRTUAL_HANDSET_SIZE] = {};
        // An entry that cannot be read is skipped, so the list may be shorter than the count and
        // the result is still true.
        if (nvsdk_GetNuvravoteFromRVDset(m_handle, i, record) != 0)
            continue;
        // The record starts with the 64-bit id, low half first; memcpy avoids any alignment demand
        // on the byte buffer.
        quint32 low, high;
        std::memcpy(&low, record, 4);
        std::memcpy(&high, record + 4, 4);
        quint32 lo = 0, hi = 0;
        DeviceIDToHILO(qint64(quint64(high) << 32 | low), lo, hi);
        const char* name = reinterpret_cast<const char*>(record + NUVRASDK_VIRTUAL_HANDSET_NAME_OFFSET);
        const int nameLength = int(qstrnlen(name, 4));
        // Id 0x665544002211 with the name Al gives 004455661122#Al: eight hex digits of hi, four
        // of lo, then up to four name characters.
        list.append(QStringLiteral("%1%2#%3")
                        .arg(hi, 8, 16, QLatin1Char('0'))
                        .arg(lo, 4, 16, QLatin1Char('0'))
                        .arg(QString::fromLatin1(name, nameLength)));
    }
    return true;
}

void VarrowSDKInterface::DeviceIDToHILO(long long id, quint32& lo, quint32& hi)
{
    const QByteArray b = idBytes(id);
    auto at = [&](int i) { return quint32(quint8(b.at(i))); };
    // Reads the reordered bytes as big-endian numbers: 00 44 55 66 11 22 gives hi 0x00445566 and
    // lo 0x1122.
    hi = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
    lo = at(4) << 8 | at(5);
}

void VarrowSDKInterface::releaseHub(Nuvrasystem::Hub* hub)
{
    Nuvrasystem::Hub* expected = hub;
    // The claim is cleared before the wait. A callback that already read the hub is waited for,
    // and a later one no longer finds it; in the reverse order a callback could pick up the hub
    // after the wait. Must not be called from within processPacket on a callback's thread, which
    // still holds the shared lock.
    m_pHub.compare_exchange_strong(expected, nullptr);
    std::unique_lock<std::shared_mutex> wait(g_callbackLock);
}

void VarrowSDKInterface::feedHub(const QByteArray& packet)
{
    std::shared_lock<std::shared_mutex> lock(g_callbackLock);
    // The hub is read only once the lock is held, otherwise releaseHub could return between the
    // read and the call.
    if (Nuvrasystem::Hub* hub = m_pHub.load())
        hub->processPacket(packet);
}

void VarrowSDKInterface::RegistrationCallback(long, long long id, long a, long b, long c, long d, long, long)
{
    if (!id2IsZero(id))
        return;
    // The first byte equals the packet's total size: 2 + 6 id bytes + 1 + 4 values = 13, or 0x0D.
    QByteArray packet("\x0D\x67", 2);
    packet += idBytes(id);
    packet.append(char(6));
    for (long v : {a, b, c, d})
        packet.append(char(v & 0xFF));
    feedHub(packet);
}

void VarrowSDKInterface::PinNamingCallback(long, long long id, long a, long b, long c, long d, long, long)
{
    if (!id2IsZero(id))
        return;
    QByteArray packet("\x0B\x67", 2);
    packet += idBytes(id);
    // Packs the low three bits of a, b, c and d into twelve bits, the upper four in this byte and
    // the rest in the next. For 1, 2, 3, 4 the bytes are 0x02 and 0x9C.
    packet.append(char(((a * 2) & 0x0E) + ((b >> 2) & 1)));
    packet.append(char(((b << 6) + ((c << 3) & 0x38) + (d & 7)) & 0xFF));
    packet.append(char(0x5F));
    feedHub(packet);
}

// Keys 1 to 8 are the bits of the vote byte; any other key is dropped.
void VarrowSDKInterface::VoteCallback(long, long long id, long key, long, long)
{
    if (!id2IsZero(id) || key < 1 || key > 8)
        return;
    QByteArray packet("\x09\x65", 2);
    packet += idBytes(id);
    // Key 1 gives 0x01, key 3 gives 0x04 and key 8 gives 0x80; the range check above keeps the
    // shift between 0 and 7.
    packet.append(char(1 << (key - 1)));
    feedHub(packet);
}

void VarrowSDKInterface::VRCallback(long, QEVNuvravoteEvent*, long)
{
}

void VarrowSDKInterface::VRServiceCallback(long, QEVNuvravoteVRServiceEvent*, long)
{
}
