// The exported interface of libnuvraboardex: plain C functions and the two
// data symbols, as programs bind them by name at run time.
#pragma once

#include "NuvraBoardProtocol.h"
#include "NuvraDeviceInfo.h"

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <sys/socket.h>

#define NUVRA_EXPORT extern "C" __attribute__((visibility("default")))

constexpr int kBoardSlots = 16;
constexpr int kSlotCallbacks = 4;
constexpr int kSlotChannels = 20;
constexpr int kPnpCallbacks = 4;
constexpr uint32_t kInstanceBit = 0x100;

typedef void (*PacketCallbackFn)(int instance, const unsigned char* data, unsigned int length, void* user);
typedef void (*PnpCallbackFn)(void* user);

struct SynchronousChannel {
    int readFd;
    int writeFd;
};

// One device of the process. A slot is open while dataSocket is not negative.
struct BoardSlot {
    char versionText[8];
    int versionNumber;          // major x 100 + minor; / 100 is the family
    int qrNumber;
    char versionLetter;
    uint16_t penType;
    std::atomic<int> dataSocket;   // read by any thread that names the device
    uint32_t instance;          // kInstanceBit always set
    int timeoutMs;
    int slotIndex;
    PacketCallbackFn callbacks[kSlotCallbacks];
    void* callbackUsers[kSlotCallbacks];
    char name[100];             // device file path or network hub name
    uint32_t serialHigh;        // high 16 bits of the 48-bit serial number
    uint32_t serialLow;
    uint8_t kind;               // 0 USB, 1 serial line, 2 Bluetooth line
    uint8_t hid;
    std::atomic<uint8_t> isVirtual;   // network hub; read by the reader thread while a detach clears it
    int ringReadPos;
    int ringCount;
    uint8_t* ring;
    int ringSize;
    const nuvra::DeviceStateBlock* stateBlock;
    int stateBlockId;
    int ackSocket;
    int ackNumber;              // 0 while no ack socket is bound
    int channelCount;
    SynchronousChannel channels[kSlotChannels];
    uint8_t readOnly;
    char hidVersionText[32];
    char hidSerialText[67];
    int xp, xt, xl;
    int hr;
    int bs, bt, hk;
    int mod;
    // Acknowledgements still due for frames whose wait timed out: each comes
    // before the acknowledgement of any later frame.
    int acksOwed;
};

struct NuvraBoardState {
    BoardSlot slots[kBoardSlots];
    int deviceCount;
    pthread_t callbackThread;   // 0 = not running
    pthread_t pnpThread;
    pthread_mutex_t libraryMutex;   // recursive
    PnpCallbackFn pnpCallbacks[kPnpCallbacks];
    void* pnpUsers[kPnpCallbacks];
    pthread_key_t lockDepthKey;
    pthread_t readerThread;
};

// A packet on its way from the reader thread to the callback thread.
struct QueuedPacket {
    unsigned char* data;        // the bytes and one zero byte after them
    int length;
    int slot;
};

struct CircularQueue {
    QueuedPacket** entries;
    int head;
    int count;
    int capacity;
    pthread_mutex_t mutex;
};

// The cross-process lock: released by the system when its holder dies.
struct HalvaneSemaphore;

NUVRA_EXPORT NuvraBoardState nuvraBoardState;
NUVRA_EXPORT int refcount;

// ---- attach, state and lock ----
NUVRA_EXPORT int nuvraAttach(void);
NUVRA_EXPORT void nuvraDetach(void);
NUVRA_EXPORT void nuvraLock(void);
NUVRA_EXPORT void nuvraUnlock(void);
NUVRA_EXPORT int nuvraSetTimeout(int device, int ms);
NUVRA_EXPORT void nuvraDetachDevice(int slot);
NUVRA_EXPORT int attachToSharedMemory(int slot, int port);
NUVRA_EXPORT void detachSharedMemory(int slot);
NUVRA_EXPORT void closeDevices(void);
NUVRA_EXPORT void closePnp(void);
NUVRA_EXPORT void clearCallbacks(void);
NUVRA_EXPORT int connect_timeout(int socket, const struct sockaddr* address, socklen_t length, int ms);
NUVRA_EXPORT void my_close(int descriptor);
NUVRA_EXPORT HalvaneSemaphore* semaphore_create(const char* name);
NUVRA_EXPORT void semaphore_lock(HalvaneSemaphore* handle);
NUVRA_EXPORT void semaphore_unlock(HalvaneSemaphore* handle);
NUVRA_EXPORT void semaphore_remove(HalvaneSemaphore* handle);

// ---- identification ----
NUVRA_EXPORT uint32_t nuvraGetUniqueInstance(const char* text);
NUVRA_EXPORT bool nuvraIdentify(int slot);
NUVRA_EXPORT bool versionGreaterThanOrEqualTo(int slot, int major, int minor);
NUVRA_EXPORT void parseAdditionalInfo(int slot, const unsigned char* packet);
// buffer: at least 37 bytes.
NUVRA_EXPORT void getMachineUuid(char* buffer);

