// Exported names whose work is not in this library yet: the reader, callback
// and plug-and-play threads, the synchronous channels and the device
// information record. Each gives its documented result for "nothing done".
// The packet queue itself is complete, since attach creates it.
#include "Internal.h"

#include <cstdlib>

bool nuvraStartAsyncReader(void)
{
    return true;
}

pthread_t nuvraGetAsyncThreadHandle(void)
{
    return nuvraBoardState.readerThread;
}

void nuvraSetCallback(int, PacketCallbackFn, void*)
{
}

void nuvraClearCallback(int, PacketCallbackFn, void*)
{
}

void nuvraSetPnpCallback(PnpCallbackFn, void*)
{
}

int nuvraOpenSynchronousChannel(int, PacketCallbackFn, void*)
{
    return -1;
}

void nuvraCloseSynchronousChannel(int, int)
{
}

int nuvraReadSynchronousPacket(int, int, unsigned char*, int, int)
{
    return -1;
}

void* threadAsyncReader(void*)
{
    return nullptr;
}

void* threadCallbackProcessor(void*)
{
    return nullptr;
}

void* threadPnpMonitor(void*)
{
    return nullptr;
}

void PollFile(const char*, const char*)
{
}

void FileMonitor(void)
{
}

void doPnpCallback(void)
{
}

bool nuvraEnumDeviceInfo(int, _NUVRA_DEVICE_INFO*)
{
    return false;
}

int nuvraGetDeviceCount(void)
{
    if (!boardex::libraryInitialised())
        return 0;
    int count = 0;
    for (int s = 0; s < kBoardSlots; ++s)
        count += boardex::slotOpen(s);
    return count;
}

int circularQueueInit(CircularQueue* queue, int capacity)
{
    if (!queue || capacity <= 0)
        return -1;
    queue->entries = static_cast<QueuedPacket**>(std::calloc(size_t(capacity), sizeof(QueuedPacket*)));
    queue->head = 0;
    queue->count = 0;
    queue->capacity = queue->entries ? capacity : 0;
    pthread_mutex_init(&queue->mutex, nullptr);
    return queue->entries ? 0 : -1;
}

bool circularQueuePush(CircularQueue* queue, QueuedPacket* packet)
{
    if (!queue)
        return false;
    pthread_mutex_lock(&queue->mutex);
    bool stored = queue->count < queue->capacity;
    if (stored) {
        queue->entries[(queue->head + queue->count) % queue->capacity] = packet;
        ++queue->count;
    }
    pthread_mutex_unlock(&queue->mutex);
    return stored;
}

QueuedPacket* circularQueuePop(CircularQueue* queue)
{
    if (!queue)
        return nullptr;
    pthread_mutex_lock(&queue->mutex);
    QueuedPacket* packet = nullptr;
    if (queue->count > 0) {
        packet = queue->entries[queue->head];
        queue->head = (queue->head + 1) % queue->capacity;
        --queue->count;
    }
    pthread_mutex_unlock(&queue->mutex);
    return packet;
}

int circularQueueSize(CircularQueue* queue)
{
    if (!queue)
        return 0;
    pthread_mutex_lock(&queue->mutex);
    int size = queue->count;
    pthread_mutex_unlock(&queue->mutex);
    return size;
}
