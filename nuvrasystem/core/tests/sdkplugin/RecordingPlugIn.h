// The tests' voting SDK plug-in: it records every call of its function table
// with its arguments, offers devices of configurable types and a set of
// virtual handsets, and fires the bridge's callbacks from a thread of its own.
// The test reaches it through the plug-in's RecordingPlugInControl symbol.
#pragma once

#include "NuvraSDK.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedCall {
    std::string name;
    std::vector<intptr_t> words;
    std::vector<unsigned char> command;   // the counted text of ExecuteSimpleCommand
};

struct RecordingPlugIn {
    // Configuration, set before the bridge opens the device.
    int defaultDevice = 0;                       // GetDefaultDevice's handle
    std::array<int, 5> deviceTypes{{1, 5, 5, 0, -2}};   // -2: no device at that index
    int openFailures = 0;                        // OpenDeviceExt fails this many times first
    int32_t commandResult = 0;
    std::vector<std::array<unsigned char, NUVRASDK_VIRTUAL_HANDSET_SIZE>> virtualHandsets;

    static int handleOf(int index) { return 0x100 + index; }

    // The configuration above back to its start and no calls recorded.
    void reset()
    {
        defaultDevice = 0;
        deviceTypes = {{1, 5, 5, 0, -2}};
        openFailures = 0;
        commandResult = 0;
        virtualHandsets.clear();
        clearCalls();
    }

    std::vector<RecordedCall> calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls_;
    }
    std::vector<std::string> callNames()
    {
        std::vector<std::string> names;
        for (const RecordedCall& c : calls())
            names.push_back(c.name);
        return names;
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.clear();
    }
    void record(const char* name, std::vector<intptr_t> words, std::vector<unsigned char> command = {})
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls_.push_back(RecordedCall{name, std::move(words), std::move(command)});
    }

    // Each event runs on a new thread of the plug-in; the call returns when it has run.
    void fireRegistration(long long id, long a, long b, long c, long d)
    {
        std::thread([=] { registration(0, id, a, b, c, d, 0, 0); }).join();
    }
    void firePinNaming(long long id, long a, long b, long c, long d)
    {
        std::thread([=] { pinNaming(0, id, a, b, c, d, 0, 0); }).join();
    }
    void fireVote(long long id, long key)
    {
        std::thread([=] { vote(0, id, key, 0, 0); }).join();
    }
    // Votes without pause on a thread of the plug-in until stopVoting.
    void startVoting(long long id, long key)
    {
        voting = true;
        voter = std::thread([=] {
            while (voting)
                vote(0, id, key, 0, 0);
        });
    }
    void stopVoting()
    {
        voting = false;
        if (voter.joinable())
            voter.join();
    }

    // Stored by OpenDeviceExt and RegisterNotificationsExtended.
    NuvraSDKRegistrationCallback registration = nullptr;
    NuvraSDKPinNamingCallback pinNaming = nullptr;
    NuvraSDKVoteCallback vote = nullptr;
    NuvraSDKVRCallback vr = nullptr;
    NuvraSDKVRServiceCallback vrService = nullptr;
    std::atomic<int> instances{0};   // live COM instances

private:
    std::mutex mutex;
    std::vector<RecordedCall> calls_;
    std::atomic<bool> voting{false};
    std::thread voter;
};

typedef RecordingPlugIn* (*RecordingPlugInControlFunction)();
#define RECORDING_PLUGIN_CONTROL "RecordingPlugInControl"