// ---- stream reading and decoding ----
NUVRA_EXPORT int nuvraReadPacket(int device, unsigned char* buffer, int size);
NUVRA_EXPORT int nuvraReadRaw(int device, unsigned char* buffer, int size);
NUVRA_EXPORT int nuvraReadPacketUntilTimeout(int device, unsigned char* buffer, int count, int ms);
NUVRA_EXPORT int nuvraDecodeSerialPacket(int device, unsigned char* destination, int newBytes, int destinationSize);
NUVRA_EXPORT int nuvraDecodeUSBPacket(int device, unsigned char* destination, int newBytes, int destinationSize);
int nuvraDecodePacket(int device, unsigned char* destination, int newBytes, int destinationSize);

// ---- threads, callbacks, channels ----
NUVRA_EXPORT bool nuvraStartAsyncReader(void);
NUVRA_EXPORT pthread_t nuvraGetAsyncThreadHandle(void);
NUVRA_EXPORT void nuvraSetCallback(int device, PacketCallbackFn function, void* user);
NUVRA_EXPORT void nuvraClearCallback(int device, PacketCallbackFn function, void* user);
NUVRA_EXPORT void nuvraSetPnpCallback(PnpCallbackFn function, void* user);
NUVRA_EXPORT int nuvraOpenSynchronousChannel(int device, PacketCallbackFn function, void* user);
NUVRA_EXPORT void nuvraCloseSynchronousChannel(int device, int descriptor);
NUVRA_EXPORT int nuvraReadSynchronousPacket(int device, int descriptor, unsigned char* buffer, int size, int ms);
NUVRA_EXPORT void* threadAsyncReader(void* state);
NUVRA_EXPORT void* threadCallbackProcessor(void* unused);
NUVRA_EXPORT void* threadPnpMonitor(void* unused);
NUVRA_EXPORT void PollFile(const char* directory, const char* prefix);
NUVRA_EXPORT void FileMonitor(void);
NUVRA_EXPORT void doPnpCallback(void);
NUVRA_EXPORT int circularQueueInit(CircularQueue* queue, int capacity);
NUVRA_EXPORT bool circularQueuePush(CircularQueue* queue, QueuedPacket* packet);
NUVRA_EXPORT QueuedPacket* circularQueuePop(CircularQueue* queue);
NUVRA_EXPORT int circularQueueSize(CircularQueue* queue);

// ---- device information ----
NUVRA_EXPORT bool nuvraEnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* record);
NUVRA_EXPORT int nuvraGetDeviceCount(void);

// ---- writes, commands, settings, queries ----
NUVRA_EXPORT int nuvraSendCommand(int device, const char* text);
NUVRA_EXPORT int nuvraWritePacket(int device, const unsigned char* bytes, int length);
NUVRA_EXPORT int nuvraWriteRaw(int device, const unsigned char* bytes, int length);
NUVRA_EXPORT int nuvraDoWritePacket(int device, const unsigned char* bytes, int length);
NUVRA_EXPORT int nuvraDoWriteRaw(int device, const unsigned char* bytes, int length);
NUVRA_EXPORT int nuvraSetXferMask(int device, unsigned char mask);
NUVRA_EXPORT int nuvraSetPointingDeviceDestination(int device, unsigned char pen, unsigned char slate,
                                                   unsigned char destination);
NUVRA_EXPORT unsigned char nuvraGetPointingDeviceDestination(int device, unsigned char pen, unsigned char slate);
NUVRA_EXPORT bool nuvraSetCalibrationMode(int device, unsigned char mode);
NUVRA_EXPORT void nuvraSetCalibrationData(int device, const unsigned char* block168);
NUVRA_EXPORT void nuvraSetCalibrationDataEx(int device, unsigned char columns, unsigned char rows,
                                            const _calibration_quad_region* regions);
NUVRA_EXPORT void nuvraGetCalibrationPoints(int device, int* x, int* y);
NUVRA_EXPORT int nuvraSetDoubleClickDistance(int device, uint16_t distance);
NUVRA_EXPORT int nuvraSetDriverDebugMode(int device, unsigned char level, uint32_t mask);
NUVRA_EXPORT int nuvraSetTouchDestination(int device, unsigned char destination);
NUVRA_EXPORT unsigned char nuvraGetTouchDestination(int device);
NUVRA_EXPORT int nuvraSetTouchEnabled(int device, unsigned char enabled);
NUVRA_EXPORT unsigned char nuvraGetTouchEnabled(int device);
NUVRA_EXPORT int nuvraSetTwoFingerScroll(int device, unsigned char enabled);
NUVRA_EXPORT void nuvraSendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet);
NUVRA_EXPORT int nuvraSetTouchSystemRedirectionEnabled(int device, unsigned char enabled);
NUVRA_EXPORT unsigned char nuvraGetTouchSystemRedirectionEnabled(int device);
NUVRA_EXPORT int nuvraInterface(void);
NUVRA_EXPORT void nuvraLibraryVersionNumber(unsigned char* major, unsigned char* minor, uint32_t* build,
                                            uint32_t* revision);
NUVRA_EXPORT int nuvraGetValidDeviceIndexes(void);
NUVRA_EXPORT int INSTANCE_TO_ID(int value);
NUVRA_EXPORT void nuvraClearReadBuffer(void);
NUVRA_EXPORT int initFAM(void);
NUVRA_EXPORT void closeFAM(void);
