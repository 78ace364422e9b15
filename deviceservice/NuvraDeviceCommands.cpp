// Service commands of a board, its client interface and the exclusive access
// of a firmware update.
#include "NuvraDevice.h"

#include "DeviceSharedState.h"
#include "Displays.h"
#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// New names for the device file when its key is another board's (ftok keeps 16 bits of the inode).
constexpr int kDeviceFileAttempts = 8;

bool startsWith(const unsigned char* command, unsigned int length, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(command, prefix, n) == 0;
}

// atoi at a fixed position, 0 when the command is shorter.
int numberAt(const unsigned char* command, unsigned int length, unsigned int offset)
{
    return offset < length ? std::atoi(reinterpret_cast<const char*>(command) + offset) : 0;
}

} // namespace

bool NuvraDevice::CreateClientInterface()
{
    if (port_ != 0)
        return true;
    // The device file is made under a private name first: the block is keyed
    // by its inode, so the block (with its defaults) exists before the server
    // accepts anyone, and the file takes its real name last, once a client
    // finds everything in place.
    std::vector<std::string> made;   // kept until the end, so no new file takes their inodes
    auto discard = [&made] {
        for (const std::string& path : made)
            unlink(path.c_str());
    };
    DeviceSharedState* state = nullptr;
    for (int attempt = 0; attempt < kDeviceFileAttempts && !state; ++attempt) {
        char path[128];
        std::snprintf(path, sizeof path, "%s/.nuvradevice.XXXXXX", nuvra::kBoardDir);
        int fd = mkostemp(path, O_CLOEXEC);
        if (fd < 0) {
            hvlog(1, kLogDevice, "Cannot create a device file in %s: %s\n", nuvra::kBoardDir, std::strerror(errno));
            break;
        }
        fchmod(fd, 0666);
        ::close(fd);
        made.push_back(path);
        state = new DeviceSharedState(path);
        if (state->keyInUse()) {
            delete state;
            state = nullptr;
        }
    }
    if (!state) {
        discard();
        return false;
    }
    const std::string prepared = made.back();
    made.pop_back();
    discard();
    made.assign(1, prepared);
    if (!state->block()) {
        delete state;   // the board works with the block's defaults
        state = nullptr;
    }
    sharedState_ = state;

    const int port = server_.Create();
    char path[128];
    if (port != 0)
        GetDeviceFileName(path, port);
    if (port == 0 || !CreateDeviceFile(path, prepared.c_str())) {
        // Like a board without a port: no device file, no block, no clients.
        server_.Destroy();
        sharedState_ = nullptr;
        delete state;
        discard();
        return false;
    }
    port_ = port;
    if (sharedState_)
        hvlog(1, kLogDevice, "Successfully created shared memory segment at %s\n", path);
    return true;
}

void NuvraDevice::RemoveClientInterface()
{
    if (port_ != 0)
        RemoveDeviceFile(port_);
    // The clients' threads go first: their service commands write the shared block.
    server_.Destroy();
    DeviceSharedState* state = sharedState_;
    sharedState_ = nullptr;
    delete state;
    port_ = 0;
}

void NuvraDevice::CheckForFirmwareUpgradeCommand(const char* frame, unsigned long length, int client)
{
    if (length < 4)
        return;
    auto is = [&](const char* text) { return std::memcmp(frame, text, std::strlen(text)) == 0; };
    auto exclusive = [&](bool on) {
        firmwareExclusive_ = on;
        exclusiveClient_ = on ? client : -1;
    };
    if (is(":XX\r") || is(":SF\r") || is(":FU\r") || (length >= 5 && is(":FX1\r")))
        exclusive(true);
    else if (is(":XY\r") || is(":ED\r"))
        exclusive(false);
    else if (length >= 5 && is(":FX") && frame[4] == '\r')
        exclusive(false);
    else if (is(":CD") && frame[length - 1] == '\r')
        exclusive(true);

    if (productId_ >= 3)
        writeGap_ = firmwareExclusive_ ? 1 : 3;
}

bool NuvraDevice::AllowClientCommand(int client)
{
    return !firmwareExclusive_ || client == exclusiveClient_;
}

void NuvraDevice::EndFirmwareExclusiveOf(int client)
{
    if (!firmwareExclusive_ || client != exclusiveClient_)
        return;
    firmwareExclusive_ = false;
    exclusiveClient_ = -1;
    if (productId_ >= 3)
        writeGap_ = 3;
    hvlog(1, kLogClient, "Exclusive firmware mode ended with client %d\n", client);
}

