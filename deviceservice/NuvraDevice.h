// The abstract board of the device service: the receive ring that the
// transport's readers fill, the processing thread that decodes each packet and
// hands it to the clients, system pointer output, calibration, power handling,
// private clients and the reordering of sequence-numbered coordinates.
#pragma once

#include "Calibration.h"
#include "DataQueue.h"
#include "Event.h"
#include "NuvraBoardProtocol.h"
#include "SocketDeviceInterface.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DataQueue;
class DeviceSharedState;

// Monotonic milliseconds and microseconds.
int64_t monotonicMs();
int64_t monotonicUs();

class NuvraDevice {
public:
    explicit NuvraDevice(uint32_t location);
    virtual ~NuvraDevice();
    NuvraDevice(const NuvraDevice&) = delete;
    NuvraDevice& operator=(const NuvraDevice&) = delete;

    // ---- Transport operations ----
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual int write(const unsigned char* data, unsigned char length) = 0;   // 0 = success
    virtual void ioctl(const unsigned char* command, unsigned int length, int client);
    virtual void GetDeviceFileName(char* buffer, int port) = 0;
    virtual void ReadLoop(int source) = 0;
    virtual void ProcessData(unsigned char* packet, unsigned char length, bool& forward) = 0;
    virtual bool AllowSuspendPower() { return true; }
    virtual void SuspendPower() {}
    virtual void ResumePower() {}
    virtual void InitialiseCalibration();
    virtual void StartReaderThreads() = 0;
    virtual void StopReaderThreads() = 0;
    virtual void RequestCalibration() {}
    virtual void RequestNextCalibrationPoint() {}
    virtual void RequestCalibrationQuit() {}
    virtual void SuggestCalibration() {}
    virtual void RequestReenumeration() {}
    virtual void SendTouchPacketToSystem(const unsigned char* packet, unsigned short length);
    virtual DataQueue* rxqueue() { return &receiveRing_; }

    // Closes device and deletes it, unless one of its threads did not end
    // within its bound: that thread may still use it, so it stays in memory.
    static void Dispose(NuvraDevice* device);
    // A thread of the board was left running when it closed.
    bool HasStrayThreads() { return strayThreads_ || server_.hasStrayThreads(); }

    int write(const char* text);

    // ---- Identity ----
    uint32_t location() const { return location_; }
    uint32_t productId() const { return productId_; }
    void SetProductID(unsigned pid);
    bool fullLengthByte() const { return fullLengthByte_; }

    void Lock(const char* reason);
    void Unlock(const char* reason);

    // ---- Pointer output ----
    void MouseMove(short x, short y, unsigned char buttons);
    void ScrollWheel(unsigned short x, unsigned short y, unsigned short currentX, unsigned short currentY);
    void CheckDoubleClickDistance(unsigned short& x, unsigned short& y, unsigned char buttons);
    bool CalibratePoint(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                        unsigned char slate);
    bool CheckCoordinatePacketOrder(unsigned char* packet);

    // ---- Calibration ----
    // client: the connection that asked for it, which then owns a mode other
    // than 0 (-1: none, as for the service's own calls).
    void SetCalibrationMode(int mode, int client = -1);
    // The client's connection has ended: a calibration mode it set ends with it.
    void EndCalibrationModeOf(int client);
    void SetCalibrationData(const unsigned char* data, unsigned int size);
    void SetCalibrationDataEx(unsigned char columns, unsigned char rows, unsigned char index,
                              const unsigned char* region);
    void SetSerialNumber(const unsigned char* text, unsigned int length);
    int calibrationMode() const { return calibrationMode_; }
    uint8_t calibrationState() const { return calibrationState_; }
    // The record the processing thread maps with (that thread only).
    const _CALIB_DATA& calibration() const { return calibration_; }
    const _calibration_quad_region* quads() const { return quads_; }
    // Grid size of the latest record installed (any thread).
    uint8_t quadColumns();
    uint8_t quadRows();
    uint32_t serialHigh() const { return serialHigh_; }
    uint32_t serialLow() const { return serialLow_; }

