// Byte rings that take a board's stream in chunks of any size and hand out
// whole board packets. USBQueue cuts the USB framing (first byte is the
// length), SerialQueue the serial framing (header byte with bit 7 set).
//
// Not thread-safe: the owner locks, or keeps the queue to one thread.
#pragma once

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
    int held() const { return count; }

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
