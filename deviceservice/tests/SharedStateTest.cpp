// The shared state block in-process: a segment already at its key, another
// board's key, and what other users may do with it. Runs in its own IPC
// namespace (tmpfs on /tmp/nuvraboard).
#include "DeviceSharedState.h"
#include "OtherUser.h"

#include "NuvraBoardProtocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A key file every user can stat.
std::string keyFile(const char* name)
{
    // The result is ignored because the directory may be left from an earlier test. The file below
    // has to exist before ftok is called on it, since ftok derives the key from the file's stat
    // data and gives -1 for a missing path. Its contents play no part.
    mkdir(nuvra::kBoardDir, 0755);
    std::string path = std::string(nuvra::kBoardDir) + "/" + name;
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    return path;
}

// A segment made at path's key by the other user, filled with 0xEE.
int plantSegment(const std::string& path, int mode)
{
    const key_t key = ftok(path.c_str(), 0);
    EXPECT_TRUE(asOtherUser([&] {
        // IPC_EXCL makes this fail if a segment already sits at the key, so success means the
        // other user is both its creator and its owner.
        int id = shmget(key, nuvra::kStateBlockSize, IPC_CREAT | IPC_EXCL | mode);
        // shmat reports failure as -1 cast to a pointer, not as null, so a failed shmget is given
        // the same value and one test covers both.
        void* a = id == -1 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, 0);
        if (a == reinterpret_cast<void*>(-1))
            return false;
        std::memset(a, 0xEE, nuvra::kStateBlockSize);
        // Detaching does not destroy the segment. It stays at the key for the lookup after the
        // lambda.
        return shmdt(a) == 0;
    }));
    // Size 0 without IPC_CREAT only looks up what is there, so a failed planting comes back as -1.
    return shmget(key, 0, 0);
}

TEST(SharedState, SegmentAlreadyAtTheKeyIsReplaced)
{
    const std::string path = keyFile("nuvraboard6800_usb");
    const int planted = plantSegment(path, 0666);
    ASSERT_NE(planted, -1);

    DeviceSharedState state(path.c_str());
    ASSERT_NE(state.block(), nullptr);
    struct shmid_ds ds;
    EXPECT_EQ(shmctl(planted, IPC_STAT, &ds), -1) << "the planted segment is gone";
    const int id = shmget(ftok(path.c_str(), 0), 0, 0);
    ASSERT_NE(id, -1);
    EXPECT_NE(id, planted);
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.uid, 0u);
    // An owner can be changed with IPC_SET but a creator cannot, so checking both shows a newly
    // made segment rather than one taken over.
    EXPECT_EQ(ds.shm_perm.cuid, 0u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0644u);

    const auto* bytes = reinterpret_cast<const uint8_t*>(state.block());
    EXPECT_EQ(bytes[0], 7);
    const uint8_t pens[] = {0, 3, 3, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bytes[1 + i], pens[i]);
    // The planted bytes were all 0xEE, so a zero here, at 64 or at 1000 cannot be left over from
    // them.
    EXPECT_EQ(bytes[37], 0) << "nothing of the planted contents is kept";
    EXPECT_EQ(bytes[64], 0);
    EXPECT_EQ(bytes[1000], 0);

    // Mode 0644 gives others read access only. Attaching without SHM_RDONLY asks for write access
    // too and must fail.
    EXPECT_FALSE(asOtherUser([id] { return shmat(id, nullptr, 0) != reinterpret_cast<void*>(-1); }));
    EXPECT_TRUE(asOtherUser([id] { return shmat(id, nullptr, SHM_RDONLY) != reinterpret_cast<void*>(-1); }));
}

TEST(SharedState, SegmentThatCannotBeRemovedLeavesNoBlock)
{
    const std::string path = keyFile("nuvraboard6801_usb");
    const key_t key = ftok(path.c_str(), 0);
    const int theirs = shmget(key, nuvra::kStateBlockSize, IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_NE(theirs, -1);

    // The service running as the other user meets root's segment.
    char log[] = "/tmp/nuvraboard/log.XXXXXX";
    // mkstemp replaces the X's in log itself, so the later open finds the same file.
    int logFd = mkstemp(log);
    ASSERT_GE(logFd, 0);
    const int savedErr = dup(2);
    dup2(logFd, 2);
    const bool noBlock = asOtherUser([&] {
        DeviceSharedState state(path.c_str());
        // A null block alone would also fit a key held by another board. keyInUse() being false
        // tells the two cases apart.
        return state.block() == nullptr && !state.keyInUse();
    });
    dup2(savedErr, 2);
    close(savedErr);
    close(logFd);
    EXPECT_TRUE(noBlock);

    struct shmid_ds ds;
    EXPECT_EQ(shmctl(theirs, IPC_STAT, &ds), 0) << "the segment it could not remove is left";
    // Zero-filled and read one byte short, so the text stays terminated.
    char text[512] = {};
    int fd = open(log, O_RDONLY);
    ASSERT_EQ(read(fd, text, sizeof text - 1) > 0, true);
    close(fd);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Halvane: Cannot remove the shared memory segment already at key 0x%x (%s): Operation not "
                  "permitted; the board has no shared state block\n",
                  unsigned(key), path.c_str());
    EXPECT_NE(std::string(text).find(expected), std::string::npos) << text;
    // Segments outlive the process that made them, so the test removes its own.
    shmctl(theirs, IPC_RMID, nullptr);
}

TEST(SharedState, AnotherBoardsKeyIsNeverTaken)
{
    const std::string path = keyFile("nuvraboard6802_usb");
    auto first = std::make_unique<DeviceSharedState>(path.c_str());
    ASSERT_NE(first->block(), nullptr);
    // A mark that would be lost if the second object set up the block again.
    first->block()->penDestination[1] = 1;
    const int id = shmget(ftok(path.c_str(), 0), 0, 0);

    {
        // This object is destroyed before the checks below, so they cover its destructor as well
        // as its constructor.
        DeviceSharedState second(path.c_str());
        EXPECT_TRUE(second.keyInUse());
        EXPECT_EQ(second.block(), nullptr);
    }
    EXPECT_EQ(shmget(ftok(path.c_str(), 0), 0, 0), id) << "the first board keeps its segment";
    EXPECT_EQ(first->block()->penDestination[1], 1);

    first.reset();
    EXPECT_EQ(shmget(ftok(path.c_str(), 0), 0, 0), -1) << "destruction removes the segment";
    DeviceSharedState again(path.c_str());
    EXPECT_FALSE(again.keyInUse()) << "a key is free again once its block is gone";
    EXPECT_NE(again.block(), nullptr);
}

} // namespace