    // ---- Routing ----
    // Destination bytes of the shared state block, or the block's defaults
    // while the board has none.
    uint8_t penDestination(int pen) const;          // board pen 1..4
    uint8_t slateDestination(int slate) const;      // slate pen 1..32
    // Where a pen goes, by the number the board or a client gives it: 0 and 1
    // are the first pen of their kind, board pens wrap over 4, slate pens over 32.
    static int destinationIndex(int number, bool slate) { return (number == 0 ? 0 : number - 1) & (slate ? 31 : 3); }
    uint8_t destinationOf(int number, bool slate) const
    {
        const int index = destinationIndex(number, slate);
        return slate ? slateDestination(index + 1) : penDestination(index + 1);
    }
    uint8_t touchDestination() const;
    bool touchEnabled() const;
    DeviceSharedState* sharedState() const { return sharedState_; }
    SocketDeviceInterface& server() { return server_; }

    // ---- Private clients ----
    void addPrivateDataClient(int s);
    void removePrivateDataClient(int s);
    bool checkPrivateDataClients();
    void lockPrivateMode();
    void unlockPrivateMode();
    bool isPrivateTouchModeLocked();
    bool isPrivatePenModeLocked(int pen);

    // ---- Threads ----
    static void* ProcessingThread(void* self);
    static void* ReadThread(void* record);
    void ProcessingLoop();
    static void setMaximumThreadPriority(pthread_t thread);

    // ---- Power ----
    void RegisterForPowerManagerNotification();
    void DeregisterForPowerManagerNotification();

    void DebugOutputPacket(const unsigned char* data, unsigned char length);

    // ---- Client interface and device file ----
    // Makes the shared state block, starts the socket server and then gives
    // the device file its port's name. False, with no device file, block or
    // clients, when no port was free or the file could not be made.
    bool CreateClientInterface();
    void RemoveClientInterface();
    // Moves the file made at prepared to the device file path, never over
    // anything but a regular file of ours.
    bool CreateDeviceFile(const char* path, const char* prepared);
    void RemoveDeviceFile(int port);
    int port() const { return port_; }

    // ---- Exclusive access of a firmware update ----
    void CheckForFirmwareUpgradeCommand(const char* frame, unsigned long length, int client);
    bool AllowClientCommand(int client);
    // The client's connection has ended: exclusive mode it holds ends with it.
    void EndFirmwareExclusiveOf(int client);
    bool firmwareExclusive() const { return firmwareExclusive_; }
    void SetPenDestination(int pen, int slate, int destination, int client);

    // Minimum milliseconds between two writes to the board.
    uint8_t writeGap() const { return writeGap_; }
    void WaitBeforeWrite();
    // Records the time of a write to the board, for the pacing of the next.
    void WroteToBoard();

protected:
    // Readers and injected packets: one whole packet onto the receive ring,
    // waking the processing thread when it sleeps. False when the ring is full.
    bool QueueReceived(const unsigned char* packet, unsigned length);
    // Logs the receive ring's drops when more have happened since the last report.
    void ReportReceiveDrops();

    // Starts the processing thread; false when it could not be started.
    bool StartProcessingThread();
    // Stops the processing thread (stop bit, then join).
    void StopProcessingThread();
    // Starts one reader thread for source; its handle joins readerThreads.
    bool StartReaderThread(int source);
    // Joins every reader; cancel runs before each wait of 50 ms until all have
    // ended, or until one has outlasted its bound (it is then left running).
    void JoinReaderThreads(const std::function<void()>& cancel = {});
    // Joins a thread of the board within its bound; false, with the board
    // marked to stay in memory, when it had to be left running.
    bool JoinBoardThread(pthread_t thread, const char* what, const std::function<void()>& wake = {});
    // Called by the power notification with the platform's message; false vetoes.
    bool power(int message);

