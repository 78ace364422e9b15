// Byte rings that take a board's stream in chunks of any size and hand out
// whole board packets. USBQueue cuts the USB framing (first byte is the
// length), SerialQueue the serial framing (header byte with bit 7 set).
//
// Not thread-safe: the owner locks, or keeps the queue to one thread.
// ReceiveRing, the board's receive ring, is the exception: any number of
// producers and one consumer, without locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class DataQueue {
public:
    static constexpr int kBoardRingSize = 0x8000;
    static constexpr int kPacketBufferSize = 256;

    explicit DataQueue(int capacity);
    DataQueue(const DataQueue&) = delete;
    DataQueue& operator=(const DataQueue&) = delete;

    // The reader's entry. Returns the chunk itself when the ring is empty and
    // the chunk is exactly one packet; otherwise buffers it and returns pop().
    virtual unsigned char* pushPopFirst(unsigned char* chunk, unsigned char length) = 0;
    // Appends the bytes unless that would fill the ring. False when dropped.
    virtual bool push(unsigned char* data, unsigned char length) = 0;
    // The oldest whole packet, valid until the next pop(); null when none.
    virtual unsigned char* pop() = 0;

    virtual ~DataQueue();

    int capacity() const { return size; }
    virtual int held() const { return count; }
    // Chunks refused because the ring was full.
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

protected:
    unsigned char at(int offset) const { return ring[(start + offset) % size]; }
    // Appends when count + length stays below size, else logs the drop at level.
    bool append(const unsigned char* data, int length, int level);
    void copyOut(unsigned char* out, int n) const;
    void consume(int n);
    void reportOutOfStep() const;

    const int size;
    int count = 0;
    int start = 0;
    std::vector<unsigned char> ring;
    unsigned char packet[kPacketBufferSize] = {};
    std::atomic<uint64_t> dropped_{0};
};

class USBQueue : public DataQueue {
public:
    explicit USBQueue(int capacity) : DataQueue(capacity) {}

    unsigned char* pushPopFirst(unsigned char* chunk, unsigned char length) override;
    bool push(unsigned char* data, unsigned char length) override;
    unsigned char* pop() override;
};

class SerialQueue : public DataQueue {
public:
    explicit SerialQueue(int capacity) : DataQueue(capacity) {}

    unsigned char* pushPopFirst(unsigned char* chunk, unsigned char length) override;
    bool push(unsigned char* data, unsigned char length) override;
    unsigned char* pop() override;

    // True when any byte held has bit 7 set.
    bool containsHeader() const;
};

// The board's receive ring: whole packets from the transport's readers and
// the injected packets to the one processing thread. A producer reserves its
// record with a compare-and-swap and commits it by writing its header; the
// consumer sleeps on a futex only when it finds nothing, and a producer makes
// the wake-up call only then. Records are [4-byte length][packet, padded to 4].
class ReceiveRing : public DataQueue {
public:
    // Room for capacity bytes of packets of 8 bytes or more; the headers take
    // storage of their own.
    explicit ReceiveRing(int capacity);

    // Producers: appends one packet of 1 to 255 bytes; false, and counted in
    // dropped(), when the ring is full.
    bool push(unsigned char* data, unsigned char length) override;
    bool push(const unsigned char* data, unsigned length);
    // Consumer: the oldest committed packet, copied into the packet buffer
    // (valid until the next pop); null when none. length gets its size.
    unsigned char* pop() override;
    unsigned char* pop(unsigned* length);
    // A ring used by one thread only: push, then pop.
    unsigned char* pushPopFirst(unsigned char* chunk, unsigned char length) override;
    // Bytes held, headers and padding included.
    int held() const override;

    // Consumer: blocks until a packet is committed or signal() was called;
    // returns the signalled bits, cleared, with kRingWork added when packets wait.
    uint32_t wait();
    // Any thread: hands bits to wait() and wakes the consumer.
    void signal(uint32_t bits);
    // Futex wake calls the producers and signal() made.
    uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

    static constexpr uint32_t kRingWork = 1;   // as the data event's bit 1

private:
    uint32_t* header(uint64_t position) { return reinterpret_cast<uint32_t*>(ring.data() + position % size); }
    bool readable();
    void wakeConsumer();
    void copyIn(uint64_t position, const unsigned char* data, unsigned length);
    void copyOut(uint64_t position, unsigned char* out, unsigned length) const;

    alignas(64) std::atomic<uint64_t> tail_{0};   // next record reserved by a producer
    alignas(64) std::atomic<uint64_t> head_{0};   // next record the consumer takes
    std::atomic<uint32_t> flags_{0};
    std::atomic<uint32_t> sleeping_{0};           // futex word: 1 while the consumer waits
    std::atomic<uint64_t> wakeups_{0};
    int64_t emptySince_ = 0;   // consumer: when the ring last ran empty (0: it holds packets)
    bool spin_ = false;        // consumer: packets came again soon after it did
};
