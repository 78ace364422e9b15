// A device access object that plays the attached devices itself and records
// every call, for the in-process tests of programs that take an
// AbstractHardwareWrapper. Thread-safe: playback threads call it too.
#pragma once

#include "AbstractHardwareWrapper.h"
#include "NuvraDeviceInfo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Stands in for the device library: it reports a fixed list of devices, logs calls with their
// time, and lets a test fire the callbacks that the program registered. Setters and senders write
// a line of text to the log, and destinations are also kept so that the matching getters return
// them. Many remaining methods give a fixed answer and leave no trace. One non-recursive mutex
// guards all state, so methods finish record() before locking for themselves, and callbacks are
// called with the mutex free.
class RecordingHardwareWrapper : public AbstractHardwareWrapper {
public:
    // One logged call. Payload bytes are kept apart from the text, which carries only their
    // length, so zeros and unprintable bytes survive for comparison.
    struct Call {
        std::string text;                 // "SendCommand 0x101 :Q1\r", "Inject 0x101 52", ...
        std::string bytes;                // WritePacket, Inject, Echo, SendTouchPacketToSystem
        std::chrono::steady_clock::time_point at;
    };
    struct Callback {
        int device;
        PacketCallbackFn function;
        void* user;
    };

    // The attached devices, by their records (instance, serial, version ...).
    explicit RecordingHardwareWrapper(std::vector<_NUVRA_DEVICE_INFO> devices = {}) : devices_(std::move(devices)) {}

