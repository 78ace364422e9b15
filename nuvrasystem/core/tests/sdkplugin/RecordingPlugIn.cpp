/*
 * Implements a fake voting plug-in behind a COM-style function table, with one global object
 * holding both its settings and its record of calls. The factory hands out a counted instance
 * whose table mixes generic recorder entries with the handwritten functions here. Those log the
 * call, then answer from the configured devices, failures and virtual handsets. Opening the device
 * and registering for notifications store the callbacks that the control object later fires. Every
 * instance shares that one object, so a test sees the calls of all of them together.
 */
#include "RecordingPlugIn.h"

#include <cstring>
#include <vector>

namespace {
// Defined ahead of the recorder include because the macros below expand to calls on it.
RecordingPlugIn g_plugIn;

// A caller reaches the functions through the pointer at the start of the object, as in COM, so
// table has to stay the first member.
struct Instance {
    NuvraSDKInterface* table;
    int references;
};

const unsigned char kType[16] = {NUVRASDK_LIBRARY_TYPE_ID};
const unsigned char kInterface[16] = {NUVRASDK_LIBRARY_ID};
} // namespace

#define NUVRASDK_RECORD(self, name, words) g_plugIn.record(name, words)
#define NUVRASDK_ANSWER(self, name) 0
#include "NuvraSDKRecorder.inc"