void NuvraDevice::SetPenDestination(int pen, int slate, int destination, int client)
{
    if (pen < 0)
        return;
    const int index = destinationIndex(pen, slate != 0);
    hvlog(1, kLogClient, "Set pen destination: pen %d sl %d dest %d\n", index, slate, destination);
    nuvra::DeviceStateBlock* block = sharedState_ ? sharedState_->block() : nullptr;
    if (!block)
        return;
    if (slate)
        DeviceSharedState::store(block->slateDestination[index], uint8_t(destination));
    else
        DeviceSharedState::store(block->penDestination[index], uint8_t(destination));
    if (destination == nuvra::kDestinationClients)
        addPrivateDataClient(client);
}

void NuvraDevice::ioctl(const unsigned char* command, unsigned int length, int client)
{
    nuvra::DeviceStateBlock* block = sharedState_ ? sharedState_->block() : nullptr;
    const char* text = reinterpret_cast<const char*>(command);

    if (startsWith(command, length, "\\PD")) {
        // "\PD %d %d %d": pen from byte 4, the slate flag after the pen's digits, the destination two bytes on.
        int pen = numberAt(command, length, 4);
        unsigned int digits = 0;
        while (4 + digits < length && command[4 + digits] >= '0' && command[4 + digits] <= '9')
            ++digits;
        if (digits == 0)
            digits = 1;
        unsigned int slateAt = 5 + digits;
        int slate = numberAt(command, length, slateAt);
        int destination = numberAt(command, length, slateAt + 2);
        SetPenDestination(pen, slate, destination, client);
    } else if (startsWith(command, length, "\\CALIBMODE")) {
        int mode = length > 10 ? command[10] - '0' : 0;
        hvlog(1, kLogClient, "Set calibration Mode %c\n", length > 10 ? command[10] : '0');
        SetCalibrationMode(mode, client);
    } else if (startsWith(command, length, "\\CALIB")) {
        hvlog(1, kLogAny, "Set calibration Data\n");
        SetCalibrationData(length > 7 ? command + 7 : command, length > 7 ? length - 7 : 0);
    } else if (startsWith(command, length, "\\QUADS")) {
        if (length != 10 + nuvra::kQuadRegionSize) {
            std::fprintf(stderr, "Halvane: ERROR : QUAD IS WRONG SIZE\n");
            return;
        }
        hvlog(1, kLogAny, "Set calibration DataEx\n");
        SetCalibrationDataEx(command[7], command[8], command[9], command + 10);
    } else if (startsWith(command, length, "\\SN")) {
        SetSerialNumber(command + 3, length > 3 ? length - 3 : 0);
        lockPrivateMode();
    } else if (startsWith(command, length, "\\DBG")) {
        // "\DBG[level:mask]": the mask follows the colon, also after a two-digit level.
        int level = numberAt(command, length, 5);
        const char* colon = length > 5 ? static_cast<const char*>(std::memchr(text + 5, ':', length - 5)) : nullptr;
        int mask = colon ? std::atoi(colon + 1) : 0;
        SetDebugMode(level, mask);
        std::fprintf(stderr, "Halvane: Setting debug mode : %d %x\n", level, unsigned(mask));
    } else if (startsWith(command, length, "\\DBLD")) {
        doubleClickDistance_ = numberAt(command, length, 6);
        hvlog(1, kLogCalibration, "Setting double click distance : %d\n", doubleClickDistance_.load());
    } else if (startsWith(command, length, "\\TD")) {
        int n = numberAt(command, length, 4);
        if (block) {
            DeviceSharedState::store(block->touchDestination, uint8_t(n));
            if (n == nuvra::kDestinationClients)
                addPrivateDataClient(client);
            hvlog(1, kLogCalibration, "Setting touch state : %d\n", n);
        }
    } else if (startsWith(command, length, "\\TE")) {
        int n = numberAt(command, length, 4);
        if (block) {
            DeviceSharedState::store(block->touchEnabled, uint8_t(n));
            hvlog(1, kLogCalibration, "Setting touch enable : %d\n", n);
        }
    } else if (startsWith(command, length, "\\2FS")) {
        twoFingerScroll_ = length > 4 && command[4] == '1';
    } else if (startsWith(command, length, "\\SYS")) {
        int n = numberAt(command, length, 4);
        if (block) {
            systemRedirection_ = n != 0;
            block->systemRedirection = systemRedirection_ ? 1 : 0;
            std::fprintf(stderr, "Halvane: Setting system redirection : %d\n", systemRedirection_ ? 1 : 0);
        }
    } else if (startsWith(command, length, "\\STS")) {
        if (systemRedirection_ && length > 4)
            SendTouchPacketToSystem(command + 4, static_cast<unsigned short>(length - 4));
    } else if (startsWith(command, length, "\\DR")) {
        // The desktop changed: the pointer maps onto the new one.
        platform::refreshDisplays();
    } else if (startsWith(command, length, "\\PID")) {
        hvlog(1, kLogCalibration, "socket[%d] for data error is %s\n", client, length > 4 ? text + 4 : "");
    }
}