    uint32_t location_;
    bool fullLengthByte_ = true;
    uint32_t productId_ = 0;
    pthread_t processingThread_{};
    bool processingRunning_ = false;
    std::vector<pthread_t> readerThreads_;
    std::atomic<bool> strayThreads_{false};   // a thread was left running at a stop
    int powerToken_ = -1;
    SocketDeviceInterface server_;
    std::recursive_mutex deviceMutex_;   // the transports' own lock ("Pen State")
    DeviceSharedState* sharedState_ = nullptr;
    int port_ = 0;
    // Filled by the readers without a lock, emptied by the processing thread;
    // its wait and signal stand for the data event (bit 1 packets, bit 2 stop).
    ReceiveRing receiveRing_{DataQueue::kBoardRingSize};
    uint64_t reportedDrops_ = 0;   // processing thread
    bool firmwareExclusive_ = false;
    int exclusiveClient_ = -1;
    int64_t lastWriteTime_;   // monotonic microseconds
    std::atomic<int> calibrationMode_{0};   // set by client threads, read by the pen paths
    std::mutex calibrationModeMutex_;       // orders the changes of the mode and its owner
    int calibrationModeClient_ = -1;        // the connection that set the mode, under that lock
    bool calibrationSuggested_ = false;
    // Calibration: clients and files build a whole new record and publish it
    // under calibrationMutex_; the processing thread takes it over between two
    // packets into the copy below, which only it reads, so that no point is
    // ever mapped with half-old values.
    struct CalibrationRecord {
        _CALIB_DATA whole;
        uint8_t columns = 0, rows = 0;   // 0: the whole-screen transform
        _calibration_quad_region quads[nuvra::kMaxQuadRegions];
    };
    // Installs record for the next point; calibrationMutex_ held.
    void PublishCalibration(const CalibrationRecord& record);
    // Takes over the latest published record (processing thread, or the
    // caller of CalibratePoint when no processing thread maps points).
    void AdoptCalibration();

    std::mutex calibrationMutex_;                     // guards the three below
    CalibrationRecord published_;
    std::unique_ptr<CalibrationRecord> gridDraft_;    // "\QUADS" regions until index 255
    std::atomic<uint32_t> publishedSerial_{0};
    uint32_t adoptedSerial_ = 0;
    uint8_t quadColumns_ = 0, quadRows_ = 0;          // in use, like the three below
    _CALIB_DATA calibration_;
    _calibration_quad_region quads_[nuvra::kMaxQuadRegions];
    QuadGrid quadGrid_;
    std::atomic<uint8_t> calibrationState_{0};
    std::atomic<int> doubleClickDistance_{2};        // set by client commands
    std::atomic<bool> twoFingerScroll_{false};
    std::atomic<uint8_t> writeGap_{30};   // set by the processing thread, read by every writer
    uint16_t lastClickX_ = 0, lastClickY_ = 0;
    int64_t lastClickTime_ = 0;
    int16_t scrollX_ = -1, scrollY_ = -1;
    uint16_t lastX_ = 0, lastY_ = 0;
    uint8_t lastButtons_ = 0;
    int lastSequence_ = -1;
    int pendingCount_ = 0;
    unsigned char pending_[5][15] = {};
    std::atomic<bool> systemRedirection_{true};
    uint32_t serialHigh_ = 0, serialLow_ = 0;
    std::vector<int> privateClients_;
    std::recursive_mutex privateMutex_;  // guards privateClients_ and the fields below
    bool privateChanged_ = false;
    uint8_t privateLockCountdown_ = 0;
    bool touchPrivateLocked_ = false;
    uint8_t penPrivateLockedBits_ = 0;

    // Set by HID boards: their private-mode handling differs.
    virtual bool isHidBoard() const { return false; }
    virtual bool keepAliveRunning() const { return false; }
    virtual void StopKeepAlive() {}

    friend class NuvraDeviceTest;
};