    // A ready-made record in which only the instance varies. Fields not set here are zero. The
    // instance must not be 0, since EnumDeviceInfo refuses such a record; device(0x101) appears in
    // the log as "0x101".
    static _NUVRA_DEVICE_INFO device(uint32_t instance)
    {
        _NUVRA_DEVICE_INFO info = {};
        info.recordVersion = 9;
        info.deviceClass = 1;
        info.deviceSubClass = 2;
        info.versionLetter = 'V';
        info.versionNumber = 210;
        info.instance = instance;
        return info;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Logged texts that start with prefix, in call order; the empty prefix takes them all.
    // "SetTouchDestination" also finds the Ex calls, while "SetTouchDestination " with its space
    // does not.
    std::vector<std::string> texts(const std::string& prefix = "") const
    {
        std::vector<std::string> out;
        for (const Call& c : calls())
            if (c.text.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c.text);
        return out;
    }
    // Empties the log only: callbacks, destinations and the attach count stay, so a test can drop
    // the calls of a set-up phase and go on.
    void forget()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Calls every packet callback registered for the instance, as the
    // library's callback thread would.
    void deliver(int instance, const std::string& packet)
    {
        std::vector<Callback> callbacks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Works on a copy so that the mutex is free during the calls. A callback may then send
            // commands or register another callback through this object, which would deadlock
            // otherwise; one registered meanwhile first hears the next packet.
            callbacks = callbacks_;
        }
        for (const Callback& c : callbacks)
            if (c.device == instance)
                c.function(instance, reinterpret_cast<const unsigned char*>(packet.data()), unsigned(packet.size()),
                           c.user);
    }
    // Calls the plug-and-play callback, as the library's thread would.
    void plugAndPlay()
    {
        PnpCallbackFn function;
        void* user;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Function and user pointer are copied under one lock so that they belong to the same
            // registration. The call itself comes after the lock, for the same reason as in
            // deliver().
            function = pnp_;
            user = pnpUser_;
        }
        if (function)
            function(user);
    }
    int attaches() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return attaches_;
    }
    // Stores a destination without logging it. Tests can use it to preset what
    // GetPointingDeviceDestination returns, and both setters below go through it.
    void setDestination(int device, int pen, bool slate, unsigned char d)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (slate ? slates_ : pens_)[{device, pen}] = d;
    }

    int Attach() override
    {
        // record() takes the mutex itself, so it must come before the lock here; the other way
        // round the thread would block on itself.
        record("Attach");
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted apart from the log, so attaches() still holds after forget().
        ++attaches_;
        return int(devices_.size());
    }
    void Detach() override { record("Detach"); }
    int Interface() override { return 0; }
    void SetCallback(int device, PacketCallbackFn function, void* user) override
    {
        record("SetCallback " + hex(device));
        std::lock_guard<std::mutex> lock(mutex_);
        // Registrations add up, and the same one made twice is called twice for a packet. The
        // plug-and-play callback differs: there a new one replaces the last.
        callbacks_.push_back({device, function, user});
    }
    void ClearCallback(int device, PacketCallbackFn, void*) override { record("ClearCallback " + hex(device)); }
    void SetPnpCallback(PnpCallbackFn function, void* user) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pnp_ = function;
        pnpUser_ = user;
    }
    void ClearPnpCallback(PnpCallbackFn, void*) override {}
    int SendCommand(int device, const char* text) override
    {
        record("SendCommand " + hex(device) + " " + text);
        // Reports the whole text as sent: ":Q1\r" gives 4. The text must not be null.
        return int(std::strlen(text));
    }
    int WritePacket(int device, const void* bytes, int length) override
    {
        record("WritePacket " + hex(device) + " " + std::to_string(length),
               std::string(static_cast<const char*>(bytes), size_t(length)));
        // Claims that the full length was written. length must not be negative, as it becomes the
        // size of the copied bytes.
        return length;
    }
    void SetXferMask(int device, unsigned char mask) override
    {
        record("SetXferMask " + hex(device) + " " + std::to_string(mask));
    }
    int GetDeviceCount() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(devices_.size());
    }
    bool EnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* info) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A record with instance 0 acts as an empty slot: GetDeviceCount still counts it, but
        // asking for it fails. Callers therefore have to try each index and not stop at the first
        // false.
        if (index < 0 || size_t(index) >= devices_.size() || devices_[size_t(index)].instance == 0)
            return false;
        // The caller's recordVersion is saved before the copy and put back after it, so the caller
        // must set that field before the call and never sees the stored record's version.
        const int version = info->recordVersion;
        *info = devices_[size_t(index)];
        info->recordVersion = version;
        return true;
    }
    void SetPointingDeviceDestination(int device, unsigned char pen, bool slate, unsigned char d) override
    {
        // Stored first, then logged, in two separate locked steps. Booleans are logged as 1 or 0,
        // so pen 1 of device 0x101 sent to 2 reads "SetPointingDeviceDestination 0x101 1 0 2".
        setDestination(device, pen, slate, d);
        record("SetPointingDeviceDestination " + hex(device) + " " + std::to_string(pen) + " " +
               std::to_string(slate) + " " + std::to_string(d));
    }
    void SetPointingDeviceDestinationEx(int device, unsigned char pen, bool slate, unsigned char d, bool flag) override
    {
        // The extra flag goes to the log only; the getter returns the same value whichever setter
        // was used.
        setDestination(device, pen, slate, d);
        record("SetPointingDeviceDestinationEx " + hex(device) + " " + std::to_string(pen) + " " +
               std::to_string(slate) + " " + std::to_string(d) + " " + std::to_string(flag));
    }
    unsigned char GetPointingDeviceDestination(int device, unsigned char pen, bool slate) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& table = slate ? slates_ : pens_;
        auto it = table.find({device, pen});
        // 0 for a pen or slate never set, whereas GetTouchDestination gives 255 for a device never
        // set.
        return it == table.end() ? 0 : it->second;
    }
    void SetTouchDestination(int device, unsigned char d) override
    {
        record("SetTouchDestination " + hex(device) + " " + std::to_string(d));
        std::lock_guard<std::mutex> lock(mutex_);
        touch_[device] = d;
    }
    void SetTouchDestinationEx(int device, unsigned char d, bool flag) override
    {
        record("SetTouchDestinationEx " + hex(device) + " " + std::to_string(d) + " " + std::to_string(flag));
        std::lock_guard<std::mutex> lock(mutex_);
        touch_[device] = d;
    }
    unsigned char GetTouchDestination(int device) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = touch_.find(device);
        return it == touch_.end() ? 255 : it->second;
    }
    void SetTouchEnabled(int device, bool on) override { record("SetTouchEnabled " + hex(device) + " " + std::to_string(on)); }
    // A fixed answer: SetTouchEnabled is logged but does not change it.
    bool GetTouchEnabled(int) override { return true; }
    void SetTouchSystemRedirectionEnabled(int device, bool on) override
    {
        record("SetTouchSystemRedirectionEnabled " + hex(device) + " " + std::to_string(on));
    }
    bool GetTouchSystemRedirectionEnabled(int) override { return false; }
    void SetLATEDetection(int device, unsigned char value) override
    {
        record("SetLATEDetection " + hex(device) + " " + std::to_string(value));
    }
    // From here to SetDoubleClickDistance nothing is logged and the answers are constant.
    // GetCalibrationPoints and LibraryVersionNumber leave their output arguments unwritten, so
    // callers keep whatever they put there.
    unsigned char GetLATEDetection(int) override { return 255; }
    bool IsSomethingOnBoard(int) override { return false; }
    void SetTwoFingerScroll(int, unsigned char) override {}
    int OpenSynchronousChannel(int, PacketCallbackFn, void*) override { return -1; }
    void CloseSynchronousChannel(int, int) override {}
    int ReadSynchronousPacket(int, int, void*, int, unsigned int) override { return -1; }
    int SetCalibrationMode(int, unsigned char) override { return -1; }
    void SetCalibrationData(int, void*) override {}
    void SetCalibrationDataEx(int, unsigned char, unsigned char, void*) override {}
    void SetWirelessCalibrationData(int, void*) override {}
    void GetCalibrationPoints(int, int*, int*) override {}
    unsigned char GetHIDCoordinateReportMode(int) override { return 255; }
    void SetHIDCoordinateReportMode(int, unsigned char) override {}
    void LibraryVersionNumber(unsigned char*, unsigned char*, unsigned int*, unsigned int*) override {}
    void Lock() override {}
    void Unlock() override {}
    int SerialConnect(int) override { return -1; }
    int SerialDisconnect() override { return -1; }
    int SerialGetConnected(int&) override { return -1; }
    void SerialSetStartupMode(int) override {}
    int SerialGetStartupMode() override { return -1; }
    void SetDoubleClickDistance(int, unsigned short) override {}
    void SetDriverDebugMode(int device, unsigned char level, unsigned int mask) override
    {
        // The mask passes through int and back to unsigned in hex() with its bits intact, so a
        // full mask is logged as "0xffffffff".
        record("SetDriverDebugMode " + hex(device) + " " + std::to_string(level) + " " + hex(int(mask)));
    }
    void Echo(int device, unsigned char length, const unsigned char* bytes) override
    {
        // The length is one byte, so at most 255 bytes are copied. They are copied here because
        // the caller's buffer need not outlive the call.
        record("Echo " + hex(device) + " " + std::to_string(length),
               std::string(reinterpret_cast<const char*>(bytes), length));
    }
    void Inject(int device, unsigned char length, const unsigned char* bytes) override
    {
        record("Inject " + hex(device) + " " + std::to_string(length),
               std::string(reinterpret_cast<const char*>(bytes), length));
    }
    void SendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet) override
    {
        record("SendTouchPacketToSystem " + hex(device) + " " + std::to_string(length),
               std::string(reinterpret_cast<const char*>(packet), length));
    }
    void ReverseButtons(int, bool) override {}

    static std::string hex(int value)
    {
        // Ample for the longest result: "0x", eight digits and the closing zero make 11
        // characters. Negative values print as their unsigned bits.
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", unsigned(value));
        return text;
    }

private:
    void record(const std::string& text, const std::string& bytes = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The time is taken under the mutex, so the order of the log and the order of the times
        // agree even when several threads call at once.
        calls_.push_back({text, bytes, std::chrono::steady_clock::now()});
    }

    mutable std::mutex mutex_;
    std::vector<_NUVRA_DEVICE_INFO> devices_;
    std::vector<Call> calls_;
    std::vector<Callback> callbacks_;
    PnpCallbackFn pnp_ = nullptr;
    void* pnpUser_ = nullptr;
    int attaches_ = 0;
    // Keyed by device and pen number. Pens and slates have separate tables, so pen 1 and slate 1
    // of one device keep different destinations.
    std::map<std::pair<int, int>, unsigned char> pens_, slates_;
    std::map<int, unsigned char> touch_;
};