namespace {
int32_t queryInterface(void* self, NuvraSDKUUIDBytes iid, void** out)
{
    g_plugIn.record("QueryInterface", {});
    if (std::memcmp(iid.bytes, kInterface, 16) != 0) {
        *out = nullptr;
        return int32_t(0x80000004u);
    }
    ++static_cast<Instance*>(self)->references;
    // Counts references across all instances, in step with the instance's own count, so it returns
    // to 0 only when every reference has been given back.
    ++g_plugIn.instances;
    *out = self;
    return 0;
}

uint32_t addRef(void* self)
{
    ++g_plugIn.instances;
    return uint32_t(++static_cast<Instance*>(self)->references);
}

uint32_t release(void* self)
{
    g_plugIn.record("Release", {});
    Instance* instance = static_cast<Instance*>(self);
    --g_plugIn.instances;
    // The count is kept in a local because the instance may be deleted before the return.
    const int left = --instance->references;
    if (left == 0)
        delete instance;
    return uint32_t(left);
}

int32_t init(void*)
{
    g_plugIn.record("init", {});
    return 0;
}

int32_t releasePlugIn(void*)
{
    g_plugIn.record("release", {});
    // Joins the voting thread, so no vote from startVoting is still running when this returns.
    g_plugIn.stopVoting();
    return 0;
}

int32_t getDefaultDevice(void* self, int type, int* handle)
{
    recorder::GetDefaultDevice(self, type, handle);
    *handle = g_plugIn.defaultDevice;
    return 0;
}

int32_t getDeviceInstance(void* self, int index, int* handle)
{
    recorder::GetDeviceInstance(self, index, handle);
    // With the default types, index 1 yields handle 0x101, while index 4 holds -2 and fails like
    // an index out of range.
    if (index < 0 || index >= 5 || g_plugIn.deviceTypes[size_t(index)] == -2)
        return -1;
    *handle = RecordingPlugIn::handleOf(index);
    return 0;
}

int32_t getDeviceInfo(void* self, int handle, unsigned char* info)
{
    recorder::GetDeviceInfo(self, handle, info);
    // Reverses handleOf: handle 0x103 gives index 3, whose default type is 0.
    const int index = handle - RecordingPlugIn::handleOf(0);
    if (index < 0 || index >= 5)
        return -1;
    const int16_t type = int16_t(g_plugIn.deviceTypes[size_t(index)]);
    // Copied bytewise as 16 bits, since the offset into a raw byte buffer need not be aligned for
    // an int16_t.
    std::memcpy(info + NUVRASDK_DEVICE_TYPE_OFFSET, &type, sizeof type);
    return 0;
}

int32_t openDeviceExt(void* self, int handle, NuvraSDKRegistrationCallback registration,
                      NuvraSDKPinNamingCallback pinNaming, NuvraSDKVoteCallback vote, intptr_t a5, intptr_t a6,
                      intptr_t a7, NuvraSDKVRCallback vr, intptr_t flags, intptr_t client, intptr_t timeout)
{
    recorder::OpenDeviceExt(self, handle, registration, pinNaming, vote, a5, a6, a7, vr, flags, client, timeout);
    // With openFailures at 2, the first two calls return 7 and leave the stored callbacks
    // untouched; the third stores them and returns 0.
    if (g_plugIn.openFailures > 0) {
        --g_plugIn.openFailures;
        return 7;
    }
    g_plugIn.registration = registration;
    g_plugIn.pinNaming = pinNaming;
    g_plugIn.vote = vote;
    g_plugIn.vr = vr;
    return 0;
}

int32_t registerNotificationsExtended(void* self, intptr_t a1, intptr_t a2, NuvraSDKVRServiceCallback vrService,
                                      intptr_t a4, intptr_t client)
{
    recorder::RegisterNotificationsExtended(self, a1, a2, vrService, a4, client);
    g_plugIn.vrService = vrService;
    return 0;
}

int32_t executeSimpleCommand(void*, int handle, const unsigned char* command)
{
    // The bytes are copied into the record, so the test can read them after the caller's buffer is
    // gone. The caller must supply at least NUVRASDK_COMMAND_SIZE readable bytes.
    g_plugIn.record("ExecuteSimpleCommand", {handle},
                    std::vector<unsigned char>(command, command + NUVRASDK_COMMAND_SIZE));
    return g_plugIn.commandResult;
}

int32_t sizeRVDset(void* self, int handle)
{
    recorder::SizeRVDset(self, handle);
    return int32_t(g_plugIn.virtualHandsets.size());
}

int32_t getNuvravoteFromRVDset(void* self, int handle, int index, unsigned char* record)
{
    recorder::GetNuvravoteFromRVDset(self, handle, index, record);
    if (index < 0 || size_t(index) >= g_plugIn.virtualHandsets.size())
        return -1;
    // Writes a full fixed-size record, so the caller's buffer must hold
    // NUVRASDK_VIRTUAL_HANDSET_SIZE bytes. Valid indexes run from 0 to one below what sizeRVDset
    // returns.
    std::memcpy(record, g_plugIn.virtualHandsets[size_t(index)].data(), NUVRASDK_VIRTUAL_HANDSET_SIZE);
    return 0;
}

NuvraSDKInterface* table()
{
    // Built once on first use and shared by all instances.
    static NuvraSDKInterface t = [] {
        NuvraSDKInterface filled{};
        // Has to run before the assignments below, or the generic entries could replace the
        // handwritten ones.
        fillRecorderTable(&filled);
        filled.QueryInterface = queryInterface;
        filled.AddRef = addRef;
        filled.Release = release;
        filled.init = init;
        filled.release = releasePlugIn;
        filled.GetDefaultDevice = getDefaultDevice;
        filled.GetDeviceInstance = getDeviceInstance;
        filled.GetDeviceInfo = getDeviceInfo;
        filled.OpenDeviceExt = openDeviceExt;
        filled.RegisterNotificationsExtended = registerNotificationsExtended;
        filled.ExecuteSimpleCommand = executeSimpleCommand;
        filled.SizeRVDset = sizeRVDset;
        filled.GetNuvravoteFromRVDset = getNuvravoteFromRVDset;
        return filled;
    }();
    return &t;
}
} // namespace

extern "C" NUVRASDK_EXPORT void* NuvraSDKPlugInFactory(const unsigned char typeId[16])
{
    // Recorded before the type check, so a refused request shows up in the calls too.
    g_plugIn.record("NuvraSDKPlugInFactory", {});
    if (std::memcmp(typeId, kType, 16) != 0)
        return nullptr;
    ++g_plugIn.instances;
    // The new instance starts with one reference, which belongs to the caller and is given back
    // through Release.
    return new Instance{table(), 1};
}

extern "C" NUVRASDK_EXPORT RecordingPlugIn* RecordingPlugInControl()
{
    return &g_plugIn;
}
